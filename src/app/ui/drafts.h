#pragma once

// Text typed on a page and not saved yet, kept when a replacement of the whole database closes
// the page, so that it comes back when the same record's page opens again. Kept in memory for
// the run of the program only: it never reaches a file.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace tz::app {

struct TypedDraft {
    // The record, by what survives a replacement (its table and created_at), e.g.
    // "sessions/2024-05-15T10:00:00.000"; a new record's form has a key of its own.
    QString key;
    // What it is, for the bar: "примечания сеанса 15.05.2024".
    QString what;
    QStringList texts;
};

// A page (or dialog) that may hold typed text that is not saved.
class HoldsTypedText {
public:
    virtual ~HoldsTypedText() = default;
    // The texts typed on the page and not saved; none when everything shown is stored.
    virtual QList<TypedDraft> unsavedText() const = 0;
};

class DraftStore {
public:
    static DraftStore &instance();

    void keep(const TypedDraft &draft);
    // The draft of the record, removed from the store.
    std::optional<TypedDraft> take(const QString &key);
    // What the last closings kept, each named once, removed from the store's list.
    QStringList takeKeptNames();
    void clear();

private:
    QList<TypedDraft> m_drafts;
    QStringList m_keptNames;
};

// Keeps the unsaved text of every page and dialog inside root (root included) in the store,
// before a replacement closes them.
void keepTypedTextOf(QWidget *root);

// The sentence that names what was kept, for the replacement's bar; empty when nothing was.
QString keptDraftsSentence(const QStringList &names);

// Says on the bar, once the page is in the window, that a draft of `what` ("примечаний") came
// back and which button writes it.
void sayDraftRestored(QWidget *page, const QString &what, const QString &saveButton);

// The shown date of a stored session date (YYYY-MM-DD...): dd.MM.yyyy, or the text itself.
QString draftDateText(const QString &storedDate);

} // namespace tz::app
