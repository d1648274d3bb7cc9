#include "sessions/ui/sessionwidgets.h"

#include "app/ui/theme.h"
#include "app/ui/widgets.h"

#include <QFrame>
#include <QLabel>

namespace tz::sessions {

namespace {
// The icon slot at the left of a busy text button, inside its own padding.
constexpr int kIconLeft = 12;
constexpr int kIconSize = 16;
constexpr int kIconGap = 6;
} // namespace

QFrame *divider(const QColor &color) {
    auto *line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:%1;border:none;").arg(app::cssColor(color)));
    return line;
}

BusyTextButton::BusyTextButton(const QString &text, app::Icon icon, const QColor &color, QWidget *parent)
    : QPushButton(text, parent) {
    setFont(app::appFont(13, QFont::Bold));
    setCursor(Qt::PointingHandCursor);
    // The icon and the ring are children in the left padding, so the label never moves when
    // one gives way to the other; the button keeps the width its content asks for.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none;"
                                 " border-radius: 10px; padding: 8px 12px 8px %2px; }"
                                 "QPushButton:hover, QPushButton:focus { background: %3; }"
                                 "QPushButton:disabled { color: %4; }")
                      .arg(app::cssColor(color))
                      .arg(kIconLeft + kIconSize + kIconGap)
                      .arg(app::cssColor(app::withAlpha(color, 0.1)), app::cssColor(app::withAlpha(color, 0.38))));
    m_icon = new QLabel(this);
    m_icon->setPixmap(app::iconPixmap(icon, color, kIconSize, devicePixelRatioF()));
    m_icon->setFixedSize(kIconSize, kIconSize);
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ring = new app::Spinner(12, color, 2, this);
    m_ring->hide();
    place();
}

void BusyTextButton::setBusy(bool busy) {
    m_busy = busy;
    setEnabled(!busy);
    m_icon->setVisible(!busy);
    m_ring->setVisible(busy);
}

void BusyTextButton::resizeEvent(QResizeEvent *e) {
    QPushButton::resizeEvent(e);
    place();
}

void BusyTextButton::place() {
    const int y = (height() - kIconSize) / 2;
    m_icon->move(kIconLeft, y);
    const int inset = (kIconSize - m_ring->width()) / 2;
    m_ring->move(kIconLeft + inset, y + inset);
}

} // namespace tz::sessions
