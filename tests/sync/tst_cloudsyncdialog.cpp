// The cloud sync settings dialog over a sync service whose runs the test scripts.

#include "memorysecurestore.h"
#include "sync/ui/syncparts.h"
#include "taskwait.h"
#include "testsupport.h"
#include "ui/uitest.h"

#include "app/serviceregistry.h"
#include "app/ui/formfields.h"
#include "app/ui/messagebar.h"
#include "app/ui/shellhooks.h"
#include "app/ui/widgets.h"
#include "core/errors.h"
#include "scriptedsync.h"
#include "sync/syncservice.h"
#include "sync/ui/cloudsyncsettingsdialog.h"

#include <QCoroSignal>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTcpServer>
#include <QTest>

using namespace tz;
using namespace tz::sync;
using test::MemorySecureStore;

namespace {

// A network check that answers yes at once, for tests where connectivity plays no part.
QCoro::Task<bool> online() { co_return true; }
// The pointer is taken by value so that the coroutine's frame keeps the flag alive for as long as
// the task exists. The flag is read when the check runs, so a test can switch the network off
// between two saves.
QCoro::Task<bool> networkUp(std::shared_ptr<bool> up) { co_return *up; }

using tz::test::ScriptedSync;

// Everything one dialog test needs: temporary settings, a memory store, a scripted service, a
// registry and a shown root to open pages in. Members are built in declaration order and destroyed
// in reverse, so the shown root goes first and the settings directory last.
struct DialogFixture {
    DialogFixture() {
        // QSettings::setPath affects only objects created afterwards, so it has to come before
        // anything here that could read settings. It keeps the user's own ini settings out of the
        // test.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.filePath(QStringLiteral("settings")));
        // The callback owns a copy of the flag's pointer instead of the fixture's address, so it
        // stays valid however long the service lives.
        sync = std::make_shared<ScriptedSync>(store, [up = network] { return networkUp(up); });
        auto service = sync;
        // The provider holds its own reference to the service. Assigning another one to the sync
        // member later does not change what this provider returns, so a test that swaps the
        // service has to call provide again.
        registry.provide<SyncService>([service](app::ServiceRegistry &) { return service; });
        installSyncParts(registry);
    }
    // The destructor's body runs before any member is destroyed, so the pages close while the
    // registry, service and store they may use still exist.
    ~DialogFixture() {
        shown.nav()->closeAllAboveFirst();
        test::settle();
    }

    // Opens the dialog through the settings hook, then waits for the save button to be enabled, so
    // that tests start from a dialog ready to save. The result is null when the page on top is of
    // another type. Stored values and hooks a test depends on must be in place before this call.
    CloudSyncSettingsDialog *open() {
        registry.entries<app::SettingsHooks>().openCloudSync(shown.nav()->firstPage());
        test::settle();
        auto *dialog = qobject_cast<CloudSyncSettingsDialog *>(shown.nav()->topContent());
        if (dialog)
            test::waitUntil([&] { return dialog->saveButton()->isEnabled(); });
        return dialog;
    }
    void save(CloudSyncSettingsDialog *dialog) {
        dialog->saveButton()->click();
        // During a run the ring replaces the button, so visible and enabled together mean that the
        // save and any run it waited for are over. With a held run this would only time out;
        // saveWithAHeldRun is for that case.
        test::waitUntil([&] { return dialog->saveButton()->isVisible() && dialog->saveButton()->isEnabled(); });
        test::settle();
    }
    // Saves with sync switched on while the run it starts is held; true once the ring stands in
    // for the button.
    bool saveWithAHeldRun(CloudSyncSettingsDialog *dialog) {
        tz::test::child<app::FormTextField>(dialog, "loginField")->setText(QStringLiteral("anna"));
        tz::test::child<app::SecretField>(dialog, "passwordField")->setText(QStringLiteral("pass"));
        tz::test::child<app::ToggleSwitch>(dialog, "syncEnabled")->setChecked(true);
        // Must be set before the click, or the run could finish before the test looks at it. The
        // fixture never sets it back, so a test that starts further runs releases those as well.
        sync->hold = true;
        // Counting from the present value lets the helper work after earlier runs too: with 2 runs
        // so far it waits for the third.
        const int before = sync->runs;
        dialog->saveButton()->click();
        return test::waitUntil([&] { return sync->runs == before + 1 && tz::test::child<app::Spinner>(dialog, "progressRing")->isVisible(); });
    }
    // Collects the texts from the bar history, so a test can compare the count before and after a
    // save to prove that no message was added.
    QStringList barTexts() const {
        QStringList out;
        for (const auto &bar : shown.root.messageBars()->history())
            out << bar.text;
        return out;
    }

private:
    // Declared ahead of the other members because it must exist before the settings path is set
    // and outlast whatever still writes there.
    QTemporaryDir m_settings;

public:
    test::TempHome home;
    std::shared_ptr<bool> network = std::make_shared<bool>(true);
    std::shared_ptr<test::MemorySecureStore> store = std::make_shared<test::MemorySecureStore>();
    std::shared_ptr<ScriptedSync> sync;
    app::ServiceRegistry registry;
    test::ShownRoot shown;
};

} // namespace

