/*
 * Drives the application shell in a shown window and checks its tabs, quick action sheet,
 * shortcuts, layout by width and sync indicators. Each test builds its own fixture, which holds a
 * service registry, a fake sync object and the window, and gives the shell callbacks that read
 * them. A test then clicks, types or changes the fake and looks at the widgets, the navigator's
 * depth or the message bar history. Hooks travel through the registry; tests that need another
 * page or panel from the start set the hooks first and then put a second shell in the first one's
 * place.
 */
#include "ui/uitest.h"

#include "app/serviceregistry.h"
#include "app/ui/async.h"
#include "shell/ui/mainshell.h"
#include "app/ui/messagebar.h"
#include "app/ui/pageswitcher.h"
#include "app/ui/shellhooks.h"
#include "app/ui/widgets.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace tz::app;
using namespace tz::shell;
using tz::test::settle;

// The sync service as the shell sees it.
class FakeSync : public QObject {
    Q_OBJECT
public:
    // Setting these fields tells the shell nothing until notify() emits changed(), so a test can
    // alter both and announce them as one change.
    bool syncing = false;
    std::optional<QString> error;
    void notify() { emit changed(); }
signals:
    void changed();
};

namespace {

// The callbacks given to the shell capture this, so the fixture must stay at its address and
// outlive the shell's use of them.
struct Fixture {
    explicit Fixture(int width = 1000) {
        // The window has its size before the shell exists, so the shell is first laid out at the
        // asked width.
        r.root.resize(width, 700);
        // Qt gives keyboard focus only inside the active window; shortcuts() reads hasFocus() and
        // depends on this.
        QApplication::setActiveWindow(&r.root);
        MainShellServices s;
        s.subscribeSync = [this](QObject *context, std::function<void()> onChange) {
            // The connection ends with the context object: a change announced after that object is
            // destroyed no longer calls onChange.
            QObject::connect(&sync, &FakeSync::changed, context, onChange);
        };
        s.isSyncing = [this] { return sync.syncing; };
        s.syncError = [this] { return sync.error; };
        // A fixed day keeps the expected booking text independent of the clock.
        s.selectedDateKey = [] { return QStringLiteral("2024-06-03"); };
        s.rescheduleReminders = [this](QWidget *) { ++reminderPasses; };
        // quickActionsReachTheirHooks() fills the hooks after this shell is built and still
        // expects them to be called, so a hook has to be looked up when it is used.
        s.hooks = shellHooks();
        shell = new MainShell(s);
        r.root.setFirstPage(shell);
        settle();
    }
    ShellHooks &hooks() { return registry.entries<ShellHooks>(); }
    tz::app::Hooks<ShellHooks> shellHooks() { return tz::app::Hooks<ShellHooks>::fromRegistry(registry); }

    // Depth 1 is the shell alone and 2 is the shell with one sheet. Any other depth after the
    // click gives nullptr, and the caller's QVERIFY(sheet) then ends the test before the sheet is
    // used.
    QWidget *openSheet() {
        QTest::mouseClick(tz::test::child<QAbstractButton>(shell, "addButton"), Qt::LeftButton);
        settle();
        return r.nav()->depth() == 2 ? r.nav()->topContent() : nullptr;
    }
    // Finds a tile by its exact visible title, or gives nullptr when no tile has it.
    QAbstractButton *tile(QWidget *sheet, const QString &title) {
        for (auto *t : sheet->findChildren<QuickActionTile *>()) {
            if (t->title() == title)
                return t;
        }
        return nullptr;
    }
    // The label's whole text has to match, and hidden labels are searched too, since
    // findChildren() does not look at visibility.
    bool pageShows(const QString &text) const {
        for (auto *label : shell->currentPage()->findChildren<QLabel *>()) {
            if (label->text() == text)
                return true;
        }
        return false;
    }

