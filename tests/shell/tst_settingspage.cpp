/*
 * Drives the settings page by clicks and keys in a shown root window and checks what each tile
 * opens, what the sync tile displays and which hooks the installed parts fill. The fixture makes
 * the page from the registry's services and pushes it on the navigator, so a depth of 2 means that
 * nothing is open above it. Tests reach tiles by title, and services and hook tables through the
 * same registry the page was built from. A change made there has to show on the page that is
 * already open.
 */
#include "shell/ui/appparts.h"
#include "memorysecurestore.h"
#include "taskwait.h"
#include "ui/uitest.h"

#include "shell/serviceinstalls.h"
#include "app/serviceregistry.h"
#include "shell/ui/feedbackdialog.h"
#include "app/ui/helphint.h"
#include "shell/ui/helpscreen.h"
#include "app/ui/messagebar.h"
#include "shell/ui/profiledialog.h"
#include "shell/ui/rootapp.h"
#include "shell/ui/settingspage.h"
#include "app/ui/shellhooks.h"
#include "security/securestore.h"
#include "sync/syncservice.h"

#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>

using namespace tz;
using namespace tz::app;
using namespace tz::shell;
using tz::test::runTask;
using tz::test::settle;

namespace {

// Given to the sync service as its network check, so switching sync on in a test finds no
// connection.
QCoro::Task<bool> offline() { co_return false; }

// The registry of a run in a temporary home with the settings part installed, the sync settings
// in memory and no network.
struct Fixture {
    Fixture() {
        registry = std::make_unique<app::ServiceRegistry>();
        shell::installSyncServices(*registry,
                                   [store = store] { return std::make_shared<sync::SyncService>(store, &offline); });
        installSettingsParts(*registry);
        // Created without a parent and handed to the navigator by push(); the fixture keeps a
        // plain pointer and does not delete it.
        page = new SettingsPage(*registry->get<SettingsServices>());
        r.nav()->push(page);
        settle();
    }
    // Runs before any member is destroyed, so the settings page and all above it are closed while
    // the registry's services still exist.
    ~Fixture() {
        r.nav()->closeAllAboveFirst();
        settle();
    }

    QWidget *top() const { return r.nav()->topContent(); }
    void tap(const QString &title) {
        SettingsTile *t = page->tile(title);
        // The message names the title that was not found. The macro returns from tap() only, so
        // the calling test runs on.
        QVERIFY2(t, qPrintable(title));
        QTest::mouseClick(t, Qt::LeftButton);
        settle();
    }
    // Closes whatever the tap opened above the settings page.
    void back() {
        // Depth 2 is the first route plus the settings page. One open dialog makes it 3, and a
        // single pop ends the loop.
        while (r.nav()->depth() > 2)
            r.nav()->pop();
        settle();
    }

    test::TempHome home;
    std::shared_ptr<test::MemorySecureStore> store = std::make_shared<test::MemorySecureStore>();
    std::unique_ptr<app::ServiceRegistry> registry;
    // Declared after the registry, so the window is destroyed before the services its widgets use.
    test::ShownRoot r;
    SettingsPage *page = nullptr;
};

// Searches labels at any depth below w and compares the whole text, so a caption that is only part
// of a longer label is not found.
bool hasLabel(QWidget *w, const QString &text) {
    for (QLabel *l : w->findChildren<QLabel *>())
        if (l->text() == text)
            return true;
    return false;
}

} // namespace

class SettingsPageTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before each test function, so the scale is set before a fixture builds
    // its widgets.
    void init() { Motion::setScale(0); }
    void sectionsAndTiles();
    void profileTilesOpenTheDialogAtTheirBlock();
    void laterPartsSayTheyAreMissingUntilInstalled();
    void helpAndLock();
    void syncBadgeFollowsTheSyncService();
    void installedPartsFillTheShellHooks();
    void lastSectionClearOfTheFloatingButton();
};

// Scrolled to its end in a low window, the list leaves room under its last tile for the shell's
// floating "+".
void SettingsPageTest::lastSectionClearOfTheFloatingButton() {
    Fixture f;
    // Low enough that the list does not fit, which the scroll bar check below confirms.
    f.r.root.resize(800, 420);
    settle();
    auto *scroll = f.page->findChild<QScrollArea *>();
    QVERIFY(scroll);
    QWidget *last = test::scrolledToLastEntry(scroll);
    QVERIFY(last);
    // In a window tall enough for the whole list nothing would scroll, and the check of the last
    // entry would say nothing about the end of the list.
    QVERIFY(scroll->verticalScrollBar()->value() > 0);
    QVERIFY(last->isAncestorOf(f.page->tiles().last()));
    // The helper answers in text: empty when nothing is covered, otherwise a string that serves as
    // the failure message.
    const QString covered = test::underFloatingButton(scroll->viewport(), last);
    QVERIFY2(covered.isEmpty(), qPrintable(covered));
}

