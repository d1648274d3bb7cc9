// Naming the client of an express session: the list and its filter, the attach with the session
// page that follows, a new client through the editor, and the express start that leads there.

#include "sessionsfixture.h"

#include "clients/ui/clienteditordialog.h"
#include "clients/ui/clientsparts.h"
#include "core/delay.h"
#include "core/filesystem.h"
#include "database/clientrepository.h"
#include "photos/camerabackend.h"
#include "photos/ui/cameracapturescreen.h"
#include "photos/ui/photosparts.h"
#include "recordingdelay.h"
#include "sessions/ui/identifyclientdialog.h"
#include "sessions/ui/sessionwidgets.h"
#include "ui/memorycamera.h"

#include "app/ui/formfields.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace tz;
using namespace tz::sessions;

namespace {

// Seeds an express session and four clients, each there for a reason: one plain, one with a
// finished status, one with two blanks inside the name and one marked deleted, which must stay out
// of the list.
struct IdentifyFixture : test::SessionsFixture {
    IdentifyFixture() {
        express = test::await(sessions().createExpressSession());
        anna = repo.client(QStringLiteral("Анна Петрова"));
        boris = repo.client(QStringLiteral("Борис Анин"), QStringLiteral("COMPLETED"));
        repo.client(QStringLiteral("Вера  Смирнова"));
        const qint64 gone = repo.client(QStringLiteral("Анна Удалённая"));
        repo.sql(QStringLiteral("UPDATE clients SET is_deleted = 1 WHERE id = %1").arg(gone));
    }
    // Opens the dialog through the shell hook and waits twice: first for the route to be on top,
    // then for its clients to be loaded. It sets the dialog member that names() and searchField()
    // read, so call it before them; a second call points the member at the new dialog.
    IdentifyClientDialog *open() {
        registry.entries<app::ShellHooks>().openIdentifyClient(nav(), express);
        dialog = waitForTop<IdentifyClientDialog>();
        test::waitUntil([this] { return dialog && !dialog->isLoading(); });
        test::settle();
        return dialog;
    }
    // Reads the filtered data and not the widgets, so the tests check clientRows() separately to
    // see that the display follows.
    QStringList names() const {
        QStringList out;
        for (const auto &c : dialog->filteredClients())
            out << c.fullName;
        return out;
    }
    QLineEdit *searchField() const { return tz::test::child<QLineEdit>(dialog, QStringLiteral("clientSearch")); }
    qint64 express = 0, anna = 0, boris = 0;
    IdentifyClientDialog *dialog = nullptr;
};

} // namespace

// Every test builds its own fixture, so rows, routes and message bars do not carry over from one
// to the next.
class TestIdentifyClient : public QObject {
    Q_OBJECT
private slots:
    void listAndFilter();
    void attachOpensTheSessionPage();
    void newClientThroughTheEditor();
    void laterAndFailedAttach();
    void sessionPageBannerOpensIt();
    void noBannerOnAProfessionalEvent();
    void expressStartEndToEnd();
};

void TestIdentifyClient::listAndFilter() {
    IdentifyFixture f;
    f.open();
    // Live, non-system clients by name; the finished one says so.
    QCOMPARE(f.names(), QStringList({"Анна Петрова", "Борис Анин", "Вера  Смирнова"}));
    QCOMPARE(f.dialog->clientRows().size(), 3);
    bool finished = false;
    // Row 1 is "Борис Анин", the client seeded as COMPLETED; the status may stand in whichever of
    // its labels.
    for (auto *l : f.dialog->clientRows()[1]->findChildren<QLabel *>())
        finished |= l->text() == QStringLiteral("Завершено");
    QVERIFY(finished);

    // Case is ignored and the match may start inside the name: "АН" finds "Анна Петрова" at its
    // beginning and "Борис Анин" at the surname.
    f.searchField()->setText(QStringLiteral("АН"));
    QCOMPARE(f.names(), QStringList({"Анна Петрова", "Борис Анин"}));
    // Not trimmed: a trailing blank matches only where the name has one.
    f.searchField()->setText(QStringLiteral("вера "));
    // This name has blanks after "Вера", so the typed blank has something to match.
    QCOMPARE(f.names(), QStringList({"Вера  Смирнова"}));
    // "Петрова" ends its name, so the same trailing blank leaves no match and no rows.
    f.searchField()->setText(QStringLiteral("петрова "));
    QVERIFY(f.names().isEmpty());
    QCOMPARE(f.dialog->clientRows().size(), 0);
    f.searchField()->clear();
    QCOMPARE(f.names().size(), 3);
}

