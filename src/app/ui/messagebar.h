#pragma once

#include "app/ui/theme.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <optional>

class QTimer;
class QWidget;

namespace tz::app {

// The bar colours in use: errors red, confirmations green, information blue, neutral dark.
namespace BarColors {
inline constexpr QColor error = Colors::red;
inline constexpr QColor success = Colors::green;
inline constexpr QColor info = Colors::blue;
inline constexpr QColor neutral = Colors::darkBar;
} // namespace BarColors

// Durations: an error bar shows 4 s, a short confirmation 1 to 3 s.
inline constexpr int kErrorBarMs = 4000;

struct MessageBarRecord {
    QString text;
    QColor color;
    int durationMs = 0;
};

// The message bars of one root window. A bar floats above pages, dialogs and sheets at the bottom
// of the window and belongs to the window, so it stays when the page that showed it closes.
// A new bar replaces the one on screen.
class MessageBarHost : public QObject {
    Q_OBJECT
public:
    explicit MessageBarHost(QWidget *window);

    void show(const QString &text, const QColor &color, int durationMs);
    void hideCurrent();

    // What tests read: the last bar shown (also after it has gone), and all bars so far.
    std::optional<MessageBarRecord> last() const;
    const QList<MessageBarRecord> &history() const { return m_history; }
    bool isShowing() const { return m_bar != nullptr; }
    QWidget *currentBar() const { return m_bar; }

    void reposition();

    static MessageBarHost *of(const QWidget *w);

signals:
    void shown(const QString &text);

private:
    QWidget *m_window;
    QPointer<QWidget> m_bar;
    QTimer *m_timer;
    QList<MessageBarRecord> m_history;
};

// From any widget, through its root window. Nothing happens (a log line) without one.
// What a bar says when a part of the program that a control leads to is not installed.
QString notAvailableText();

void showMessageBar(const QWidget *from, const QString &text, const QColor &color = BarColors::neutral,
                    int durationMs = kErrorBarMs);
void showSuccessBar(const QWidget *from, const QString &text, int durationMs = kErrorBarMs);
// The error convention: prefix, ": " and the error text, red, 4 s. The prefix has no colon.
void showErrorBar(const QWidget *from, const QString &prefix, const QString &errorText);
// A write that found its row gone (tz::NotFoundError) says only that, without the prefix:
// "Сеанс не найден".
void showErrorBar(const QWidget *from, const QString &prefix, const std::exception &e);
void showErrorBar(const QWidget *from, const QString &prefix, std::exception_ptr e);
// The one bar that tells of a replaced database: neutral, or red with a longer time to read when
// requests made during the replacement were refused (see DatabaseManager::takeRefusedRequests):
// what a closed page tried to save then is not lost silently.
void showReplacementBar(const QWidget *from, const QString &text, int refusedRequests);
// The red bar's text for a failure: the prefix, ": " and the error, or the error alone for a
// row that is gone.
QString errorBarText(const QString &prefix, const std::exception &e);

} // namespace tz::app
