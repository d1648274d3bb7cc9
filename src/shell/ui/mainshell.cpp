/*
 * Lays out the application's main frame: four tabs, a page area, a floating add button and the
 * quick action sheet. The tab buttons exist twice, in a side rail and in a floating bottom bar;
 * the window width decides which set shows, and both lead to selectTab, which marks the tab in
 * both sets and swaps in a page built by a hook. Pages, sync state and quick actions come in
 * through m_services, and an empty page or action hook gives a titled empty page or a short
 * message instead. The constructor must create the rail, the page switcher, the bar and the add
 * button before it calls applyLayout and selectTab, because those use them without checks.
 */
#include "shell/ui/mainshell.h"

#include "app/ui/async.h"
#include "app/ui/card.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/pageswitcher.h"
#include "app/ui/shellhooks.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

#include "core/clock.h"
#include "database/codevalues.h"
#include "core/tasks.h"
#include "core/logging.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tz::shell {

using namespace app;

namespace {

// The filled icon stands for the selected state, the outlined one for the rest; NavItem gets both
// and picks one while painting.
struct TabSpec {
    QString label;
    Icon outlined;
    Icon filled;
};

// The position in this list is the tab's index throughout: selectTab, the builders array in
// buildTabPage, the ring's place in buildBottomBar and the Ctrl+F shortcut (tab 0) rely on it.
// Reordering the list means changing those too. The static list is built on the first call, so
// references into it stay valid afterwards.
const QList<TabSpec> &tabs() {
    static const QList<TabSpec> list{
        {QStringLiteral("Клиенты"), Icon::People, Icon::PeopleFilled},
        {QStringLiteral("Шахматка"), Icon::Calendar, Icon::CalendarMonth},
        {QStringLiteral("Финансы"), Icon::Wallet, Icon::WalletFilled},
        {QStringLiteral("Настройки"), Icon::Gear, Icon::GearFilled},
    };
    return list;
}

// Wide enough for a rail item: 96 less the rail's side margins of 10 + 10 leaves 76, the width
// NavItem::sizeHint gives for the rail style.
constexpr int kRailWidth = 96;
// Less the bar's vertical margins of 6 + 6 this leaves 52, the height hint of a bar item. The
// corner radius of 32 in BottomBar::paintEvent is half of it, which makes the ends round.
constexpr int kBarHeight = 64;
constexpr int kBarSide = 16;
constexpr int kBarBottom = 8;
constexpr int kAddSize = 56;

// The floating "+": a 32 px plus in black on the accent colour, corner radius 18.
class AddButton : public QAbstractButton {
public:
    explicit AddButton(QWidget *parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("quickActionButton"));
        setFixedSize(kAddSize, kAddSize);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setToolTip(QStringLiteral("Быстрое действие (Ctrl+N)"));
        auto *shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(18);
        shadow->setOffset(0, 4);
        shadow->setColor(QColor(0, 0, 0, 150));
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A press wins over hover and focus, so the button darkens when held even though the mouse
        // is over it.
        QColor fill = Colors::accent;
        if (isDown())
            fill = fill.darker(110);
        else if (underMouse() || hasFocus())
            fill = fill.lighter(106);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 18, 18);
        const int icon = 32;
        // Centres the plus: (56 - 32) / 2 leaves 12 pixels on each side. The device pixel ratio is
        // passed along so that the icon stays sharp on scaled screens.
        p.drawPixmap((width() - icon) / 2, (height() - icon) / 2,
                     iconPixmap(Icon::Plus, Colors::onAccent, icon, devicePixelRatioF()));
    }
};

} // namespace

// ---- NavItem

NavItem::NavItem(Style style, Icon outlined, Icon filled, const QString &label, QWidget *parent)
    : QAbstractButton(parent), m_style(style), m_outlined(outlined), m_filled(filled), m_label(label),
      m_animation(new QVariantAnimation(this)) {
    // The painted label comes from m_label, since paintEvent replaces the button's own drawing;
    // this text only serves code that asks the button for it.
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(label);
    // The animation does not paint by itself: each step stores the tint strength, from 0 to 1, and
    // asks for a repaint that reads it.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_tint = v.toDouble();
        update();
    });
}