void TestIdentifyClient::attachOpensTheSessionPage() {
    IdentifyFixture f;
    f.open();
    f.searchField()->setText(QStringLiteral("борис"));
    // The filter has left one row, so index 0 is Борис; a client with a finished status can still
    // be chosen.
    QTest::mouseClick(f.dialog->clientRows()[0], Qt::LeftButton);
    auto *page = f.waitForTop<SessionWorkspaceScreen>();
    QVERIFY(page);
    QCOMPARE(f.nav()->depth(), 2); // the dialog closed below the new page
    QCOMPARE(page->session().clientId, f.boris);
    // The attach must also drop the placeholder text from the notes, not only change the client.
    QVERIFY(!page->session().therapyNotes.value_or(QString()).contains(QStringLiteral("Экспресс-сеанс")));
    QVERIFY(test::waitUntil([&] { return test::clientNameLabel(page)->text() == QStringLiteral("Борис Анин"); }));
    // Read back from the database, so the result does not rest on the page's own copy of the
    // session.
    const auto row = f.repo.row<db::Session>(f.express);
    QCOMPARE(row.clientId, f.boris);
    QCOMPARE(row.status, QStringLiteral("COMPLETED"));
}

void TestIdentifyClient::newClientThroughTheEditor() {
    IdentifyFixture f;
    clients::installClientsParts(f.registry, f.repo.clock()); // the editor comes from the clients part
    f.open();
    f.searchField()->setText(QStringLiteral("ан"));
    // Cancelled editor: the dialog stays with its list and search text.
    QTest::mouseClick(test::findButton(f.dialog, QStringLiteral("Новый клиент")), Qt::LeftButton);
    auto *editor = f.waitForTop<clients::ClientEditorDialog>();
    QVERIFY(editor);
    QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
    // Comparing pointers shows that the very same dialog is back on top, not a rebuilt one that
    // happens to look alike.
    QVERIFY(test::waitUntil([&] { return f.top<IdentifyClientDialog>() == f.dialog; }));
    QCOMPARE(f.searchField()->text(), QStringLiteral("ан"));
    // "ан" still lets through two names, Анна Петрова and Борис Анин.
    QCOMPARE(f.names().size(), 2);
    // Saved: the session goes to the new client and its page opens.
    QTest::mouseClick(test::findButton(f.dialog, QStringLiteral("Новый клиент")), Qt::LeftButton);
    // The cancelled editor is finished with, so the pointer is fetched anew for the second one.
    editor = f.waitForTop<clients::ClientEditorDialog>();
    editor->fields()[0]->setText(QStringLiteral("Галина Новая"));
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    auto *page = f.waitForTop<SessionWorkspaceScreen>();
    QVERIFY(page);
    // The client is looked up by the id the session now carries, so one check covers both the
    // creation and the attach.
    const auto client = f.repo.row<db::Client>(page->session().clientId);
    QCOMPARE(client.fullName, QStringLiteral("Галина Новая"));
    // Depth 2 is the first page and the session page: the editor and the dialog have both left the
    // stack.
    QCOMPARE(f.nav()->depth(), 2);
}

