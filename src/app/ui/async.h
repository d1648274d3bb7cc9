#pragma once

// Waiting safely in screens.
//
// A screen's coroutine may outlive the screen: the page can be closed, the dialog dismissed or the
// whole main shell discarded by a lock while a database request or a dialog is pending. Every
// continuation after a co_await therefore checks a ScreenGuard taken before the first wait:
//
//     QCoro::Task<> ClientPage::save() {
//         ScreenGuard guard(this);
//         try {
//             auto updating = repository->updateClient(row);
//             co_await updating;
//         } catch (const std::exception &e) {
//             if (guard) showErrorBar(this, QStringLiteral("Ошибка при сохранении"), e);
//             co_return;
//         }
//         if (!guard) co_return;      // closed meanwhile: touch nothing
//         closeRoute(this, QVariant(row.id));
//     }
//
// A guard is alive while its widget exists and neither it nor a route containing it has been
// closed (a closed route is only deleted later, so a QPointer alone would still say "alive").
//
// Rules that go with it:
// - Write coroutines as member functions or free functions taking their arguments by value;
//   never as capturing lambdas (the captures die with the lambda, not with the coroutine frame).
// - A task that nobody awaits goes through startDetached(), which catches and logs its failure:
//   an exception escaping into the event loop ends the program.

#include "core/clock.h"
#include "core/errors.h"
#include "core/tasks.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

namespace tz::app {

// Marks a page, dialog or sheet as closed; guards on it or on any widget inside it turn dead.
void markClosed(QWidget *w);
// True when the widget or one of its ancestors has been closed.
bool isClosed(const QWidget *w);

class ScreenGuard {
public:
    explicit ScreenGuard(QWidget *screen) : m_screen(screen) {}
    bool alive() const { return m_screen && !isClosed(m_screen); }
    explicit operator bool() const { return alive(); }
    // The widget while alive, else nullptr.
    QWidget *widget() const { return alive() ? m_screen.data() : nullptr; }

private:
    QPointer<QWidget> m_screen;
};

// A task that nobody awaits: see tz::startDetached (core/tasks.h).
using tz::startDetached;

} // namespace tz::app