// Each slot that opens a dialog builds its own DialogFixture, so no stored value, run count or
// message passes from one test to the next. A failing check returns from the slot, and the
// fixture's destructor still closes the pages.
class TestCloudSyncDialog : public QObject {
    Q_OBJECT
private slots:
    void fieldsAndPresets();
    void saveWithSyncOffStartsNoRun();
    void successOnlyForThisSavesRun();
    void failedRunShowsNoSuccess();
    void closesWhileItsRunGoesOn();
    void storeFailure();
    void closedPortPeer();
    void logColours();
    void logShowsItsNewestLine();
    void tiles();
};

void TestCloudSyncDialog::fieldsAndPresets() {
    DialogFixture f;
    auto *dialog = f.open();
    QVERIFY(dialog);
    // Nothing stored: the first preset's address, its chip selected, no log section.
    QCOMPARE(tz::test::child<app::FormTextField>(dialog, "urlField")->text(), syncPresets().first().url);
    QCOMPARE(dialog->selectedPreset(), 0);
    QCOMPARE(tz::test::child<app::FormTextField>(dialog, "deviceNameField")->text(), SyncService::kDefaultDeviceName);
    // isHidden asks whether the section itself was hidden, while isVisible would also be false
    // because of a hidden parent.
    QVERIFY(tz::test::child<QWidget>(dialog, "logSection")->isHidden());
    QCOMPARE(tz::test::child<app::SecretField>(dialog, "passwordField")->lineEdit()->echoMode(), QLineEdit::Password);
    QVERIFY(!tz::test::child<app::ToggleSwitch>(dialog, "syncEnabled")->isChecked());

    // "Свой сервер" puts "https://" into the field with the cursor in it.
    dialog->presetChips().at(3)->click();
    QCOMPARE(tz::test::child<app::FormTextField>(dialog, "urlField")->text(), QStringLiteral("https://"));
    QCOMPARE(dialog->window()->focusWidget(), tz::test::child<app::FormTextField>(dialog, "urlField")->lineEdit());
    QCOMPARE(tz::test::child<app::FormTextField>(dialog, "urlField")->lineEdit()->cursorPosition(), 8);
    QCOMPARE(dialog->selectedPreset(), 3);
    // A preset's address typed by hand selects its chip; the selected chip changes nothing.
    tz::test::child<app::FormTextField>(dialog, "urlField")->setText(syncPresets().at(1).url);
    QCOMPARE(dialog->selectedPreset(), 1);
    QVERIFY(dialog->presetChips().at(1)->styleSheet().contains(QStringLiteral("bold")));
    // Position 3 serves as a marker: setting the text of a line edit moves its cursor to the end,
    // so a cursor still at 3 after the click shows that the field was not rewritten.
    tz::test::child<app::FormTextField>(dialog, "urlField")->lineEdit()->setCursorPosition(3);
    dialog->presetChips().at(1)->click();
    QCOMPARE(tz::test::child<app::FormTextField>(dialog, "urlField")->lineEdit()->cursorPosition(), 3);

    // The eye shows the password.
    tz::test::child<QToolButton>(tz::test::child<app::SecretField>(dialog, "passwordField"), "toggleButton")->click();
    QCOMPARE(tz::test::child<app::SecretField>(dialog, "passwordField")->lineEdit()->echoMode(), QLineEdit::Normal);
}