void TestIdentifyClient::laterAndFailedAttach() {
    IdentifyFixture f;
    // Kept from before the dialog opens: the whole row must be equal after "Позже", and its client
    // must still be there after the failed write.
    const auto before = f.repo.row<db::Session>(f.express);
    f.open();
    QTest::mouseClick(test::findButton(f.dialog, QStringLiteral("Позже")), Qt::LeftButton);
    QVERIFY(test::waitUntil([&] { return f.nav()->depth() == 1; }));
    QCOMPARE(f.repo.row<db::Session>(f.express), before);

    // A failing write: caught, a red bar, the dialog stays and the session keeps its client.
    f.open();
    // The trigger aborts every UPDATE on sessions but does not touch reading. The fixture has
    // already written its rows by now, so only the attach runs into it.
    f.repo.sql(QStringLiteral("CREATE TRIGGER no_session_writes BEFORE UPDATE ON sessions BEGIN "
                              "SELECT RAISE(ABORT, 'запись запрещена'); END;"));
    QTest::mouseClick(f.dialog->clientRows()[0], Qt::LeftButton);
    // The attach runs asynchronously, so the bar is waited for before its text and colour are
    // read.
    QVERIFY(test::waitUntil([&] { return f.lastBar().has_value(); }));
    // Only the prefix is compared, because the error's own text follows it.
    QVERIFY(f.lastText().startsWith(QStringLiteral("Не удалось привязать сеанс: ")));
    QCOMPARE(f.lastBar()->color, app::BarColors::error);
    QCOMPARE(f.top<IdentifyClientDialog>(), f.dialog);
    QCOMPARE(f.repo.row<db::Session>(f.express).clientId, before.clientId);
}

void TestIdentifyClient::sessionPageBannerOpensIt() {
    // The dialog works on the page's row, which follows the stored one; the attach then opens a
    // page for the fresh row and closes the old one, whose placeholder notes are stale.
    IdentifyFixture f;
    auto *page = f.push(new SessionWorkspaceScreen(f.services(), f.repo.row<db::Session>(f.express)));
    // Becomes null once the old page is destroyed. After the attach the raw pointer serves only
    // for comparing addresses.
    QPointer<SessionWorkspaceScreen> old(page);
    QVERIFY(test::waitUntil([&] { return test::identificationBanner(page)->isVisible(); }));
    // Changes the row behind the page's back; the wait makes sure the page has taken in 900 before
    // the dialog is opened from it.
    f.repo.sql(QStringLiteral("UPDATE sessions SET session_cost = 900 WHERE id = %1").arg(f.express));
    QVERIFY(test::waitUntil([&] { return page->session().sessionCost == 900; }));
    QTest::mouseClick(test::findButton(page, QStringLiteral("УКАЗАТЬ КЛИЕНТА")), Qt::LeftButton);
    auto *dialog = f.waitForTop<IdentifyClientDialog>();
    QVERIFY(dialog);
    // Whole rows are compared, so the dialog must have been given the updated session, cost
    // included.
    QCOMPARE(dialog->session(), page->session());
    QVERIFY(test::waitUntil([&] { return !dialog->isLoading(); }));
    test::settle();
    QTest::mouseClick(dialog->clientRows()[0], Qt::LeftButton);
    // Old and new page are of the same type, so waitForTop() could accept the old one if it came
    // to the top; the address tells them apart.
    QVERIFY(test::waitUntil([&] { return f.top<SessionWorkspaceScreen>() && f.top<SessionWorkspaceScreen>() != page; }));
    auto *fresh = f.top<SessionWorkspaceScreen>();
    QCOMPARE(fresh->session().clientId, f.anna);
    // The cost changed in the database survives the attach, so no older copy of the row was
    // written over it.
    QCOMPARE(fresh->session().sessionCost, 900);
    // The old page must be really destroyed, not just covered, before notes are saved through the
    // new one.
    QVERIFY(test::waitUntil([&] { return !old; }));
    QCOMPARE(f.nav()->depth(), 2);

    // The new page's notes are the ones that stay.
    test::notesField(fresh)->setPlainText(QStringLiteral("Пришла с мамой"));
    QTest::mouseClick(test::saveNotesButton(fresh), Qt::LeftButton);
    QVERIFY(test::waitUntil([&] { return f.lastText() == QStringLiteral("Примечания сохранены"); }));
    QCOMPARE(f.repo.row<db::Session>(f.express).therapyNotes, std::optional<QString>("Пришла с мамой"));
}

