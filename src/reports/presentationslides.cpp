/*
 * Works out what the supervision slide show displays and how it answers input, without holding
 * state or touching a widget. Sessions are filtered and sorted first, and their numbers come from
 * positions in that list, so sessionNumbers must be given what slideSessions returned. Input
 * becomes a SlideAction, which the caller has to carry out.
 */
#include "reports/presentationslides.h"

#include "ai/taglist.h"
#include "reports/albumphotos.h"

#include <QJsonObject>
#include <Qt>
#include <algorithm>

namespace tz::reports {

QList<db::Session> slideSessions(QList<db::Session> sessions) {
    // Dropped before the numbering, so a deleted session leaves no gap: with the second of three
    // deleted, the third becomes number 2.
    sessions.removeIf([](const db::Session &s) { return s.isDeleted != 0; });
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const db::Session &a, const db::Session &b) { return a.sessionDate < b.sessionDate; });
    return sessions;
}

QHash<qint64, int> sessionNumbers(const QList<db::Session> &ordered) {
    QHash<qint64, int> out;
    for (int i = 0; i < ordered.size(); ++i)
        out.insert(ordered.at(i).id, i + 1);
    return out;
}

QList<PresentationSlide> slidesOf(const db::Session &session, const QList<db::ImageItem> &photos,
                                  const QSet<qint64> &picked, const std::function<QString(const QString &)> &resolve) {
    QList<PresentationSlide> out;
    for (const db::ImageItem &photo : photos)
        if (picked.contains(photo.id))
            out.append({photo, resolve(photo.filePath), session});
    return out;
}

QString slideTitle(int sessionNumber, const QString &sessionDate, bool hideDates) {
    QString title = QStringLiteral("Сеанс #") + QString::number(sessionNumber);
    if (!hideDates)
        title += QStringLiteral(" (") + sessionDayOf(sessionDate) + QLatin1Char(')');
    return title;
}

QStringList slideTagNames(const std::optional<QString> &aiTags) {
    QStringList out;
    const ai::TagListContent content = ai::readTagList(aiTags);
    for (const ai::TagElement &e : content.elements) {
        if (e.isObject()) {
            const QJsonObject o = e.value.toObject();
            auto present = [&](const char *key) {
                const QJsonValue v = o.value(QLatin1String(key));
                return !v.isUndefined() && !v.isNull();
            };
            // An explicit JSON null counts as absent here, so an object whose two fields are both
            // null gives no tag.
            if (!present("tag") && !present("object"))
                continue;
        }
        if (!e.name.isEmpty())
            out.append(e.name);
    }
    return out;
}

SlideKeyOutcome slideKey(int key, bool press, bool autoRepeat, int current, int count) {
    if (!press || autoRepeat)
        return {};
    switch (key) {
    case Qt::Key_Right:
    case Qt::Key_Space:
        // With 5 slides, page 4 is the last: 4 < 4 fails and the key is consumed without a move. A
        // count of 0 also gives None.
        return {true, current < count - 1 ? SlideAction::Next : SlideAction::None};
    case Qt::Key_Left:
        return {true, current > 0 ? SlideAction::Previous : SlideAction::None};
    case Qt::Key_Escape:
        return {true, SlideAction::Leave};
    default:
        return {};
    }
}

SlideAction slideTap(qreal x, qreal width, int current, int count) {
    // In a window 1000 wide, 750 turns forward, 250 back and 500 toggles the controls; a tap
    // exactly on a boundary belongs to the middle.
    if (x > 0.7 * width)
        return current < count - 1 ? SlideAction::Next : SlideAction::None;
    if (x < 0.3 * width)
        return current > 0 ? SlideAction::Previous : SlideAction::None;
    return SlideAction::ToggleControls;
}

} // namespace tz::reports