void TestCloudSyncDialog::saveWithSyncOffStartsNoRun() {
    DialogFixture f;
    f.store->put(SyncService::kUrlKey, QStringLiteral("https://old.example/"));
    f.store->put(SyncService::kPasswordKey, QStringLiteral("old"));
    // Replaces both the fixture's pointer and the registered provider before the dialog opens. If
    // only one were replaced, the run count checked at the end would belong to a service the
    // dialog does not use.
    f.sync = std::make_shared<ScriptedSync>(f.store, online);
    auto service = f.sync;
    f.registry.provide<SyncService>([service](app::ServiceRegistry &) { return service; });
    auto *dialog = f.open();
    QCOMPARE(tz::test::child<app::FormTextField>(dialog, "urlField")->text(), QStringLiteral("https://old.example/"));
    QCOMPARE(tz::test::child<app::SecretField>(dialog, "passwordField")->text(), QStringLiteral("old"));

    // The spaces around these values are deliberate: the store is expected to hold each one
    // trimmed, the password included.
    tz::test::child<app::FormTextField>(dialog, "deviceNameField")->setText(QStringLiteral("  Ноутбук "));
    tz::test::child<app::FormTextField>(dialog, "urlField")->setText(QStringLiteral(" https://dav.example/remote.php/webdav/ "));
    tz::test::child<app::FormTextField>(dialog, "loginField")->setText(QStringLiteral("anna@example.org "));
    tz::test::child<app::SecretField>(dialog, "passwordField")->setText(QStringLiteral("app-pass-1 "));
    tz::test::child<app::ToggleSwitch>(dialog, "dataSaver")->setChecked(true);
    f.save(dialog);
    const auto &v = f.store->values();
    QCOMPARE(v.value(SyncService::kDeviceNameKey), QStringLiteral("Ноутбук"));
    QCOMPARE(v.value(SyncService::kUrlKey), QStringLiteral("https://dav.example/remote.php/webdav/"));
    QCOMPARE(v.value(SyncService::kUserKey), QStringLiteral("anna@example.org"));
    QCOMPARE(v.value(SyncService::kPasswordKey), QStringLiteral("app-pass-1"));
    // Switches are stored as the words "true" and "false". This one was never touched, so an
    // untouched switch is written out too.
    QCOMPARE(v.value(SyncService::kEnabledKey), QStringLiteral("false"));
    QCOMPARE(v.value(SyncService::kDataSaverKey), QStringLiteral("true"));
    QCOMPARE(f.sync->runs, 0);
    QVERIFY(f.barTexts().isEmpty());
    QCOMPARE(f.shown.nav()->topContent(), dialog); // stays open
}