void TestIdentifyClient::noBannerOnAProfessionalEvent() {
    // A supervision belongs to the system-event client but has no client to name.
    IdentifyFixture f;
    // The id is kept so that the end of the test can show the event still belongs to the system
    // client.
    const qint64 system = test::await(db::ClientRepository(f.repo.db).ensureSystemEventClient());
    const qint64 id = f.repo.session(system, {.status = "PLANNED", .eventType = "SUPERVISION"});
    // For such an event the page shows the title where a client's name would be.
    f.repo.sql(QStringLiteral("UPDATE sessions SET title = 'Интервизия' WHERE id = %1").arg(id));
    auto *page = f.push(new SessionWorkspaceScreen(f.services(), f.repo.row<db::Session>(id)));
    QVERIFY(test::waitUntil([&] { return test::clientNameLabel(page)->text() == QStringLiteral("Интервизия"); }));
    // Checked only after the title has appeared, so the page has filled itself in and a hidden
    // banner is not just one that came too early to see.
    QVERIFY(!test::identificationBanner(page)->isVisible());
    QVERIFY(!test::findButton(page, QStringLiteral("УКАЗАТЬ КЛИЕНТА")));
    // Nor is it attached to a client when the dialog is opened for it all the same.
    f.registry.entries<app::ShellHooks>().openIdentifyClient(f.nav(), id);
    auto *dialog = f.waitForTop<IdentifyClientDialog>();
    QVERIFY(test::waitUntil([&] { return !dialog->isLoading(); }));
    test::settle();
    QTest::mouseClick(dialog->clientRows()[0], Qt::LeftButton);
    QVERIFY(test::waitUntil([&] { return f.lastBar().has_value(); }));
    // The refusal comes out under the same prefix as a failed write, followed by its reason.
    QCOMPARE(f.lastText(), QStringLiteral("Не удалось привязать сеанс: Клиента можно указать только для неопознанного сеанса"));
    QCOMPARE(f.repo.row<db::Session>(id).clientId, system);
}

void TestIdentifyClient::expressStartEndToEnd() {
    IdentifyFixture f;
    // Seven minutes past the hour, so that the rounding shows: 10:07 must give a start of 10:00
    // and, with 50 minutes, an end of 10:50.
    f.repo.setNow(QStringLiteral("2024-05-15T10:07:00.000"));
    auto camera = std::make_shared<test::MemoryCameraPlatform>();
    // The camera and the delay are test doubles and no post-processing is done, but the file
    // system is the real one.
    const photos::CameraEnvironment environment{camera, std::make_shared<photos::NoPostProcessing>(), realFileSystem(),
                                                std::make_shared<test::RecordingDelay>()};
    photos::installPhotoParts(f.registry);
    // The provider captures the database handle and the environment by value, so it does not refer
    // to this function's locals when it is called later.
    f.registry.provide<photos::PhotoServices>([db = f.repo.db, environment](app::ServiceRegistry &) {
        auto s = std::make_shared<photos::PhotoServices>();
        s->sessions = app::Provided<db::SessionRepository>::of(db::SessionRepository(db));
        s->profiles = app::Provided<db::ProfileRepository>::of(db::ProfileRepository(db));
        s->camera = [environment] { return environment; };
        return s;
    });
    f.registry.entries<app::ShellHooks>().startExpressSession(f.nav()->firstPage());
    photos::CameraCaptureScreen *screen = nullptr;
    // The capture screen comes up before its camera is ready; the shutter is pressed only once the
    // Starting phase is over.
    QVERIFY(test::waitUntil([&] {
        screen = f.top<photos::CameraCaptureScreen>();
        return screen && screen->phase() != photos::CameraCaptureScreen::Phase::Starting;
    }));
    QTest::mouseClick(screen->shutterButton(), Qt::LeftButton);
    auto *page = f.waitForTop<SessionWorkspaceScreen>();
    QVERIFY(page);
    // The fixture already holds an express session, so a different id shows that this start made
    // its own.
    QVERIFY(page->session().id != f.express);
    QCOMPARE(page->session().startTime, std::optional<QString>("10:00"));
    QCOMPARE(page->session().endTime, std::optional<QString>("10:50"));
    QCOMPARE(page->selectedStatus(), QStringLiteral("COMPLETED"));
    QCOMPARE(page->selectedDuration(), 50);
    QVERIFY(test::waitUntil([&] { return test::identificationBanner(page)->isVisible(); }));
    const auto images = test::await(f.sessions().getSessionImages(page->session().id));
    QCOMPARE(images.size(), 1);
    // The stored path is relative and starts with the media folder, not with an absolute location.
    QVERIFY(images[0].filePath.startsWith(QStringLiteral("media/express_")));
    QCOMPARE(images[0].aiTags, std::nullopt);
}

QTEST_MAIN(TestIdentifyClient)
#include "tst_identifyclient.moc"
