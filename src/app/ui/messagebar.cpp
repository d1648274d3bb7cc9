/*
 * Shows short coloured notices at the bottom of a root window, one at a time. The free functions
 * choose text, colour and duration and go through showMessageBar, which finds the window's host or
 * settles for a log line. The host drops the bar on screen, records the new one, builds and places
 * it, and starts a shared timer whose timeout hides it. Exceptions take the same path once they
 * have been turned into text.
 */
#include "app/ui/messagebar.h"

#include "app/ui/card.h"
#include "app/ui/drafts.h"
#include "app/ui/rootwindow.h"

#include "core/errors.h"
#include "core/logging.h"
#include "database/databasemanager.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

namespace tz::app {

MessageBarHost::MessageBarHost(QWidget *window) : QObject(window), m_window(window), m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &MessageBarHost::hideCurrent);
}

// Each call leaves a record in the history, even when its bar is replaced a moment later.
// hideCurrent() runs first, so the old bar's timeout cannot cut the new bar short.
void MessageBarHost::show(const QString &text, const QColor &color, int durationMs) {
    hideCurrent();
    m_history.append({text, color, durationMs});
    tz::logLine(tz::lcApp, QStringLiteral("MessageBar: ") + text);

    auto *bar = new Card(m_window, color, 10);
    bar->setObjectName(QStringLiteral("messageBar"));
    bar->setBorder(withAlpha(Colors::text, 0.08));
    auto *shadow = new QGraphicsDropShadowEffect(bar);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 160));
    bar->setGraphicsEffect(shadow);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 12, 16, 12);
    auto *label = new QLabel(text, bar);
    label->setWordWrap(true);
    label->setFont(appFont(14));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(readableOn(color))));
    layout->addWidget(label);
    m_bar = bar;
    // Placed before it is shown, so it does not flash at a default position.
    reposition();
    bar->show();
    bar->raise();
    // A zero or negative duration becomes 1 ms, so such a bar still goes away by the timer.
    m_timer->start(std::max(1, durationMs));
    emit shown(text);
}

// m_bar is cleared at once while the widget itself is deleted later by the event loop, so
// isShowing() is false straight after this call. With no bar it just stops the timer.
void MessageBarHost::hideCurrent() {
    m_timer->stop();
    if (m_bar) {
        m_bar->hide();
        m_bar->deleteLater();
        m_bar = nullptr;
    }
}

std::optional<MessageBarRecord> MessageBarHost::last() const {
    if (m_history.isEmpty())
        return std::nullopt;
    return m_history.last();
}

void MessageBarHost::reposition() {
    if (!m_bar)
        return;
    const int margin = 16;
    // A window 1000 wide gives min(560, 968) = 560 and x = 220; one 400 wide gives 368 and x = 16.
    const int w = std::min(560, m_window->width() - 2 * margin);
    // The label wraps, so the height depends on the width chosen above.
    const int h = m_bar->hasHeightForWidth() ? m_bar->heightForWidth(w) : m_bar->sizeHint().height();
    m_bar->setGeometry((m_window->width() - w) / 2, m_window->height() - h - margin - 8, w, h);
    m_bar->raise();
}

MessageBarHost *MessageBarHost::of(const QWidget *w) {
    RootWindow *root = RootWindow::of(w);
    return root ? root->messageBars() : nullptr;
}

QString notAvailableText() { return QStringLiteral("Раздел появится в следующей версии"); }

void showMessageBar(const QWidget *from, const QString &text, const QColor &color, int durationMs) {
    if (MessageBarHost *host = MessageBarHost::of(from))
        host->show(text, color, durationMs);
    else
        tz::logLine(tz::lcApp, QStringLiteral("MessageBar (no window): ") + text);
}

void showSuccessBar(const QWidget *from, const QString &text, int durationMs) {
    showMessageBar(from, text, BarColors::success, durationMs);
}

void showErrorBar(const QWidget *from, const QString &prefix, const QString &errorText) {
    showMessageBar(from, prefix + QStringLiteral(": ") + errorText, BarColors::error, kErrorBarMs);
}

void showReplacementBar(const QWidget *from, const QString &text, int refusedRequests) {
    // What was not done comes first; then the texts kept as drafts.
    QString shown = text;
    // Joins sentences with one full stop: both "Done" and "Done." continue as "Done. Next".
    const auto append = [&shown](const QString &sentence) {
        shown += (shown.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) + sentence;
    };
    if (refusedRequests > 0)
        append(db::DatabaseManager::refusedActionsText(refusedRequests));
    const QString drafts = keptDraftsSentence(DraftStore::instance().takeKeptNames());
    if (!drafts.isEmpty())
        append(drafts);
    // Refusals outrank drafts for the colour, and either one doubles the time to 8000 ms. With
    // neither, the defaults of showMessageBar apply: neutral, 4000 ms.
    if (refusedRequests > 0)
        showMessageBar(from, shown, BarColors::error, 2 * kErrorBarMs);
    else if (!drafts.isEmpty())
        showMessageBar(from, shown, BarColors::info, 2 * kErrorBarMs);
    else
        showMessageBar(from, shown);
}

QString errorBarText(const QString &prefix, const std::exception &e) {
    if (dynamic_cast<const NotFoundError *>(&e))
        return tz::errorText(e);
    return prefix + QStringLiteral(": ") + tz::errorText(e);
}

void showErrorBar(const QWidget *from, const QString &prefix, const std::exception &e) {
    showMessageBar(from, errorBarText(prefix, e), BarColors::error, kErrorBarMs);
}

void showErrorBar(const QWidget *from, const QString &prefix, std::exception_ptr e) {
    try {
        // Rethrowing recovers the concrete type, so the overload above can tell a NotFoundError. A
        // null pointer, or a thrown object not derived from std::exception, falls through to the
        // last line.
        if (e)
            std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        showErrorBar(from, prefix, ex);
        return;
    } catch (...) {
    }
    showErrorBar(from, prefix, tz::errorText(e));
}

} // namespace tz::app