// Takes one dialog through three saves: one whose own run succeeds, one without a network, and one
// made during somebody else's run. Only the first may add the success message, although the
// service's status reads success after each of them.
void TestCloudSyncDialog::successOnlyForThisSavesRun() {
    DialogFixture f;
    auto *dialog = f.open();
    // The ring stands in for the button while the run is under way; its first line is yellow.
    QVERIFY(f.saveWithAHeldRun(dialog));
    QVERIFY(!dialog->saveButton()->isVisible());
    QCOMPARE(dialog->logLabels().size(), 1);
    // Only the end of the line is compared, since a log line carries more text in front of its
    // message.
    QVERIFY(dialog->logLabels().first()->text().endsWith(QStringLiteral("--- Запуск синхронизации ---")));
    QVERIFY(dialog->logLabels().first()->styleSheet().contains(QStringLiteral("#ffd166")));
    emit f.sync->release();
    QVERIFY(test::waitUntil([&] { return f.barTexts().contains(QStringLiteral("Синхронизация успешна")); }));
    QCOMPARE(f.shown.root.messageBars()->last()->color, app::BarColors::neutral);
    QVERIFY(dialog->saveButton()->isVisible());
    QVERIFY(!tz::test::child<app::Spinner>(dialog, "progressRing")->isVisible());

    // Without a network the save runs nothing: the last run's success is not this save's.
    const int bars = int(f.barTexts().size());
    *f.network = false;
    // The plain save helper works here although runs are still held: no run starts, so the button
    // comes back by itself.
    f.save(dialog);
    // The status is still success from the first run. A dialog that looked at the status alone
    // would announce it again, which the unchanged bar count rules out.
    QCOMPARE(f.sync->status(), SyncStatus::success);
    QCOMPARE(int(f.barTexts().size()), bars);
    *f.network = true;

    // A save while another run is under way starts none of its own: what it asks for is the one
    // run after that one, and neither run's success is a message of the save.
    auto other = f.sync->performSync();
    QVERIFY(test::waitUntil([&] { return f.sync->runs == 2; }));
    bool saved = false;
    // The dialog and the flag are passed as parameters because a coroutine copies those into its
    // frame, whereas captures would stay in the lambda object.
    auto saving = [](CloudSyncSettingsDialog *d, bool *done) -> QCoro::Task<void> {
        co_await d->saveAndSync();
        *done = true;
    };
    // The returned task is dropped on purpose: a QCoro task starts at once and goes on without its
    // handle, and the flag reports its end.
    saving(dialog, &saved);
    // The save finishes while run 2 is still held, so it does not wait for a run it did not start.
    QVERIFY(test::waitUntil([&] { return saved; }));
    emit f.sync->release();
    // Run 1 was the first save's and run 2 the direct call's. Run 3 is the one the last save asked
    // for, and it begins only once run 2 is released.
    QVERIFY(test::waitUntil([&] { return f.sync->runs == 3; }));
    emit f.sync->release();
    QVERIFY(test::waitUntil([&] { return f.sync->status() == SyncStatus::success && !f.sync->isSyncing(); }));
    test::settle();
    // Checked again after settling, so that a surplus fourth run would have had time to show up.
    QCOMPARE(f.sync->runs, 3);
    QCOMPARE(int(f.barTexts().size()), bars);
    test::runTask(std::move(other));
}

void TestCloudSyncDialog::failedRunShowsNoSuccess() {
    DialogFixture f;
    // Set before the save, since the script decides the outcome of the run that the save starts.
    f.sync->failure = QStringLiteral("сервер недоступен");
    auto *dialog = f.open();
    tz::test::child<app::ToggleSwitch>(dialog, "syncEnabled")->setChecked(true);
    f.save(dialog);
    QCOMPARE(f.sync->runs, 1);
    QVERIFY(!f.barTexts().contains(QStringLiteral("Синхронизация успешна")));
    const QList<QLabel *> lines = dialog->logLabels();
    // At least two lines: the failure and, below it, what the run logged earlier. The newest comes
    // first, so the error is looked for at the top.
    QVERIFY(lines.size() >= 2);
    QVERIFY(lines.first()->text().endsWith(QStringLiteral("Ошибка: Exception: сервер недоступен")));
    QVERIFY(lines.first()->styleSheet().contains(QStringLiteral("#ff5252")));
}