    // Members are destroyed in reverse order, so the window goes before the sync object and the
    // registry that the shell's callbacks and hooks refer to.
    tz::app::ServiceRegistry registry;
    FakeSync sync;
    int reminderPasses = 0;
    tz::test::ShownRoot r;
    MainShell *shell = nullptr;
};

// A clients page with a search field, to see whether a tab keeps its state.
QWidget *searchPage() {
    // Made without a parent: the shell that gets it through the hook deletes it when the tab is
    // left, as tabPagesAreBuiltAfresh() checks.
    auto *page = new QWidget;
    auto *l = new QVBoxLayout(page);
    auto *title = new QLabel(QStringLiteral("Клиенты"), page);
    l->addWidget(title);
    auto *search = new QLineEdit(page);
    search->setObjectName(QStringLiteral("search"));
    l->addWidget(search);
    return page;
}

} // namespace

class MainShellTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each data row. With no time for animations, geometry and
    // visibility can be read right after settle().
    void init() { Motion::setScale(0); }
    void layoutByWidth_data();
    void layoutByWidth();
    void sheetCardWidth_data();
    void sheetCardWidth();
    void startsOnClientsWithEmptyTabsAndReminders();
    void tabPagesAreBuiltAfresh();
    void shortcuts();
    void quickActionsReachTheirHooks();
    void quickActionsWithoutHooksSayNotYet();
    void syncRingAndErrorBar();
};

// The rows sit on both sides of the border: 700 is still narrow, 701 is the first wide width.
void MainShellTest::layoutByWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("wide");
    QTest::newRow("500") << 500 << false;
    QTest::newRow("700") << 700 << false;
    QTest::newRow("701") << 701 << true;
    QTest::newRow("1280") << 1280 << true;
}

void MainShellTest::layoutByWidth() {
    QFETCH(int, width);
    QFETCH(bool, wide);
    // Starting at 900, a wide width, and resizing afterwards makes the existing shell change its
    // layout: the 500 and 700 rows cross the border, the others stay wide.
    Fixture fx(900);
    fx.r.root.resize(width, 700);
    settle();
    QCOMPARE(fx.shell->width(), width);
    QCOMPARE(fx.shell->isWide(), wide);
    QCOMPARE(tz::test::child<QWidget>(fx.shell, "rail")->isVisible(), wide);
    QCOMPARE(tz::test::child<BottomBar>(fx.shell, "bottomBar")->isVisible(), !wide);
    QVERIFY(tz::test::child<QAbstractButton>(fx.shell, "addButton")->isVisible());
    // The ring lives in the bottom bar only, between "Шахматка" and "Финансы".
    auto rings = [](QWidget *w) {
        // Hidden descendants are counted too, so a ring in the rail would be found even while
        // nothing is syncing.
        const auto children = w->findChildren<QWidget *>();
        return std::count_if(children.begin(), children.end(), [](QWidget *c) { return dynamic_cast<Spinner *>(c); });
    };
    QCOMPARE(rings(tz::test::child<QWidget>(fx.shell, "rail")), 0);
    QCOMPARE(rings(tz::test::child<BottomBar>(fx.shell, "bottomBar")), 1);
    if (!wide) {
        // The "+" floats above the bar, and the bar leaves the page uncovered.
        QVERIFY(tz::test::child<QAbstractButton>(fx.shell, "addButton")->geometry().bottom() < tz::test::child<BottomBar>(fx.shell, "bottomBar")->geometry().top());
        // geometry() is relative to the direct parent, so the page host is mapped into the shell's
        // coordinates before it is compared with the bar.
        const QRect pages(tz::test::child<PageSwitcher>(fx.shell, "pageHost")->mapTo(fx.shell, QPoint(0, 0)), tz::test::child<PageSwitcher>(fx.shell, "pageHost")->size());
        QVERIFY(pages.bottom() < tz::test::child<BottomBar>(fx.shell, "bottomBar")->geometry().top());
        QCOMPARE(tz::test::child<BottomBar>(fx.shell, "bottomBar")->geometry().left(), 16);
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1: in a shell 700
        // high it is 691, which leaves rows 692 to 699, 8 pixels, free below the bar.
        QCOMPARE(tz::test::child<BottomBar>(fx.shell, "bottomBar")->geometry().bottom(), fx.shell->height() - 8 - 1);
    } else {
        QVERIFY(tz::test::child<PageSwitcher>(fx.shell, "pageHost")->mapTo(fx.shell, QPoint(0, 0)).x() >= tz::test::child<QWidget>(fx.shell, "rail")->width());
    }
}

