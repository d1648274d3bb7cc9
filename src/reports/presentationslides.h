#pragma once

#include "database/records.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tz::reports {

// One page of the slide show.
struct PresentationSlide {
    db::ImageItem image;
    QString absPath; // the photograph's file, as resolveImagePath gives it
    db::Session session;
};

// The client's live sessions in showing order: by sessionDate (as text), the repository's order
// kept for equal dates.
QList<db::Session> slideSessions(QList<db::Session> sessions);
// Each session's number in the slide titles: its position in that order, from 1 (cancelled
// sessions count too).
QHash<qint64, int> sessionNumbers(const QList<db::Session> &ordered);
// The slides of one session: its photographs (as the repository lists them) that were picked,
// in the session's order, whatever order the ids came in.
QList<PresentationSlide> slidesOf(const db::Session &session, const QList<db::ImageItem> &photos,
                                  const QSet<qint64> &picked, const std::function<QString(const QString &)> &resolve);

// "Сеанс #N (date)", or "Сеанс #N" with the dates hidden.
QString slideTitle(int sessionNumber, const QString &sessionDate, bool hideDates);
// The tag names of a slide: "tag" of an object, else its "object"; any other element as its text.
// Text that is no JSON list gives none.
QStringList slideTagNames(const std::optional<QString> &aiTags);

// What a key or a tap does to the slide show.
enum class SlideAction { None, Next, Previous, Leave, ToggleControls };

struct SlideKeyOutcome {
    bool handled = false; // false: the key is passed on
    SlideAction action = SlideAction::None;
};

// Keys while the slides are shown: Right and Space turn to the next page, Left to the previous
// one (consumed even when there is none), Escape leaves; only key presses count, not repeats or
// releases. `current` is the page shown, `count` the number of slides.
SlideKeyOutcome slideKey(int key, bool press, bool autoRepeat, int current, int count);
// A tap at x in a window w wide: the right 30 % turns to the next page, the left 30 % to the
// previous one, the middle shows or hides the controls.
SlideAction slideTap(qreal x, qreal width, int current, int count);

} // namespace tz::reports
