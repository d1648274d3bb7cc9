#pragma once

#include "app/ui/card.h"
#include "app/ui/icons.h"
#include "app/ui/theme.h"

#include <QColor>
#include <QPushButton>

class QFrame;
class QLabel;

namespace tz::app {
class Spinner;
}

namespace tz::sessions {

// A thin horizontal line between entries.
QFrame *divider(const QColor &color = app::withAlpha(app::Colors::text, 0.1));

// A small text button with an icon before its label. While busy it is disabled and a 12 x 12
// ring turns where the icon was.
class BusyTextButton : public QPushButton {
    Q_OBJECT
public:
    BusyTextButton(const QString &text, app::Icon icon, const QColor &color = app::Colors::accent,
                   QWidget *parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    app::Spinner *ring() const { return m_ring; }

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    void place();
    QLabel *m_icon;
    app::Spinner *m_ring;
    bool m_busy = false;
};

} // namespace tz::sessions
