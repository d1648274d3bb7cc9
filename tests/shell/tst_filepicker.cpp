/*
 * Tests a file picker that lives inside the main window and hands its result to a coroutine. The
 * fixture builds a root window, unlocks it through an authenticator that agrees to everything, and
 * pushes a page that asks for a file. The asking coroutine writes into a shared record, so a test
 * can end the picker in some way, wait for the record to be marked done, and then compare the
 * choice and the navigator depth. Covered ends are a confirmed name, several names, cancelling, a
 * click outside, locking, and deletion of the picker or of the asking page.
 */
#include "app/serviceregistry.h"
#include "ui/uitest.h"

#include "app/lockservice.h"
#include "app/ui/filepicker.h"
#include "shell/ui/rootapp.h"
#include "app/ui/shellhooks.h"
#include "taskwait.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>

#include <memory>

using namespace tz::app;
using namespace tz::shell;
using tz::test::settle;
using tz::test::waitUntil;

namespace {

// Grants each request without asking, so the fixture can unlock the window with no user present.
class YesPrompt : public tz::app::PlatformAuthenticator {
public:
    QCoro::Task<bool> isAvailable() override { co_return true; }
    QCoro::Task<bool> authenticate(QString) override { co_return true; }
};

// An empty file alone is ambiguous: the picker may still be open or may have ended without a
// choice. The done flag tells the two apart.
struct Picked {
    bool done = false;
    std::optional<QString> file;
};

// The record is taken by value, so the coroutine frame shares ownership and can still write to it
// after the caller has returned.
QCoro::Task<> pickInto(const QWidget *from, QFileDialog *picker, std::shared_ptr<Picked> out) {
    auto picking = pickFile(from, picker);
    out->file = co_await picking;
    out->done = true;
}

// The unlocked window with a page that asks for a file from a folder holding one.
struct Fixture {
    // Empty shell entries for the window under test.
    tz::app::ServiceRegistry registry;
    Fixture() : lock(std::make_shared<YesPrompt>()) {
        Motion::setScale(0);
        RootAppServices s(lock);
        // A repository with no database behind it; these tests need no profiles.
        s.profiles = tz::app::ProfileRepositorySource::of(tz::db::ProfileRepository(nullptr));
        s.shell.rescheduleReminders = [](QWidget *) {};
        root = std::make_unique<RootApp>(s);
        root->resize(900, 700);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        // Has to come before the page is pushed: a locked window shows its PIN screen, and locking
        // later takes the page away.
        QVERIFY(tz::test::runTask(lock.authenticateWithBiometrics()));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        page = new QWidget;
        nav()->push(page);
        settle();
    }
    ~Fixture() {
        // The window goes before the lock service and the folder it was working with.
        root.reset();
    }

    Navigator *nav() const { return root->navigator(); }
    // Returns while the coroutine is still suspended: the picker is on screen, and the record is
    // filled in once it ends.
    std::shared_ptr<Picked> open() {
        auto out = std::make_shared<Picked>();
        pickInto(page, makeFilePicker(QStringLiteral("Выбор файла"), dir.path(), QStringLiteral("Все файлы (*)")), out);
        settle();
        return out;
    }
    // Null when the top route holds no picker, for example after it has closed.
    QFileDialog *picker() const {
        QWidget *top = nav()->topContent();
        return top ? top->findChild<QFileDialog *>() : nullptr;
    }
    // Any window shown besides the main one (a separate dialog or a message box).
    bool otherWindowShown() const {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != root.get() && w->isVisible())
                return true;
        return false;
    }

    QTemporaryDir dir;
    // The initializer uses the folder, so the folder must stay declared above it.
    const QString file = dir.filePath(QStringLiteral("звонок.ogg"));
    // Declared above the window, so it is built first and outlives it. Tests also lock the program
    // through it.
    tz::app::LockService lock;
    std::unique_ptr<RootApp> root;
    // Becomes null by itself when the navigator deletes the page.
    QPointer<QWidget> page;
};

} // namespace

class FilePickerTest : public QObject {
    Q_OBJECT
private slots:
    // Sends the standard paths to test locations before the first window is made, so the user's
    // own settings and data stay out of it.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void pickerIsPartOfTheWindow();
    void everyOtherEndResumesWithNoChoice_data();
    void everyOtherEndResumesWithNoChoice();
    void severalFiles();
    void detailColumnsShowTheirText();
};

// In the window's dialog the size, type and date of a file are shown whole; the name gives way.
void FilePickerTest::detailColumnsShowTheirText() {
    Fixture fx;
    QFile picture(fx.dir.filePath(QStringLiteral("поле.jpg")));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    // A six-digit size gives the size column some real text to fit.
    picture.write(QByteArray(123456, 'x'));
    picture.close();
    const auto picked = fx.open();
    QFileDialog *picker = fx.picker();
    QVERIFY(picker);
    // The name Qt gives the detail view inside its own file dialog.
    auto *details = picker->findChild<QTreeView *>(QStringLiteral("treeView"));
    QVERIFY(details);
    // The file system model fills in the background. Two rows are the fixture's file and the
    // picture made above.
    QVERIFY(waitUntil([&] { return details->model()->rowCount(details->rootIndex()) == 2; }));
    settle();
    QHeaderView *header = details->header();
    // sizeHintForColumn is public in QAbstractItemView but protected in QTreeView, so the call
    // goes through the base type.
    const QAbstractItemView *view = details; // the text's own width, per column
    for (int column = 1; column <= 3; ++column)
        QVERIFY2(header->sectionSize(column) >= view->sizeHintForColumn(column),
                 qPrintable(QStringLiteral("column %1: %2 of %3")
                                .arg(column)
                                .arg(header->sectionSize(column))
                                .arg(view->sizeHintForColumn(column))));
    QVERIFY(header->sectionSize(0) > 0);
    // Ends the picker so that the waiting coroutine finishes before the fixture is torn down.
    picker->reject();
    QVERIFY(waitUntil([&] { return picked->done; }));
}

