/*
 * Carries unsaved text over the closing of pages, within one run of the process. A walk over a
 * widget tree collects drafts from the widgets that hold typed text and puts them in one shared
 * store, where a reopened page takes its own back by key. The store keeps the drafts and the names
 * to report in separate lists, so taking from one leaves the other as it was.
 */
#include "app/ui/drafts.h"

#include "app/ui/messagebar.h"

#include <QDate>
#include <QTimer>
#include <QWidget>

namespace tz::app {

DraftStore &DraftStore::instance() {
    static DraftStore store;
    return store;
}

void DraftStore::keep(const TypedDraft &draft) {
    // Dropping an older draft with the same key first keeps one draft per key: the latest wins,
    // and take can stop at its first match.
    m_drafts.removeIf([&](const TypedDraft &d) { return d.key == draft.key; });
    m_drafts.append(draft);
    if (!m_keptNames.contains(draft.what))
        m_keptNames.append(draft.what);
}

std::optional<TypedDraft> DraftStore::take(const QString &key) {
    for (qsizetype i = 0; i < m_drafts.size(); ++i) {
        if (m_drafts.at(i).key == key)
            return m_drafts.takeAt(i);
    }
    return std::nullopt;
}

// The exchange leaves an empty list behind, so a second call reports nothing until keep adds a
// name.
QStringList DraftStore::takeKeptNames() { return std::exchange(m_keptNames, {}); }

void DraftStore::clear() {
    m_drafts.clear();
    m_keptNames.clear();
}

void keepTypedTextOf(QWidget *root) {
    if (!root)
        return;
    // findChildren searches all descendants but leaves out root itself, so the list starts with
    // it.
    QList<QWidget *> widgets{root};
    widgets += root->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        // HoldsTypedText is not a QObject, so findChildren can't look for it and each widget is
        // tested with a dynamic_cast.
        if (const auto *holder = dynamic_cast<const HoldsTypedText *>(w)) {
            for (const TypedDraft &draft : holder->unsavedText())
                DraftStore::instance().keep(draft);
        }
    }
}

QString keptDraftsSentence(const QStringList &names) {
    if (names.isEmpty())
        return {};
    return QStringLiteral("Несохраненный текст (%1) сохранен как черновик: он вернется, когда вы снова откроете эту "
                          "запись")
        .arg(names.join(QStringLiteral(", ")));
}

void sayDraftRestored(QWidget *page, const QString &what, const QString &saveButton) {
    // The zero timer fires from the event loop, after the current call has returned; with page as
    // its context, nothing runs if the page is destroyed first.
    QTimer::singleShot(0, page, [page, what, saveButton] {
        showMessageBar(page,
                       QStringLiteral("Восстановлен черновик %1, не сохраненный при замене данных. Нажмите «%2», "
                                      "чтобы записать его.")
                           .arg(what, saveButton),
                       BarColors::info, kErrorBarMs);
    });
}

QString draftDateText(const QString &storedDate) {
    // Only the date part is parsed: "2024-05-15T10:00:00.000" is cut to "2024-05-15" and shown as
    // "15.05.2024".
    const QDate d = QDate::fromString(storedDate.left(10), Qt::ISODate);
    return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : storedDate;
}

} // namespace tz::app