QSize NavItem::sizeHint() const { return m_style == Style::Bar ? QSize(68, 52) : QSize(76, 60); }

// Fades the tint from wherever it stands now. An item deselected while its tint is at 0.6 runs
// from 0.6 down to 0, without a jump to full strength first. Icon, label weight and colour follow
// m_selected and change with the next repaint; only the tint is gradual.
void NavItem::setSelected(bool selected) {
    if (selected == m_selected)
        return;
    m_selected = selected;
    m_animation->stop();
    const int ms = Motion::scaled(200);
    // With no time to animate, the end value is set directly, and the repaint has to be requested
    // here because no animation step will do it.
    if (ms <= 0) {
        m_tint = selected ? 1 : 0;
        update();
        return;
    }
    m_animation->setDuration(ms);
    m_animation->setStartValue(m_tint);
    m_animation->setEndValue(selected ? 1.0 : 0.0);
    m_animation->start();
}

void NavItem::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool bar = m_style == Style::Bar;
    const QColor color = m_selected ? Colors::accent : withAlpha(Colors::text, bar ? 0.54 : 0.38);
    const int iconSize = 24;
    const int labelPx = bar ? 10 : 12;
    QFont font = appFont(labelPx, m_selected ? QFont::Bold : QFont::Normal);
    const int labelH = QFontMetrics(font).height();
    const int gap = bar ? 2 : 4;
    // Centres icon, gap and label as one block. In a rail item 60 high with a label 15 high, top
    // is (60 - 24 - 4 - 15) / 2 = 8, so the icon covers 8 to 32 and the label starts at 36.
    const int top = (height() - iconSize - gap - labelH) / 2;

    // Bar items tint the whole item; rail items carry the tint as a pill behind the icon.
    const QRectF tintRect = bar ? QRectF(rect()).adjusted(2, 2, -2, -2)
                                : QRectF((width() - 56) / 2.0, top - 4, 56, iconSize + 8);
    // Tests the tint and not m_selected, so an item that has just lost the selection keeps
    // painting its fading background until the value reaches 0.
    if (m_tint > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Colors::accent, 0.1 * m_tint));
        p.drawRoundedRect(tintRect, 16, 16);
    }
    // A custom paintEvent gets no focus frame from the style, so keyboard users depend on this
    // outline.
    if (hasFocus()) {
        p.setPen(QPen(withAlpha(Colors::text, 0.4), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 16, 16);
    }
    p.drawPixmap((width() - iconSize) / 2, top,
                 iconPixmap(m_selected ? m_filled : m_outlined, color, iconSize, devicePixelRatioF()));
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRect(0, top + iconSize + gap, width(), labelH), Qt::AlignCenter, m_label);
}

// ---- BottomBar

BottomBar::BottomBar(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("bottomBar"));
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 170));
    setGraphicsEffect(shadow);
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(8, 6, 8, 6);
    m_layout->setSpacing(0);
    // The ring starts hidden and outside the row. It gets its place only when buildBottomBar
    // passes the slot to addItem between the tabs.
    m_ringSlot = new QWidget(this);
    m_ringSlot->setObjectName(QStringLiteral("syncRing"));
    auto *slotLayout = new QHBoxLayout(m_ringSlot);
    slotLayout->setContentsMargins(4, 0, 4, 0);
    m_ring = new Spinner(12, Colors::accent, 2, m_ringSlot);
    m_ring->setObjectName(QStringLiteral("syncRingSpinner"));
    slotLayout->addWidget(m_ring);
    m_ringSlot->hide();
}

// The first call puts a stretch in front and each call adds one behind its widget. Five calls, for
// four tabs and the ring slot, give six equal stretches.
void BottomBar::addItem(QWidget *w) {
    // Spaced evenly: the same room before, between and after the items.
    if (m_layout->count() == 0)
        m_layout->addStretch(1);
    m_layout->addWidget(w);
    m_layout->addStretch(1);
}

// Toggles the slot with its margins, not just the spinner, because a hidden widget takes no width
// in a layout.
void BottomBar::setSyncing(bool syncing) { m_ringSlot->setVisible(syncing); }

void BottomBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withAlpha(Colors::text, 0.12), 1));
    p.setBrush(Colors::card);
    // The inset of half a pixel puts the one pixel border on pixel centres and keeps it inside the
    // widget, where it would otherwise be cut off at the edges.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 32, 32);
}

// ---- QuickActionTile

QuickActionTile::QuickActionTile(const QColor &color, Icon icon, const QString &title, const QString &subtitle,
                                 QWidget *parent)
    : QAbstractButton(parent), m_color(color), m_title(title) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(14);
    auto *iconBox = new Card(this, withAlpha(color, 0.15), 14);
    // Lets presses on the icon reach the tile, which is the button. The attribute covers child
    // widgets as well, so iconLabel needs none of its own; the labels and the chevron outside this
    // box set it themselves.
    iconBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *boxLayout = new QHBoxLayout(iconBox);
    boxLayout->setContentsMargins(12, 12, 12, 12);
    auto *iconLabel = new QLabel(iconBox);
    iconLabel->setPixmap(iconPixmap(icon, color, 22, devicePixelRatioF()));
    iconLabel->setFixedSize(22, 22);
    boxLayout->addWidget(iconLabel);
    row->addWidget(iconBox);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLabel = makeLabel(title, TextStyle::bodyStrong, Colors::text, this);
    auto *subLabel = makeLabel(subtitle, 11, QFont::Normal, withAlpha(Colors::text, 0.38), this);
    for (QLabel *l : {titleLabel, subLabel}) {
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(l);
    }
    row->addLayout(texts, 1);
    auto *chevron = new QLabel(this);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron->setPixmap(iconPixmap(Icon::ChevronRight, withAlpha(Colors::text, 0.12), 20, devicePixelRatioF()));
    row->addWidget(chevron);
}

// The row layout with its margins decides the size, so the constructor must have installed it
// before anyone asks.
QSize QuickActionTile::sizeHint() const { return layout()->sizeHint(); }

void QuickActionTile::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Three strengths of the tile's own colour: 0.2 while pressed, 0.15 under the mouse or with
    // focus, 0.1 at rest.
    const double tint = isDown() ? 0.2 : (underMouse() || hasFocus()) ? 0.15 : 0.1;
    p.setPen(hasFocus() ? QPen(withAlpha(m_color, 0.5), 1) : Qt::NoPen);
    p.setBrush(withAlpha(m_color, tint));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

// Makes Return and Enter activate the tile on key press. Repeats from a held key do not click
// here, so one long press runs the action once; they go to the base class with the remaining keys,
// Space among them.
void QuickActionTile::keyPressEvent(QKeyEvent *e) {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !e->isAutoRepeat()) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

// ---- MainShell

QStringList MainShell::tabLabels() {
    QStringList labels;
    for (const TabSpec &t : tabs())
        labels << t.label;
    return labels;
}