void SettingsPageTest::sectionsAndTiles() {
    Fixture f;
    QVERIFY(hasLabel(f.page, QStringLiteral("НАСТРОЙКИ")));
    // Plain char literals can be passed to QVERIFY2 as the message; the same bytes are decoded as
    // UTF-8 for the comparison.
    for (const char *caption : {"ПРОФИЛЬ И ДАННЫЕ", "РАБОТА И ГРАФИК", "ПОМОЩЬ И ПОДДЕРЖКА", "БЕЗОПАСНОСТЬ"})
        QVERIFY2(hasLabel(f.page, QString::fromUtf8(caption)), caption);

    QStringList rows;
    // Each tile becomes one string of title, bar and subtitle, with " !" added when it is
    // destructive. One comparison then covers wording, order, number of tiles and that flag, which
    // only the last expected row carries.
    for (SettingsTile *t : f.page->tiles())
        rows << t->title() + QStringLiteral(" | ") + t->subtitle() + (t->isDestructive() ? QStringLiteral(" !") : QString());
    QCOMPARE(rows, (QStringList{
                       "Личные данные | Имя, специализация, контакты",
                       "Уведомления | Настройка времени напоминаний",
                       "Искусственный интеллект | Настройка Gemini API и авто-тегирования",
                       "Корзина (Архив) | Восстановление удаленных клиентов",
                       "Режим работы | Рабочие часы, перерывы, выходные",
                       "Синхронизация | Автоматический обмен данными с облаком",
                       "Машина времени | Откат к прошлым версиям базы данных",
                       "Вики терапевта | Полное руководство по работе с программой",
                       "PIN-код | Изменение кода доступа к приложению",
                       "Выйти из системы | Завершить текущий сеанс !",
                   }));
    // Icons that must not read as another action: a bin would say "delete", circling arrows
    // "refresh", a back arrow "return".
    QCOMPARE(f.page->tile(QStringLiteral("Корзина (Архив)"))->icon(), Icon::Archive);
    QCOMPARE(f.page->tile(QStringLiteral("Синхронизация"))->icon(), Icon::CloudSync);
    QCOMPARE(f.page->tile(QStringLiteral("Выйти из системы"))->icon(), Icon::Logout);
}

void SettingsPageTest::profileTilesOpenTheDialogAtTheirBlock() {
    Fixture f;
    const QList<std::pair<QString, QString>> tiles = {
        {"Личные данные", kSectionPersonal},
        {"Уведомления", kSectionNotifications},
        {"Искусственный интеллект", kSectionAi},
        {"PIN-код", kSectionSecurity},
    };
    for (const auto &[title, section] : tiles) {
        f.tap(title);
        auto *dialog = qobject_cast<ProfileSettingsDialog *>(f.top());
        QVERIFY2(dialog, qPrintable(title));
        QCOMPARE(dialog->section(), section);
        // Routes count from 0: the first route is 0, the settings page 1 and the dialog 2.
        QCOMPARE(f.r.nav()->kindAt(2), RouteKind::Dialog);
        // The dialog opens before its data has arrived, so the name field is read only after
        // loading has ended.
        QVERIFY(test::waitUntil([&] { return !dialog->isLoading(); }));
        QCOMPARE(dialog->nameField()->text(), QStringLiteral("Терапевт")); // the registry's database
        // Closed before the next round, because the next tile lies on the page below and index 2
        // must then mean the new dialog.
        f.back();
    }
    // By keyboard alone: Escape closes the dialog and the keyboard is back on the tile that opened it.
    SettingsTile *tile = f.page->tile(QStringLiteral("Искусственный интеллект"));
    // Focus is set by hand because the way back is tested too: after Escape it has to return to
    // this very tile.
    tile->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tile, Qt::Key_Space);
    settle();
    auto *dialog = qobject_cast<ProfileSettingsDialog *>(f.top());
    QVERIFY(dialog);
    QVERIFY(test::waitUntil([&] { return !dialog->isLoading(); }));
    QVERIFY(dialog->isAncestorOf(QApplication::focusWidget()));
    // Sent to the widget that has the focus, as a real key press would be, so Escape has to work
    // from inside the dialog's fields.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    QCOMPARE(f.r.nav()->depth(), 2);
    QCOMPARE(QApplication::focusWidget(), tile);
}

