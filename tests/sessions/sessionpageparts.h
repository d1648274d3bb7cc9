/*
 * Finds the widgets of a session page by object name, so the tests depend on those names and not
 * on the page's members. Each helper searches under the page it is handed; when an old and a new
 * session page are alive together, the caller decides which one is read or clicked. A name changed
 * in the page has to be changed here too.
 */
#pragma once

// The parts of the session page the tests reach, found by their object names.

#include "ui/uitest.h"

#include "app/ui/moneyfield.h"
#include "sessions/ui/sessionwidgets.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace tz::test {

inline QPlainTextEdit *notesField(const QWidget *page) {
    return tz::test::child<QPlainTextEdit>(page, QStringLiteral("sessionNotes"));
}
inline app::MoneyField *costInput(const QWidget *page) {
    return tz::test::child<app::MoneyField>(page, QStringLiteral("sessionCost"));
}
// The line edit is reached through the money field, whose pointer is used at once, so the page
// must have its cost field.
inline QLineEdit *costField(const QWidget *page) { return costInput(page)->lineEdit(); }
inline QComboBox *durationBox(const QWidget *page) { return tz::test::child<QComboBox>(page, QStringLiteral("sessionDuration")); }
inline QLabel *timerDisplay(const QWidget *page) { return tz::test::child<QLabel>(page, QStringLiteral("timerDisplay")); }
inline QWidget *conflictWarning(const QWidget *page) { return tz::test::child<QWidget>(page, QStringLiteral("conflictWarning")); }
inline QLabel *clientNameLabel(const QWidget *page) { return tz::test::child<QLabel>(page, QStringLiteral("sessionClientName")); }
inline QWidget *identificationBanner(const QWidget *page) {
    return tz::test::child<QWidget>(page, QStringLiteral("identificationBanner"));
}
inline sessions::BusyTextButton *saveNotesButton(const QWidget *page) {
    return tz::test::child<sessions::BusyTextButton>(page, QStringLiteral("saveNotes"));
}
inline sessions::BusyTextButton *saveParametersButton(const QWidget *page) {
    return tz::test::child<sessions::BusyTextButton>(page, QStringLiteral("saveParameters"));
}

} // namespace tz::test