// At 600 the card is 560, 40 less than the window; from 601 on the rows expect a fixed 400.
void MainShellTest::sheetCardWidth_data() {
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("card");
    QTest::newRow("601") << 601 << 400;
    QTest::newRow("600") << 600 << 560;
    QTest::newRow("1280") << 1280 << 400;
}

void MainShellTest::sheetCardWidth() {
    QFETCH(int, window);
    QFETCH(int, card);
    // The static rule is checked first, then the card as really laid out in a window of that
    // width.
    QCOMPARE(MainShell::sheetCardWidth(window), card);
    Fixture fx(window);
    QWidget *sheet = fx.openSheet();
    QVERIFY(sheet);
    settle();
    auto *cardWidget = sheet->findChild<QWidget *>(QStringLiteral("quickActionCard"));
    QCOMPARE(cardWidget->width(), card);
    QVERIFY(sheet->findChild<QLabel *>(QStringLiteral("sheetTitle")));
    QCOMPARE(sheet->findChild<QLabel *>(QStringLiteral("sheetTitle"))->text(), QStringLiteral("Быстрое действие"));
    QStringList titles;
    for (auto *t : sheet->findChildren<QuickActionTile *>())
        titles << t->title();
    // The list comparison fixes the order of the tiles as well as their titles.
    QCOMPARE(titles, (QStringList{QStringLiteral("Запланировать сеанс"), QStringLiteral("Новый клиент"),
                                  QStringLiteral("Проф. событие"), QStringLiteral("Экспресс-старт"),
                                  QStringLiteral("Обратная связь")}));
}

void MainShellTest::startsOnClientsWithEmptyTabsAndReminders() {
    Fixture fx;
    // One reminder pass has run by the time the shell is shown.
    QCOMPARE(fx.reminderPasses, 1);
    QCOMPARE(fx.shell->selectedTabIndex(), 0);
    QCOMPARE(MainShell::tabLabels(), (QStringList{QStringLiteral("Клиенты"), QStringLiteral("Шахматка"),
                                                  QStringLiteral("Финансы"), QStringLiteral("Настройки")}));
    for (int i = 0; i < 4; ++i) {
        fx.shell->selectTab(i);
        settle();
        // No part installed: the tab's title over an empty page.
        QVERIFY(fx.pageShows(MainShell::tabLabels()[i]));
        // A single label means that nothing but the title is on the page.
        QCOMPARE(fx.shell->currentPage()->findChildren<QLabel *>().size(), 1);
        for (NavItem *item : fx.shell->navItems())
            QCOMPARE(item->isSelected(), item->label() == MainShell::tabLabels()[i]);
    }
    QVERIFY(!tz::test::child<QWidget>(fx.shell, "todayPanel")); // no panel installed: none shown
}