// Its progress ring leaves a way out: Escape closes the dialog, and the run goes on to its end.
void TestCloudSyncDialog::closesWhileItsRunGoesOn() {
    DialogFixture f;
    auto *dialog = f.open();
    QVERIFY(f.saveWithAHeldRun(dialog));
    // Closing may delete the dialog, and a QPointer then turns null. The check accepts either a
    // deleted dialog or one that has left the navigator; the raw pointer must not be used after
    // the key press.
    const QPointer<QWidget> shown = dialog;
    QTest::keyClick(dialog, Qt::Key_Escape);
    test::settle();
    QVERIFY(!shown || f.shown.nav()->indexOf(shown) < 0);
    // Released only after the dialog has gone, which shows that the run does not depend on the
    // dialog to reach success.
    emit f.sync->release();
    QVERIFY(test::waitUntil([&] { return f.sync->status() == SyncStatus::success && !f.sync->isSyncing(); }));
}

void TestCloudSyncDialog::storeFailure() {
    DialogFixture f;
    auto *dialog = f.open();
    // Switched on after opening, so that only writing fails and the dialog has loaded normally.
    f.store->setFailing(true);
    tz::test::child<app::FormTextField>(dialog, "deviceNameField")->setText(QStringLiteral("Планшет"));
    f.save(dialog);
    QVERIFY(f.shown.root.messageBars()->last()->text.startsWith(QStringLiteral("Ошибка: ")));
    QCOMPARE(f.shown.root.messageBars()->last()->color, app::BarColors::error);
    // The service still reports the default name: a name that could not be stored is not taken
    // over in memory either.
    QCOMPARE(f.sync->deviceName(), std::optional<QString>(SyncService::kDefaultDeviceName));

    // A desktop without a password store: the bar says what is missing and what to do.
    f.store->setFailing(false);
    f.store->setPasswordStoreMissing(true);
    tz::test::child<app::SecretField>(dialog, "passwordField")->setText(QStringLiteral("секрет"));
    f.save(dialog);
    const auto bar = f.shown.root.messageBars()->last();
    QCOMPARE(bar->text, QStringLiteral("Ошибка: Не найдено хранилище паролей: запустите службу ключей (gnome-keyring "
                                       "или KWallet) и попробуйте снова"));
    QCOMPARE(bar->color, app::BarColors::error);
    QVERIFY(!f.store->values().contains(SyncService::kPasswordKey));
}