void FilePickerTest::pickerIsPartOfTheWindow() {
    Fixture fx;
    const auto picked = fx.open();
    QFileDialog *picker = fx.picker();
    QVERIFY(picker);
    // Three levels: the root page, the asking page and the picker.
    QCOMPARE(fx.nav()->depth(), 3);
    QVERIFY(!picker->isWindow());
    QVERIFY(!fx.otherWindowShown());

    // Use of the picker is use of the program.
    QSignalSpy activity(fx.root.get(), &RootWindow::pointerActivity);
    auto *name = picker->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name && name->isVisible());
    QTest::mouseClick(name, Qt::LeftButton);
    // The click lands on a field deep in the picker, yet the main window has to report it as
    // activity.
    QVERIFY(activity.size() >= 1);

    // A name that names no file keeps the picker open, without a message box of its own.
    name->setText(QStringLiteral("нет такого.ogg"));
    // accept() is protected in QFileDialog and public in QDialog. The cast gets past the access
    // check, and the virtual call still runs the file dialog's version.
    static_cast<QDialog *>(picker)->accept();
    settle();
    QVERIFY(!picked->done);
    QVERIFY(!fx.otherWindowShown());

    name->setText(QFileInfo(fx.file).fileName());
    static_cast<QDialog *>(picker)->accept();
    QVERIFY(waitUntil([&] { return picked->done; }));
    // Just the bare name was typed; the result is the full path in the picker's folder.
    QCOMPARE(picked->file, std::optional<QString>(fx.file));
    QCOMPARE(fx.nav()->depth(), 2);
}

void FilePickerTest::everyOtherEndResumesWithNoChoice_data() {
    QTest::addColumn<QString>("end");
    // 2 means that the asking page is still there, 1 that it went together with the picker.
    QTest::addColumn<int>("depthAfter");
    QTest::newRow("cancelled") << "cancel" << 2;
    QTest::newRow("click outside") << "outside" << 2;
    QTest::newRow("inactivity or exit lock") << "lock" << 1;
    QTest::newRow("picker destroyed") << "destroy" << 2;
    QTest::newRow("asking page closed") << "page" << 1;
}

void FilePickerTest::everyOtherEndResumesWithNoChoice() {
    QFETCH(QString, end);
    QFETCH(int, depthAfter);
    Fixture fx;
    const auto picked = fx.open();
    // A guarded pointer, because the picker is deleted in the course of the test and the last
    // checks ask whether it is gone.
    QPointer<QFileDialog> picker = fx.picker();
    QVERIFY(picker);
    // With a file already selected, an empty result shows that a mere selection does not count as
    // a choice.
    picker->selectFile(fx.file); // chosen, but not confirmed

    if (end == "cancel")
        picker->reject();
    else if (end == "outside")
        QTest::mouseClick(fx.nav()->routeWidgetAt(2), Qt::LeftButton, {}, QPoint(4, 4));
    else if (end == "lock")
        fx.lock.lock();
    else if (end == "destroy")
        delete picker.data();
    else
        fx.nav()->close(fx.page);
    settle(); // what was closed is deleted

    QVERIFY(waitUntil([&] { return picked->done; }));
    // The coroutine must resume in each case, even when the picker or its page was destroyed; one
    // left waiting would fail the check above.
    QCOMPARE(picked->file, std::nullopt);
    settle();
    QCOMPARE(fx.nav()->depth(), depthAfter);
    QVERIFY(!picker);
    if (end == "lock")
        QVERIFY(fx.root->pinScreen());
}

void FilePickerTest::severalFiles() {
    Fixture fx;
    const QString second = fx.dir.filePath(QStringLiteral("второй.ogg"));
    QFile f(second);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    struct Chosen {
        bool done = false;
        QStringList files;
    };
    // Shared with the coroutine, which may outlive a failed check.
    auto chosen = std::make_shared<Chosen>();
    // The lambda captures nothing on purpose: its closure is gone after this statement, while the
    // parameters are copied into the coroutine frame and live on.
    [](const QWidget *from, QFileDialog *picker, std::shared_ptr<Chosen> out) -> QCoro::Task<> {
        auto picking = pickFiles(from, picker);
        out->files = co_await picking;
        out->done = true;
    }(fx.page, makeFilePicker(QStringLiteral("Выбор файлов"), fx.dir.path(), QStringLiteral("Все файлы (*)")), chosen);
    settle();
    QFileDialog *picker = fx.picker();
    QVERIFY(picker);
    auto *name = picker->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    // Several names are typed in quotes with spaces between them, the form QFileDialog itself
    // reads.
    name->setText(QStringLiteral("\"второй.ogg\" \"звонок.ogg\""));
    static_cast<QDialog *>(picker)->accept();
    QVERIFY(waitUntil([&] { return chosen->done; }));
    // Full paths come back in the order typed, not sorted.
    QCOMPARE(chosen->files, QStringList({second, fx.file}));
    // The page's own push completes, so nothing of it outlives the test.
    fx.nav()->close(fx.page);
    settle();
}

QTEST_MAIN(FilePickerTest)
#include "tst_filepicker.moc"