void SettingsPageTest::laterPartsSayTheyAreMissingUntilInstalled() {
    const QStringList tiles = {"Корзина (Архив)", "Режим работы", "Синхронизация", "Машина времени"};
    Fixture f;
    for (const QString &title : tiles) {
        f.r.root.messageBars()->hideCurrent();
        // Counted anew for each tile. All four tiles show the same text, so the text alone could
        // not tell a new bar from the previous tile's.
        const qsizetype barsBefore = f.r.root.messageBars()->history().size();
        f.tap(title);
        QCOMPARE(f.r.nav()->depth(), 2); // nothing opens
        QCOMPARE(f.r.root.messageBars()->history().size(), barsBefore + 1);
        QCOMPARE(f.r.root.messageBars()->last()->text, notAvailableText());
    }

    // Once a part installs its screen, the tile opens it.
    QStringList opened;
    // Filled after the page was built, so a tile has to look its entry up when it is tapped and
    // not when the page is made.
    SettingsHooks &hooks = f.registry->entries<SettingsHooks>();
    hooks.openArchive = [&](QWidget *) { opened << "archive"; };
    hooks.openWorkingHours = [&](QWidget *) { opened << "hours"; };
    hooks.openCloudSync = [&](QWidget *) { opened << "sync"; };
    hooks.openBackups = [&](QWidget *) { opened << "backups"; };
    for (const QString &title : tiles)
        f.tap(title);
    QCOMPARE(opened, (QStringList{"archive", "hours", "sync", "backups"}));
    // The hooks only record their names, so the depth shows that the page opens nothing of its own
    // beside them.
    QCOMPARE(f.r.nav()->depth(), 2);
}

void SettingsPageTest::helpAndLock() {
    Fixture f;
    f.tap(QStringLiteral("Вики терапевта"));
    auto *help = qobject_cast<HelpScreen *>(f.top());
    QVERIFY(help);
    QCOMPARE(help->currentAsset(), QStringLiteral("assets/help/index.md"));
    f.back();

    // "Выйти из системы" locks at once, without a question.
    const std::shared_ptr<app::LockService> lock = f.registry->get<app::LockService>();
    QSignalSpy changed(lock.get(), &app::LockService::changed);
    f.tap(QStringLiteral("Выйти из системы"));
    // No PIN is typed in this test, so the service is locked before the tap as well. The single
    // signal is what shows that the tap called for a lock.
    QCOMPARE(changed.size(), 1);
    QVERIFY(!lock->isUnlocked());
    QCOMPARE(f.r.nav()->depth(), 2);
}

void SettingsPageTest::syncBadgeFollowsTheSyncService() {
    Fixture f;
    const std::shared_ptr<sync::SyncService> sync = f.registry->get<sync::SyncService>();
    SettingsTile *tile = f.page->tile(QStringLiteral("Синхронизация"));
    // Settings are read asynchronously; waiting here makes the missing badge a result of what was
    // read and not of a read still under way.
    QVERIFY(test::waitUntil([&] { return sync->settingsRead(); }));
    QCOMPARE(tile->badge(), std::nullopt);

    runTask(sync->saveConnectionSettings(QStringLiteral("https://dav.example/"), QStringLiteral("user"),
                                         QStringLiteral("secret"), true));
    QVERIFY(sync->isEnabled());
    // Checked on the tile of the page already open, with no wait after the save: the page has to
    // follow the service by itself.
    QCOMPARE(tile->badge(), std::optional<QString>(QStringLiteral("АКТИВНО")));

    runTask(sync->saveConnectionSettings(QStringLiteral("https://dav.example/"), QStringLiteral("user"),
                                         QStringLiteral("secret"), false));
    QCOMPARE(tile->badge(), std::nullopt);

    // A page built while sync is on shows the badge from the start.
    runTask(sync->saveConnectionSettings(QStringLiteral("https://dav.example/"), QStringLiteral("user"),
                                         QStringLiteral("secret"), true));
    // Never pushed or shown, and sync does not change after it is built, so the badge must come
    // from the constructor.
    SettingsPage second(*f.registry->get<SettingsServices>());
    QCOMPARE(second.tile(QStringLiteral("Синхронизация"))->badge(), std::optional<QString>(kSyncActiveBadge));
}

void SettingsPageTest::installedPartsFillTheShellHooks() {
    Fixture f;
    const ShellHooks &hooks = f.registry->entries<ShellHooks>();
    QVERIFY(hooks.settingsPage && hooks.openFeedback);

    // Each call hands over a widget that is not on the navigator, so the caller deletes it.
    QWidget *page = hooks.settingsPage();
    QVERIFY(qobject_cast<SettingsPage *>(page));
    delete page;

    hooks.openFeedback(f.page);
    settle();
    QVERIFY(qobject_cast<FeedbackDialog *>(f.top()));
    f.back();

    // The root the shell's parts build opens the help viewer behind every help hint.
    installShellParts(*f.registry);
    // RootAppServices is looked up only after installShellParts() has registered it. The test's
    // root is not a RootApp, so the opener is passed on by hand.
    f.r.root.setHelpOpener(f.registry->get<RootAppServices>()->openHelp);
    HelpHintButton::openHelp(f.page, QStringLiteral("assets/help/safe.md"));
    settle();
    auto *help = qobject_cast<HelpScreen *>(f.top());
    QVERIFY(help);
    // The path given to the hint has to reach the viewer unchanged, and not fall back to the index
    // page that the settings tile opens.
    QCOMPARE(help->currentAsset(), QStringLiteral("assets/help/safe.md"));
}

QTEST_MAIN(SettingsPageTest)
#include "tst_settingspage.moc"