void TestCloudSyncDialog::closedPortPeer() {
    // The plain service against a loopback port nobody listens on: the run fails, no success.
    quint16 port = 0;
    {
        // Listening without a port number lets the system choose a free one. The probe closes at
        // the end of this block, which leaves the port number known and without a listener.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    DialogFixture f;
    // A real SyncService takes the place of the scripted one, so the checks below ask this object
    // and not the fixture's sync member.
    auto plain = std::make_shared<SyncService>(f.store, online);
    f.registry.provide<SyncService>([plain](app::ServiceRegistry &) { return plain; });
    auto *dialog = f.open();
    tz::test::child<app::FormTextField>(dialog, "urlField")->setText(QStringLiteral("http://127.0.0.1:%1/dav/").arg(port));
    tz::test::child<app::FormTextField>(dialog, "loginField")->setText(QStringLiteral("anna"));
    tz::test::child<app::SecretField>(dialog, "passwordField")->setText(QStringLiteral("pass"));
    tz::test::child<app::ToggleSwitch>(dialog, "syncEnabled")->setChecked(true);
    f.save(dialog);
    QVERIFY(test::waitUntil([&] { return plain->status() == SyncStatus::error; }));
    test::settle();
    QVERIFY(!f.barTexts().contains(QStringLiteral("Синхронизация успешна")));
    // The password typed above must not appear in any log line, even when the failure text quotes
    // details of the request.
    for (QLabel *line : dialog->logLabels())
        QVERIFY(!line->text().contains(QStringLiteral("pass")));

    // Pictures are taken only when this variable names a directory; an ordinary run skips the
    // block.
    const QString dir = qEnvironmentVariable("TZ_SCREENSHOT_DIR");
    if (!dir.isEmpty() && QDir().mkpath(dir))
    {
        f.shown.root.grab().save(dir + QStringLiteral("/cloud-sync-dialog.png"));
        auto *scroll = dialog->findChild<QScrollArea *>();
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        test::settle();
        f.shown.root.grab().save(dir + QStringLiteral("/cloud-sync-dialog-log.png"));
    }
}

// The newest line (at the top) stays in view as lines come, unless the reader scrolled down to
// older ones: those stay in view then, until a save starts a run of its own.
void TestCloudSyncDialog::logShowsItsNewestLine() {
    DialogFixture f;
    auto *dialog = f.open();
    auto *bar = tz::test::child<QScrollArea>(dialog, "syncLogScroll")->verticalScrollBar();
    // Adds a batch of lines and announces them with a single signal, so the dialog updates once
    // per batch.
    const auto addLines = [&](int count) {
        for (int i = 0; i < count; ++i)
            f.sync->addSyncLog(QStringLiteral("Выгрузка фото: %1.jpg").arg(i));
        emit f.sync->changed();
        test::settle();
    };
    addLines(30);
    // Without this check the test could pass for nothing: if 30 lines fitted into the view, the
    // bar would have no range and its value would equal the minimum anyway.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->minimum());
    addLines(5);
    QCOMPARE(bar->value(), bar->minimum());

    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QVERIFY(bar->value() > bar->minimum());
    // New lines come in at the top, so older ones keep their distance from the end while the bar's
    // value grows. With a maximum of 100 and a value of 40 the distance is 60; if new lines raise
    // the maximum to 130, the value has to become 70.
    const int fromEnd = bar->maximum() - bar->value();
    addLines(3);
    QCOMPARE(bar->maximum() - bar->value(), fromEnd);

    QVERIFY(f.saveWithAHeldRun(dialog));
    test::settle();
    // Starting a run by saving brings the view back to the newest line, even though the reader had
    // scrolled away.
    QCOMPARE(bar->value(), bar->minimum());
    emit f.sync->release();
    QVERIFY(test::waitUntil([&] { return dialog->saveButton()->isVisible(); }));
    test::settle();
    QCOMPARE(bar->value(), bar->minimum());
}

void TestCloudSyncDialog::logColours() {
    QCOMPARE(syncLogLineColor("[10:00:00] Ошибка: нет связи"), QColor(0xFF, 0x52, 0x52));
    QCOMPARE(syncLogLineColor("[10:00:00] --- Запуск синхронизации ---"), QColor(0xFF, 0xD1, 0x66));
    // This line has both the dashes of a heading and the error word; the error colour wins.
    QCOMPARE(syncLogLineColor("[10:00:00] --- Ошибка ---"), QColor(0xFF, 0x52, 0x52));
    QCOMPARE(syncLogLineColor("[10:00:00] Загрузка фото"), QColor(0xBD, 0xBD, 0xBD));
}

void TestCloudSyncDialog::tiles() {
    DialogFixture f;
    int backups = 0;
    int archive = 0;
    // The hooks are replaced before the dialog opens, and the counters show that each tile calls
    // its own hook exactly once.
    f.registry.entries<app::SettingsHooks>().openBackups = [&](QWidget *) { ++backups; };
    f.registry.entries<app::SettingsHooks>().openArchive = [&](QWidget *) { ++archive; };
    auto *dialog = f.open();
    dialog->findChild<QToolButton *>("openBackups")->click();
    dialog->findChild<QToolButton *>("openArchive")->click();
    QCOMPARE(backups, 1);
    QCOMPARE(archive, 1);
    dialog->findChild<QToolButton *>("closeDialog")->click();
    test::settle();
    // Compares addresses only, because the closed dialog may already be deleted.
    QVERIFY(f.shown.nav()->topContent() != dialog);
}

// Widgets need a full QApplication, which this macro creates when Qt Widgets is in use.
QTEST_MAIN(TestCloudSyncDialog)
#include "tst_cloudsyncdialog.moc"
#include "moc_scriptedsync.cpp"
