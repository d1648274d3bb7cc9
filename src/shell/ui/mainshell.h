#pragma once

#include "app/repositories.h"
#include "app/ui/icons.h"
#include "app/ui/shellhooks.h"
#include "core/clock.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QVariantAnimation;

namespace tz::app {
class PageSwitcher;
class Spinner;
} // namespace tz::app

namespace tz::shell {

// One tab of the rail or the bottom bar: the icon over the label on a rounded background that
// takes the accent tint when selected.
class NavItem : public QAbstractButton {
public:
    enum class Style { Rail, Bar };
    NavItem(Style style, app::Icon outlined, app::Icon filled, const QString &label, QWidget *parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QString label() const { return m_label; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Style m_style;
    app::Icon m_outlined;
    app::Icon m_filled;
    QString m_label;
    bool m_selected = false;
    double m_tint = 0; // 0 plain .. 1 selected background
    QVariantAnimation *m_animation;
};

// The floating bar of the narrow layout: two tabs, the sync ring, two tabs.
class BottomBar : public QWidget {
    Q_OBJECT
public:
    explicit BottomBar(QWidget *parent = nullptr);
    void addItem(QWidget *w);
    QWidget *syncRingSlot() const { return m_ringSlot; }
    void setSyncing(bool syncing);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QHBoxLayout *m_layout;
    QWidget *m_ringSlot;
    app::Spinner *m_ring;
};

// A row of the quick-action sheet.
class QuickActionTile : public QAbstractButton {
public:
    QuickActionTile(const QColor &color, app::Icon icon, const QString &title, const QString &subtitle,
                    QWidget *parent = nullptr);
    QString title() const { return m_title; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    QColor m_color;
    QString m_title;
};

// What the shell needs of the shared services; installShellParts registers it in the registry.
struct MainShellServices {
    // Subscribes onChange to every change of the sync service (creating the service when it does
    // not exist yet); the subscription ends with context.
    std::function<void(QObject *context, std::function<void()> onChange)> subscribeSync;
    std::function<bool()> isSyncing;
    // The failure of the last run while the status is an error, else none.
    std::function<std::optional<QString>()> syncError;
    // What a successful run found worth telling (taken once), else none.
    std::function<std::optional<QString>()> syncWarning;
    // The date selected in the schedule, YYYY-MM-DD; without it today's.
    std::function<QString()> selectedDateKey;
    NowSource now = systemNow;
    // Recomputes the session reminders; started, not awaited, by every new shell.
    std::function<void(QWidget *shell)> rescheduleReminders;
    // The tab pages, the today panel and the quick actions that the parts provide.
    app::Hooks<app::ShellHooks> hooks;
};

// The page of the unlocked application: four tabs in a rail (wide) or a floating bottom bar
// (narrow), the today panel above the tab page, the "+" button and the quick-action sheet.
// A new shell starts on its first tab; a tab's page is built afresh every time it is shown.
class MainShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideAbove = 700;       // wider than this: the rail
    static constexpr int kSheetCardWideAbove = 600; // wider than this: the sheet card is at most 400

    explicit MainShell(MainShellServices services, QWidget *parent = nullptr);
    ~MainShell() override;

    int selectedTabIndex() const { return m_selected; }
    void selectTab(int index);
    bool isWide() const { return m_wide; }
    QWidget *currentPage() const;
    QList<NavItem *> navItems() const { return m_railItems + m_barItems; }

    // Opens the sheet "Быстрое действие" (the "+" button and Ctrl+N).
    void showQuickActions();
    QWidget *buildQuickActionSheet();
    // The width of the sheet card for a window width.
    static int sheetCardWidth(int windowWidth);

    static QStringList tabLabels();

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    QWidget *buildRail();
    NavItem *buildNavItem(NavItem::Style style, int index, QWidget *parent);
    void buildBottomBar();
    QWidget *buildTabPage(int index);
    void applyLayout();
    void placeFloating();
    void onSyncStateChanged();
    void liftMessageBar();

    MainShellServices m_services;
    int m_selected = -1;
    bool m_wide = false;
    QWidget *m_rail = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_todayPanel = nullptr;
    app::PageSwitcher *m_pages = nullptr;
    BottomBar *m_bar = nullptr;
    QAbstractButton *m_add = nullptr;
    QList<NavItem *> m_railItems;
    QList<NavItem *> m_barItems;
};

} // namespace tz::shell