void MainShellTest::tabPagesAreBuiltAfresh() {
    Fixture fx;
    int builds = 0;
    // No page is built until the shell calls the hook, so the counter shows how often a tab's page
    // was made.
    fx.hooks().clientsPage = [&builds] {
        ++builds;
        return searchPage();
    };
    fx.hooks().todayPanel = [] { return new QLabel(QStringLiteral("Нет сеансов на сегодня")); };
    // The fixture's shell made its first page before these hooks were set, so a new one is needed.
    // It gets only the hooks; the other services stay at their defaults.
    auto *shell = new MainShell({.hooks = fx.shellHooks()});
    // fx.shell still points to the earlier shell, so helpers such as openSheet() must not be used
    // from here on.
    fx.r.root.setFirstPage(shell);
    settle();
    QVERIFY(tz::test::child<QWidget>(shell, "todayPanel"));
    QVERIFY(tz::test::child<QWidget>(shell, "todayPanel")->geometry().bottom() < tz::test::child<PageSwitcher>(shell, "pageHost")->geometry().top());
    QCOMPARE(builds, 1);
    auto *search = shell->currentPage()->findChild<QLineEdit *>(QStringLiteral("search"));
    search->setText(QStringLiteral("Иванова"));
    // A QPointer turns null when its widget is deleted, which tells a destroyed page from a hidden
    // one.
    QPointer<QWidget> firstPage = shell->currentPage();

    // Clicking the rail's "Шахматка", then "Клиенты" again.
    QTest::mouseClick(shell->navItems()[1], Qt::LeftButton);
    settle();
    QCOMPARE(shell->selectedTabIndex(), 1);
    QVERIFY(firstPage.isNull());
    QTest::mouseClick(shell->navItems()[0], Qt::LeftButton);
    settle();
    QCOMPARE(builds, 2);
    // The typed name is gone because the second build made a new field.
    QCOMPARE(shell->currentPage()->findChild<QLineEdit *>(QStringLiteral("search"))->text(), QString());
    QCOMPARE(tz::test::child<PageSwitcher>(shell, "pageHost")->page(), shell->currentPage());
}