// m_services.hooks must be set: it is used without a check here, in buildTabPage and in the quick
// actions. Several other services are tested before each call and may be empty. One dependency is
// easy to miss: now has to be callable when selectedDateKey is empty, because a new booking then
// asks it for the date.
MainShell::MainShell(MainShellServices services, QWidget *parent) : QWidget(parent), m_services(std::move(services)) {
    setObjectName(QStringLiteral("mainShell"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Colors::page);
    setPalette(pal);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_rail = buildRail();
    m_rail->setObjectName(QStringLiteral("rail"));
    row->addWidget(m_rail);

    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Both an empty hook and a hook that returns null mean no panel, and the pages then take the
    // full height. A panel that does come is reparented, so m_content owns it from then on.
    if (const auto &panel = m_services.hooks->todayPanel) {
        m_todayPanel = panel();
        if (m_todayPanel) {
            m_todayPanel->setObjectName(QStringLiteral("todayPanel"));
            m_todayPanel->setParent(m_content);
            column->addWidget(m_todayPanel);
        }
    }
    m_pages = new PageSwitcher(PageSwitcher::Transition::CrossFade, Motion::kTabFadeMs, m_content);
    m_pages->setObjectName(QStringLiteral("pageHost"));
    column->addWidget(m_pages, 1);
    row->addWidget(m_content, 1);

    // The bar and the add button are children of the shell but belong to no layout, so they can
    // float over the page; placeFloating has to position them after each size change.
    buildBottomBar();
    m_add = new AddButton(this);
    m_add->setObjectName(QStringLiteral("addButton"));
    connect(m_add, &QAbstractButton::clicked, this, &MainShell::showQuickActions);

    auto *quick = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this);
    // The shortcut fires only while the focus is on the shell or inside it. This is one reason why
    // selectTab keeps the focus in the shell when a page goes away.
    quick->setContext(Qt::WidgetWithChildrenShortcut);
    connect(quick, &QShortcut::activated, this, &MainShell::showQuickActions);
    auto *search = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    search->setContext(Qt::WidgetWithChildrenShortcut);
    connect(search, &QShortcut::activated, this, [this] { selectTab(0); });

    // Set by hand before the first applyLayout, because resizeEvent applies a layout only when
    // this value changes.
    m_wide = width() > kWideAbove;
    applyLayout();
    selectTab(0);

    if (m_services.rescheduleReminders)
        m_services.rescheduleReminders(this);
    // After the first frame: the lookup creates the sync service when it does not exist yet.
    QTimer::singleShot(0, this, [this] {
        if (!ScreenGuard(this) || !m_services.subscribeSync)
            return;
        m_services.subscribeSync(this, [this] { onSyncStateChanged(); });
        // Reads the state once right away, so a sync that is already running shows its ring
        // without waiting for the next change.
        if (m_services.isSyncing)
            m_bar->setSyncing(m_services.isSyncing());
    });
    // Waits for the event loop, which gives the caller time to put the shell into its window
    // before the host is looked up. The shell as context drops the call if it is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (MessageBarHost *bars = MessageBarHost::of(this))
            connect(bars, &MessageBarHost::shown, this, &MainShell::liftMessageBar);
    });
}

MainShell::~MainShell() = default;