void MainShellTest::shortcuts() {
    Fixture fx;
    // A line edit as the panel gives a focusable widget outside the tab pages, one that a tab
    // change does not replace.
    fx.hooks().todayPanel = [] { return new QLineEdit; };
    auto *shell = new MainShell({.hooks = fx.shellHooks()});
    fx.r.root.setFirstPage(shell);
    settle();
    auto *field = qobject_cast<QLineEdit *>(tz::test::child<QWidget>(shell, "todayPanel"));
    field->setFocus();
    // Leaving tab 0 first makes the jump back by Ctrl+F visible.
    shell->selectTab(2);
    settle();
    QVERIFY(field->hasFocus());

    QTest::keyClick(field, Qt::Key_F, Qt::ControlModifier);
    settle();
    QCOMPARE(shell->selectedTabIndex(), 0);
    QVERIFY(field->hasFocus()); // the keyboard stays where it was

    QTest::keyClick(field, Qt::Key_N, Qt::ControlModifier);
    settle();
    QCOMPARE(fx.r.nav()->depth(), 2);
    QVERIFY(fx.r.nav()->topContent()->findChild<QuickActionTile *>());
    // Inside the sheet the shell's shortcuts are off: no second sheet.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
    settle();
    QCOMPARE(fx.r.nav()->depth(), 2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    QCOMPARE(fx.r.nav()->depth(), 1);

    // A page opened from a tab keeps the keyboard when the shell's tab changes below it.
    shell->selectTab(1);
    settle();
    // The focus is put on the very page that Ctrl+F is about to replace.
    shell->currentPage()->setFocus();
    QTest::keyClick(shell->currentPage(), Qt::Key_F, Qt::ControlModifier);
    settle();
    QCOMPARE(shell->selectedTabIndex(), 0);
    // isAncestorOf() is false for a null focus widget, so this fails if the focus was lost with
    // the old page.
    QVERIFY(shell->hasFocus() || shell->isAncestorOf(QApplication::focusWidget()));
}

void MainShellTest::quickActionsReachTheirHooks() {
    Fixture fx;
    QStringList calls;
    QList<QWidget *> froms;
    auto &hooks = fx.hooks();
    hooks.openBooking = [&](QWidget *from, QString date, QString time, QString type, std::optional<qint64>) {
        froms << from;
        calls << QStringLiteral("booking %1 %2 %3").arg(date, time, type);
    };
    hooks.openNewClient = [&](QWidget *from) {
        froms << from;
        calls << QStringLiteral("client");
    };
    hooks.openFeedback = [&](QWidget *from) {
        froms << from;
        calls << QStringLiteral("feedback");
    };
    // Unlike the other hooks, this one receives the sheet, so it is left out of froms. The index
    // has to be read before closeRoute() takes the sheet away; 1 is the place right above the
    // shell.
    hooks.startExpressSession = [&](QWidget *from) {
        // The express start gets the sheet and closes it itself.
        calls << QStringLiteral("express %1").arg(Navigator::of(from)->indexOf(from));
        closeRoute(from);
    };
    for (const QString &title : {QStringLiteral("Запланировать сеанс"), QStringLiteral("Новый клиент"),
                                 QStringLiteral("Проф. событие"), QStringLiteral("Экспресс-старт"),
                                 QStringLiteral("Обратная связь")}) {
        QWidget *sheet = fx.openSheet();
        QVERIFY(sheet);
        QTest::mouseClick(fx.tile(sheet, title), Qt::LeftButton);
        settle();
        // Each round must end with the sheet closed, or openSheet() would not find depth 2 in the
        // next one.
        QCOMPARE(fx.r.nav()->depth(), 1);
    }
    QCOMPARE(calls, (QStringList{QStringLiteral("booking 2024-06-03 09:00 CLIENT"), QStringLiteral("client"),
                                 QStringLiteral("booking 2024-06-03 09:00 SUPERVISION"), QStringLiteral("express 1"),
                                 QStringLiteral("feedback")}));
    // These hooks get the shell, which stays, and not the sheet that is closing.
    for (QWidget *from : froms)
        QCOMPARE(from, fx.shell);
    QVERIFY(fx.r.root.messageBars()->history().isEmpty());
}

void MainShellTest::quickActionsWithoutHooksSayNotYet() {
    Fixture fx;
    // One tile whose hook would get the shell and one whose hook would get the sheet: without
    // hooks both close the sheet and show the message.
    for (const QString &title : {QStringLiteral("Запланировать сеанс"), QStringLiteral("Экспресс-старт")}) {
        QWidget *sheet = fx.openSheet();
        QVERIFY(sheet);
        QTest::mouseClick(fx.tile(sheet, title), Qt::LeftButton);
        settle();
        QCOMPARE(fx.r.nav()->depth(), 1);
        QCOMPARE(fx.r.root.messageBars()->last()->text, QStringLiteral("Раздел появится в следующей версии"));
    }
}

void MainShellTest::syncRingAndErrorBar() {
    // At 600 the layout is narrow, so the bottom bar with the ring is on screen.
    Fixture fx(600);
    MessageBarHost *bars = fx.r.root.messageBars();
    QWidget *ring = tz::test::child<BottomBar>(fx.shell, "bottomBar")->syncRingSlot();
    QVERIFY(!ring->isVisible());
    fx.sync.syncing = true;
    // Sender and receiver share a thread, so the slot runs inside notify() and the ring can be
    // checked without settle().
    fx.sync.notify();
    QVERIFY(ring->isVisible());
    QVERIFY(tz::test::child<Spinner>(tz::test::child<BottomBar>(fx.shell, "bottomBar"), "syncRingSpinner")->isSpinning());
    QVERIFY(bars->history().isEmpty());

    fx.sync.syncing = false;
    fx.sync.error = QStringLiteral("Exception: сервер недоступен");
    fx.sync.notify();
    QVERIFY(!ring->isVisible());
    QCOMPARE(bars->last()->text, QStringLiteral("Ошибка синхронизации: Exception: сервер недоступен"));
    QCOMPARE(bars->last()->color, QColor(Colors::red));
    QCOMPARE(bars->last()->durationMs, 4000);
    // In the narrow layout the bar floats above the bottom bar, not over it.
    QVERIFY(bars->currentBar()->geometry().bottom() < tz::test::child<BottomBar>(fx.shell, "bottomBar")->mapTo(&fx.r.root, QPoint(0, 0)).y());
    fx.sync.notify(); // every notification while the error stands shows it again
    QCOMPARE(bars->history().size(), 2);

    // A discarded shell shows nothing more.
    fx.r.root.setFirstPage(new QWidget);
    // The error still stands, so a connection that outlived the shell would add a third message.
    fx.sync.notify();
    QCOMPARE(bars->history().size(), 2);
}

// Classes with Q_OBJECT are defined in this source file itself, so their generated moc code has to
// be included at its end.
QTEST_MAIN(MainShellTest)
#include "tst_mainshell.moc"