QWidget *MainShell::buildRail() {
    auto *rail = new Card(this, Colors::card, 0);
    rail->setObjectName(QStringLiteral("navigationRail"));
    rail->setFixedWidth(kRailWidth);
    auto *layout = new QVBoxLayout(rail);
    layout->setContentsMargins(10, 20, 10, 20);
    layout->setSpacing(12);
    auto *logo = new Card(rail, withAlpha(Colors::accent, 0.15), 12);
    logo->setFixedSize(44, 44);
    auto *logoLayout = new QHBoxLayout(logo);
    logoLayout->setContentsMargins(0, 0, 0, 0);
    auto *wave = new QLabel(logo);
    wave->setPixmap(iconPixmap(Icon::Wave, Colors::accent, 26, devicePixelRatioF()));
    logoLayout->addWidget(wave, 0, Qt::AlignCenter);
    layout->addWidget(logo, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    // Items are appended in tab order, because selectTab addresses m_railItems by tab index.
    for (int i = 0; i < tabs().size(); ++i) {
        NavItem *item = buildNavItem(NavItem::Style::Rail, i, rail);
        m_railItems << item;
        layout->addWidget(item, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
    return rail;
}

NavItem *MainShell::buildNavItem(NavItem::Style style, int index, QWidget *parent) {
    const auto &tab = tabs()[index];
    auto *item = new NavItem(style, tab.outlined, tab.filled, tab.label, parent);
    // The index is captured by value, so the button stays tied to its position in tabs() for life.
    connect(item, &QAbstractButton::clicked, this, [this, index] { selectTab(index); });
    return item;
}

void MainShell::buildBottomBar() {
    m_bar = new BottomBar(this);
    m_bar->setObjectName(QStringLiteral("bottomBar"));
    for (int i = 0; i < tabs().size(); ++i) {
        // Placed before the third tab, so the ring sits in the middle with two tabs on either
        // side.
        if (i == 2)
            m_bar->addItem(m_bar->syncRingSlot());
        NavItem *item = buildNavItem(NavItem::Style::Bar, i, m_bar);
        m_barItems << item;
        m_bar->addItem(item);
    }
}

QWidget *MainShell::currentPage() const { return m_pages->page(); }

// The caller must pass a valid index, since the array is read unchecked; selectTab has tested it
// by then. The page comes back without a parent when it is the fallback, and selectTab hands the
// result to the page switcher.
QWidget *MainShell::buildTabPage(int index) {
    const ShellHooks &hooks = *m_services.hooks;
    // Must list the builders in the order of tabs(). It holds pointers to the hooks, which avoids
    // copying the functions. A builder that returns null ends in the same fallback as an empty
    // one.
    const std::function<QWidget *()> *builders[] = {&hooks.clientsPage, &hooks.schedulePage, &hooks.financePage,
                                                     &hooks.settingsPage};
    if (const auto &build = *builders[index]) {
        if (QWidget *page = build())
            return page;
    }
    // A tab whose part is not installed: its title over an empty page.
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PageHeader(tabs()[index].label, false, page));
    layout->addStretch(1);
    return page;
}

// Ignores indexes out of range and the tab that is already open, so clicking the current tab
// leaves its page alone. A real change asks for a page through buildTabPage each time; the shell
// itself keeps no pages of other tabs.
void MainShell::selectTab(int index) {
    if (index < 0 || index >= tabs().size() || index == m_selected)
        return;
    m_selected = index;
    for (int i = 0; i < tabs().size(); ++i) {
        m_railItems[i]->setSelected(i == index);
        m_barItems[i]->setSelected(i == index);
    }
    // The keyboard stays where it was; only when it was on the leaving page it comes to the shell.
    QWidget *focus = QApplication::focusWidget();
    // The leaving page has to be compared with the focus before setPage, because afterwards the
    // switcher no longer reports it as the current page.
    QWidget *old = m_pages->page();
    const bool inOld = focus && old && (focus == old || old->isAncestorOf(focus));
    const bool inShell = focus && (focus == this || isAncestorOf(focus));
    m_pages->setPage(buildTabPage(index));
    // Focus in a field of the leaving page moves to the shell. Focus elsewhere in the shell, say
    // on a rail button, is given back only if the new page took it. That second branch uses the
    // old focus pointer just when it lay outside the leaving page.
    if (inOld)
        setFocus(Qt::OtherFocusReason);
    else if (inShell && focus != QApplication::focusWidget())
        focus->setFocus(Qt::OtherFocusReason);
    tz::logLine(tz::lcApp, QStringLiteral("MainShell: tab %1").arg(index));
}

// Shows exactly one of rail and bar. In the narrow layout the content ends 64 + 8 + 8 = 80 pixels
// above the bottom edge, which leaves 8 pixels between page and bar; in the wide layout it reaches
// the edge.
void MainShell::applyLayout() {
    m_rail->setVisible(m_wide);
    m_bar->setVisible(!m_wide);
    // The floating bar must not hide the end of the page.
    m_content->layout()->setContentsMargins(0, 0, 0, m_wide ? 0 : kBarHeight + kBarBottom + 8);
    placeFloating();
}

// Works from the bottom edge up. In a narrow layout of 600 x 800 the bar lands at (16, 728) and is
// 568 wide; the button's lower edge is at 800 - 8 - 64 - 16 = 712, which puts it at (520, 656). In
// the wide layout the button simply keeps 24 pixels from the right and bottom edges.
void MainShell::placeFloating() {
    const int w = width(), h = height();
    m_bar->setGeometry(kBarSide, h - kBarBottom - kBarHeight, std::max(0, w - 2 * kBarSide), kBarHeight);
    const int bottom = m_wide ? h - 24 : h - kBarBottom - kBarHeight - 16;
    m_add->move(w - 24 - kAddSize, bottom - kAddSize);
    // Both must lie above the content, and the button is raised last so that it stays on top of
    // the bar as well.
    m_bar->raise();
    m_add->raise();
}

// Rail and bar are switched only when the width crosses the limit. Other resizes just move the
// floating parts; applyLayout does that too as its last step.
void MainShell::resizeEvent(QResizeEvent *) {
    const bool wide = width() > kWideAbove;
    if (wide != m_wide) {
        m_wide = wide;
        applyLayout();
    } else {
        placeFloating();
    }
}

void MainShell::liftMessageBar() {
    // Message bars sit at the bottom of the window, where the narrow layout floats its bar.
    MessageBarHost *bars = MessageBarHost::of(this);
    QWidget *bar = bars ? bars->currentBar() : nullptr;
    // Nothing to avoid in the wide layout, where the bottom bar is hidden. The parent is required
    // because the positions below are compared in its coordinates.
    if (!bar || m_wide || !ScreenGuard(this) || !isVisible() || !bar->parentWidget())
        return;
    const int barTop = m_bar->mapTo(bar->parentWidget(), QPoint(0, 0)).y();
    // Moves the message only when it comes closer than 8 pixels to the bottom bar. With barTop at
    // 728, a message 50 high that ends at 790 moves to y = 670 and then ends at 719, just below
    // the limit of 720, so a second call would leave it there.
    if (bar->geometry().bottom() >= barTop - 8)
        bar->move(bar->x(), barTop - 8 - bar->height());
}

void MainShell::onSyncStateChanged() {
    if (!ScreenGuard(this))
        return;
    // The ring is updated before any message, so it stops even when the sync ended with an error.
    if (m_services.isSyncing)
        m_bar->setSyncing(m_services.isSyncing());
    // An empty optional means there is nothing to report. A warning does not end the method, so
    // one change can bring up both a warning and an error.
    if (m_services.syncWarning)
        if (const std::optional<QString> warning = m_services.syncWarning())
            showErrorBar(this, QStringLiteral("Синхронизация"), *warning);
    if (!m_services.syncError)
        return;
    if (const std::optional<QString> error = m_services.syncError())
        showErrorBar(this, QStringLiteral("Ошибка синхронизации"), *error);
}

// ---- quick actions

int MainShell::sheetCardWidth(int windowWidth) {
    // The 40 are the left and right margins of 20 in buildQuickActionSheet. A window 360 wide
    // gives 320, and one narrower than 40 gives 0 instead of a negative width. Above
    // kSheetCardWideAbove the card stops growing at 400.
    const int full = std::max(0, windowWidth - 40);
    return windowWidth > kSheetCardWideAbove ? std::min(400, full) : full;
}

void MainShell::showQuickActions() {
    if (!ScreenGuard(this))
        return;
    QWidget *window = Navigator::of(this);
    const int windowWidth = window ? window->width() : width();
    SheetOptions options;
    options.bare = true;
    // This limit applies to the sheet with its margins, so the 40 that sheetCardWidth took off are
    // added again: a card of 400 needs a sheet of 440.
    options.maxWidth = windowWidth > kSheetCardWideAbove ? sheetCardWidth(windowWidth) + 40 : windowWidth;
    // The sheet runs as a detached task, so this method returns without waiting for the user's
    // choice.
    startDetached(lcApp, showSheet(this, buildQuickActionSheet(), options), QStringLiteral("Quick actions: "));
}

namespace {
struct QuickAction {
    QColor color;
    Icon icon;
    QString title;
    QString subtitle;
    std::function<void()> action;
};

// One entry of the sheet; its action runs with the sheet as context, so it ends with it.
QuickActionTile *buildQuickActionTile(const QuickAction &action, QWidget *sheet, QWidget *parent) {
    auto *tile = new QuickActionTile(action.color, action.icon, action.title, action.subtitle, parent);
    QObject::connect(tile, &QAbstractButton::clicked, sheet, action.action);
    return tile;
}
} // namespace

// Builds the sheet without a parent; showQuickActions passes it to showSheet. A tile's click goes
// through booking or simple to closeThen, which closes the sheet and then runs the hook. The
// express start takes its own path.
QWidget *MainShell::buildQuickActionSheet() {
    auto *sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("quickActionSheet"));
    auto *outer = new QVBoxLayout(sheet);
    // The side margins of 20 are counted in sheetCardWidth and showQuickActions, so the three must
    // change together.
    outer->setContentsMargins(20, 20, 20, 40);
    auto *card = new Card(sheet, Colors::card, 32);
    card->setObjectName(QStringLiteral("quickActionCard"));
    card->setBorder(withAlpha(Colors::text, 0.12));
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(40);
    shadow->setOffset(0, 10);
    shadow->setColor(QColor(0, 0, 0, 200));
    card->setGraphicsEffect(shadow);
    outer->addWidget(card);

    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 12, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(makeSheetHandle(card), 0, Qt::AlignHCenter);
    auto *title = makeLabel(QStringLiteral("Быстрое действие"), TextStyle::title, Colors::text, card);
    title->setObjectName(QStringLiteral("sheetTitle"));
    layout->addWidget(title);

    // Turns null if the shell is destroyed while the sheet is open, which the actions check before
    // they touch it.
    QPointer<MainShell> shell = this;
    // Runs a hook of another part over the whole window, or says that the part is not there yet.
    auto closeThen = [sheet, shell](std::function<bool(QWidget *)> open) {
        // Closing comes first, so the next screen opens from the shell and not on top of the
        // sheet. The function passed in returns false when its hook is empty, and that leads to
        // the message.
        closeRoute(sheet);
        if (!shell || !ScreenGuard(shell))
            return;
        if (!open(shell))
            showMessageBar(shell, notAvailableText(), BarColors::info, 3000);
    };
    // Opens a booking at 09:00 on the day selected in the schedule, or on today's date as
    // yyyy-MM-dd when no such service is given. Using this inside is possible because closeThen
    // runs the inner function only after it has found the shell alive.
    auto booking = [this, closeThen](QString eventType) {
        closeThen([this, eventType](QWidget *from) {
            const auto &open = m_services.hooks->openBooking;
            if (!open)
                return false;
            const QString date = m_services.selectedDateKey ? m_services.selectedDateKey()
                                                            : m_services.now().date().toString(Qt::ISODate);
            open(from, date, QStringLiteral("09:00"), eventType, std::nullopt);
            return true;
        });
    };
    // Takes a pointer to a ShellHooks member, so one function serves the hooks that need nothing
    // but a widget. The hook is looked up at the click, not while the sheet is built.
    auto simple = [closeThen, hooks = m_services.hooks](std::function<void(QWidget *)> ShellHooks::*hook) {
        closeThen([hook, hooks](QWidget *from) {
            const auto &open = (*hooks).*hook;
            if (!open)
                return false;
            open(from);
            return true;
        });
    };

    // The order here is the order on the sheet.
    const QList<QuickAction> tiles{
        {Colors::accent, Icon::CalendarCheck, QStringLiteral("Запланировать сеанс"),
         QStringLiteral("Новая запись в сетку расписания"), [booking] { booking(db::EventType::client); }},
        {Colors::blue, Icon::PersonAdd, QStringLiteral("Новый клиент"), QStringLiteral("Завести персональную карточку"),
         [simple] { simple(&ShellHooks::openNewClient); }},
        {Colors::purple, Icon::Masks, QStringLiteral("Проф. событие"), QStringLiteral("Супервизия, обучение или отдых"),
         [booking] { booking(db::EventType::supervision); }},
        {Colors::red, Icon::Bolt, QStringLiteral("Экспресс-старт"), QStringLiteral("Мгновенная работа без записи"),
         [sheet, shell, hooks = m_services.hooks] {
             // The express start closes the sheet itself.
             if (const auto &start = hooks->startExpressSession) {
                 // Receives the sheet and not the shell, and the return keeps closeRoute below for
                 // the case of an empty hook.
                 start(sheet);
                 return;
             }
             closeRoute(sheet);
             if (shell && ScreenGuard(shell))
                 showMessageBar(shell, notAvailableText(), BarColors::info, 3000);
         }},
        {Colors::green, Icon::Bug, QStringLiteral("Обратная связь"), QStringLiteral("Сообщить о баге или пожелании"),
         [simple] { simple(&ShellHooks::openFeedback); }},
    };
    // The list ends with this method; the tiles live on because connecting a click stores a copy
    // of the action.
    for (const QuickAction &action : tiles)
        layout->addWidget(buildQuickActionTile(action, sheet, card));
    return sheet;
}

} // namespace tz::shell
