// The client card on a real database: the followed row with its fallback, the editor, the
// actions, the tabs, and the feed with status, contacts, counts, booking and history.

#include "cardfixture.h"
#include "taskwait.h"

#include "app/ui/formfields.h"
#include "app/ui/messagebar.h"
#include "app/ui/shellhooks.h"
#include "clients/ui/clienteditordialog.h"
#include "clients/ui/clientsparts.h"
#include "clients/ui/clientsscreen.h"
#include "clients/ui/clienttiles.h"
#include "photos/ui/clientanalyticstab.h"
#include "photos/ui/photoservices.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>

using namespace tz;
using namespace tz::clients;
using namespace tz::test;

namespace {

// Holds the arguments of one openBooking call, so that they can be compared after the events have
// run.
struct Booked {
    QString date;
    QString time;
    QString eventType;
    std::optional<qint64> clientId;
};

} // namespace

class ClientCardTest : public QObject {
    Q_OBJECT
private slots:
    // The title follows the stored row, also once it is archived elsewhere: then the card says
    // so, shows no status "В процессе работы" and writes nothing, until the client is restored.
    void titleFollowsRowAndArchive() {
        CardFixture f;
        const qint64 id = f.repo.client(QStringLiteral("Анна Петрова"));
        f.open(id);
        QCOMPARE(f.text(QStringLiteral("cardTitle")), QStringLiteral("Анна Петрова"));
        // A client stored without a birth date gets the fallback for both the group and the age.
        QCOMPARE(f.text(QStringLiteral("cardAge")), QStringLiteral("Не определена • Возраст не указан"));

        // This second repository shares the database but not the card, so the card can learn of
        // its writes only by following the stored row.
        db::ClientRepository clients(f.repo.db);
        await(clients.updateClientFields(
            id, {.fullName = QStringLiteral("Анна Сидорова"), .dateOfBirth = QStringLiteral("10.03.1990")}));
        QVERIFY(waitUntil([&] { return f.text(QStringLiteral("cardTitle")) == QStringLiteral("Анна Сидорова"); }));
        // The age is counted by the fixture's clock, not by the real date: for a birth on
        // 10.03.1990, 34 holds from 10.03.2024 to 09.03.2025.
        QCOMPARE(f.text(QStringLiteral("cardAge")), QStringLiteral("Взрослые • 34 года"));

        // A part built again shows once the events after its delivery have run.
        QVERIFY(waitUntil([&] { return f.shownPart(QStringLiteral("statusInProgress")) != nullptr; }));
        // The notice is part of the card from the start and merely hidden, so its visibility is
        // checked and not its existence.
        QVERIFY(!f.part(QStringLiteral("clientGone"))->isVisibleTo(f.card));
        await(clients.archiveClient(id, QStringLiteral("Анна Сидорова"), QStringLiteral("переезд")));
        QVERIFY(waitUntil([&] { return f.shownPart(QStringLiteral("statusArchived")) != nullptr; }));
        // shownPart() is needed here, since the replaced status may still exist as a hidden child.
        QVERIFY(!f.shownPart(QStringLiteral("statusInProgress")));
        QCOMPARE(f.shownPart<QLabel>(QStringLiteral("statusText"))->text(), QStringLiteral("В архиве"));
        QVERIFY(!f.shownPart(QStringLiteral("statusButton")));
        QCOMPARE(f.text(QStringLiteral("cardTitle")), QStringLiteral("Анна Сидорова"));
        QVERIFY(f.part(QStringLiteral("clientGone"))->isVisibleTo(f.card));
        QCOMPARE(f.text(QStringLiteral("clientGoneText")),
                 QStringLiteral("Клиент перенесен в архив. Карточка больше не сохраняет изменений; вернуть клиента "
                                "можно в архиве клиентов."));
        // The actions stay on the card but are disabled, which lets the same widgets come back to
        // life after the restore.
        QVERIFY(!f.part(QStringLiteral("cardEdit"))->isEnabled());
        QVERIFY(!f.part(QStringLiteral("cardDelete"))->isEnabled());
        QVERIFY(!f.part(QStringLiteral("newSessionCard"))->isEnabled());
        // The whole row is kept, so the comparison after the two attempts catches a change in any
        // field.
        const db::Client archived = f.repo.row<db::Client>(id);
        // Both actions are called directly, past the disabled buttons, so this tests that the
        // actions themselves refuse to work on an archived client.
        tz::test::runTask(f.feed()->toggleTherapyStatus());
        f.card->openEditor();
        settle();
        // The card still being on top proves that no editor was opened.
        QCOMPARE(f.nav()->topContent(), f.card.data());
        QCOMPARE(f.repo.row<db::Client>(id), archived);

        await(clients.restoreClient(id));
        // The same open card must recover by itself; it is neither closed nor pushed again.
        QVERIFY(waitUntil([&] { return f.shownPart(QStringLiteral("statusInProgress")) != nullptr; }));
        QVERIFY(f.part(QStringLiteral("cardEdit"))->isEnabled());
        QVERIFY(!f.part(QStringLiteral("clientGone"))->isVisibleTo(f.card));
    }

    void editorSaveRenamesTitle() {
        CardFixture f;
        const qint64 id = f.repo.client(QStringLiteral("Анна"));
        f.open(id);
        f.part<QToolButton>(QStringLiteral("cardEdit"))->click();
        settle();
        auto *editor = qobject_cast<ClientEditorDialog *>(f.nav()->topContent());
        QVERIFY(editor);
        // The test relies on the name being the first of the editor's fields.
        QCOMPARE(editor->fields().first()->text(), QStringLiteral("Анна"));
        // The spaces around the name must be gone in the title, while the one inside it stays.
        editor->fields().first()->setText(QStringLiteral("  Анна Ли "));
        editor->saveButton()->click();
        QVERIFY(waitUntil([&] { return f.text(QStringLiteral("cardTitle")) == QStringLiteral("Анна Ли"); }));
        // The editor closes once its write is done; the title may change first.
        QVERIFY(waitUntil([&] { return f.nav()->topContent() == f.card.data(); }));
    }

    // The tile asks the shell's entry, which reads the client and pushes its card.
    void tileOpensCardThroughShell() {
        CardFixture f;
        // This fills the shell's entry that the tile calls. The test never uses open(), so the
        // fixture's card pointer stays null and its part lookups cannot be used; widgets are found
        // through the screen instead.
        clients::installClientsParts(f.registry, f.repo.clock());
        const qint64 id = f.repo.client(QStringLiteral("Борис"));
        auto *tab = f.push(new ClientsScreen(app::Repositories::fromRegistry(f.registry),
                                             app::Hooks<app::ShellHooks>::fromRegistry(f.registry), f.repo.clock()));
        auto *tiles = tab->findChild<ClientTileList *>(QStringLiteral("clientTiles"));
        // A row must exist and be laid out before rowRect(0) gives a place to click.
        QVERIFY(waitUntil([&] { return tiles->rowCount() > 0; }));
        settle();
        QTest::mouseClick(tiles, Qt::LeftButton, {}, tiles->rowRect(0).center());
        settle();
        QVERIFY(waitUntil([&] { return qobject_cast<ClientCardScreen *>(f.nav()->topContent()) != nullptr; }));
        auto *card = qobject_cast<ClientCardScreen *>(f.nav()->topContent());
        QCOMPARE(card->currentClient().id, id);

        // A client deleted meanwhile has no card to open.
        f.repo.sql(QStringLiteral("UPDATE clients SET is_deleted = 1 WHERE id = %1").arg(id));
        // The row was deleted by plain SQL while the client's card was open. The entry reads the
        // client again, so it reports the failure and leaves the present card on top instead of
        // pushing a second one.
        f.registry.entries<app::ShellHooks>().openClientCard(card, id);
        QVERIFY(waitUntil([&] { return f.lastBar().has_value(); }));
        QCOMPARE(f.lastBar()->text, QStringLiteral("Клиент не найден"));
        QCOMPARE(f.nav()->topContent(), card);
        f.registry.entries<app::ShellHooks>() = {};
    }

    void supervisionOpensForCurrentClient() {
        CardFixture f;
        const qint64 id = f.repo.client(QStringLiteral("Вера"));
        f.open(id);
        f.part<QToolButton>(QStringLiteral("cardSupervision"))->click();
        settle();
        // With no supervision entry registered, the button must answer with a message and not stay
        // silent.
        QCOMPARE(f.lastBar()->text, app::notAvailableText());

        // Each call is kept as the client's id and the size of the id set passed with it.
        QList<std::pair<qint64, int>> opened;
        f.registry.entries<photos::PhotoViewHooks>().openSupervision =
            [&](QWidget *, const db::Client &c, const QSet<qint64> &ids) { opened.append({c.id, int(ids.size())}); };
        f.part<QToolButton>(QStringLiteral("cardSupervision"))->click();
        f.part<QToolButton>(QStringLiteral("supervisionButton"))->click();
        // The button in the card's header and the one in the feed lead to the same entry, each
        // with this client and an empty set of ids.
        QCOMPARE(opened, (QList<std::pair<qint64, int>>{{id, 0}, {id, 0}}));
        // The entry holds a reference to the local list, which is destroyed before the fixture.
        // The fixture's destructor still runs events, so the entry is cleared first.
        f.registry.entries<photos::PhotoViewHooks>() = {};
    }

    // Switching to the analytics and back keeps the feed as it was, scroll position included.
    void tabsKeepTheirState() {
        CardFixture f;
        const qint64 id = f.repo.client(QStringLiteral("Анна"));
        // Adding 10 keeps the day at two digits, from 2024-04-10 to 2024-04-21; twelve rows make
        // the feed taller than its view.
        for (int i = 0; i < 12; ++i)
            f.repo.session(id, {.date = QStringLiteral("2024-04-%1").arg(i + 10)});
        f.open(id);
        QScrollBar *bar = f.part<QScrollArea>(QStringLiteral("feedScroll"))->verticalScrollBar();
        // setValue() clamps to the maximum, so with a shorter range the position would never reach
        // 200 and the last check would fail.
        QVERIFY(waitUntil([&] { return bar->maximum() > 200; }));
        bar->setValue(200);
        // The analytics are built on the first switch to their tab, so the lookup must find
        // nothing yet.
        QVERIFY(!f.part(QStringLiteral("cardAnalytics")));
        f.part<QTabBar>(QStringLiteral("cardTabs"))->setCurrentIndex(1);
        settle();
        QVERIFY(f.part(QStringLiteral("cardAnalytics")));
        QVERIFY(f.part(QStringLiteral("cardAnalytics"))->isVisible());
        QVERIFY(!f.feed()->isVisible());
        f.part<QTabBar>(QStringLiteral("cardTabs"))->setCurrentIndex(0);
        settle();
        QVERIFY(f.feed()->isVisible());
        // The scroll bar pointer was taken before the switches, so the feed has to stay the same
        // widget all along, not be rebuilt with its position restored.
        QCOMPARE(bar->value(), 200);
    }

    void emptyFeed() {
        CardFixture f;
        const qint64 id = f.repo.client(QStringLiteral("Анна"));
        f.setBirthAndContacts(id, QStringLiteral("notes = '', primary_request = ''"));
        f.open(id);
        QCOMPARE(f.text(QStringLiteral("sessionCount")), QStringLiteral("0"));
        QCOMPARE(f.text(QStringLiteral("completedCount")), QStringLiteral("Завершено: 0"));
        QCOMPARE(f.text(QStringLiteral("noSessions")), QStringLiteral("Сеансов еще нет"));
        // count() includes hidden widgets, so 0 means that the card was never built, not that it
        // is out of sight.
        QCOMPARE(f.count(QStringLiteral("notesCard")), 0);
        QCOMPARE(f.count(QStringLiteral("requestCard")), 0);
        // The middle line is the birth date, which adds the age words in brackets.
        QCOMPARE(f.rowTexts(QStringLiteral("lineText")),
                 (QStringList{"Не указан", "Не указана (Возраст не указан)", "Не указан"}));
        QCOMPARE(f.text(QStringLiteral("ageBadge")), QStringLiteral("Не определена"));
        // Absent contacts are no links.
        f.tap(f.part(QStringLiteral("phoneLine")));
        QVERIFY(f.launcher->opened.isEmpty());
    }

    // Cancelled and deleted sessions are not listed; rows run oldest first.
    void countsAndHistory() {
        CardFixture f;
        const qint64 id = f.repo.client(QStringLiteral("Анна"));
        f.setBirthAndContacts(id, QStringLiteral("notes = 'Любит синий цвет', primary_request = 'Тревога', "
                                                 "first_contact_date = '01.02.2024', date_of_birth = '10.03.2015'"));
        // The sessions are stored out of date order: this one is written first but must be listed
        // fourth, so the order cannot come from the ids.
        const qint64 late = f.repo.session(id, {.date = QStringLiteral("2024-05-20"), .status = QStringLiteral("PLANNED")});
        f.repo.session(id, {.date = QStringLiteral("2024-05-01T09:00:00.000"), .notes = QStringLiteral("Первая встреча")});
        f.repo.session(id, {.date = QStringLiteral("2024-05-08"), .notes = QString(QLatin1String(""))});
        f.repo.session(id, {.date = QStringLiteral("2024-05-10")});
        f.repo.session(id, {.date = QStringLiteral("2024-05-21"), .status = QStringLiteral("PLANNED")});
        f.repo.session(id, {.date = QStringLiteral("2024-05-22"), .status = QStringLiteral("CANCELED")});
        const qint64 gone = f.repo.session(id, {.date = QStringLiteral("2024-05-23")});
        f.repo.sql(QStringLiteral("UPDATE sessions SET is_deleted = 1 WHERE id = %1").arg(gone));
        f.open(id);
        // Seven sessions are stored; without the cancelled one and the deleted one, five remain.
        // The three completed ones are 1, 8 and 10 May, which take the fixture's default status.
        QCOMPARE(f.text(QStringLiteral("sessionCount")), QStringLiteral("5"));
        QCOMPARE(f.text(QStringLiteral("completedCount")), QStringLiteral("Завершено: 3"));
        // The first row was stored with a time of day, but its title shows the date alone.
        QCOMPARE(f.rowTexts(QStringLiteral("rowTitle")),
                 (QStringList{"Сеанс от 2024-05-01", "Сеанс от 2024-05-08", "Сеанс от 2024-05-10", "Сеанс от 2024-05-20",
                              "Сеанс от 2024-05-21"}));
        // The fallback text is only for sessions stored without notes; the second row was given a
        // note value, so it does not get it.
        QCOMPARE(f.rowTexts(QStringLiteral("rowSubtitle")),
                 (QStringList{"Первая встреча", "", "Нет примечаний", "Нет примечаний", "Нет примечаний"}));
        QCOMPARE(f.rowTexts(QStringLiteral("rowStatus")), (QStringList{"Завершен", "Завершен", "Завершен", "План", "План"}));
        QCOMPARE(f.count(QStringLiteral("notesCard")), 1);
        QCOMPARE(f.text(QStringLiteral("firstContact")), QStringLiteral("01.02.2024"));
        QCOMPARE(f.text(QStringLiteral("ageBadge")), QStringLiteral("Дети"));
        // The birthday in March has passed by the fixture's clock in 2024, hence 2024 - 2015 = 9.
        QCOMPARE(f.rowTexts(QStringLiteral("lineText")).at(1), QStringLiteral("10.03.2015 (9 лет)"));

        // A row opens the session page through the shell.
        QList<qint64> openedSessions;
        f.registry.entries<app::ShellHooks>().openSessionWorkspace = [&](QWidget *, qint64 s) { openedSessions << s; };
        // Index 3 is the fourth row, 20 May, so the id handed to the shell must be that of the
        // session stored first.
        f.tap(f.card->findChildren<QWidget *>(QStringLiteral("sessionRow")).at(3));
        QCOMPARE(openedSessions, QList<qint64>{late});
        // As the lambda refers to the local list, it must not outlive this test.
        f.registry.entries<app::ShellHooks>() = {};
        f.shoot(QStringLiteral("client-card-feed"));

        // A new booking reaches the history through the watched query.
        f.repo.session(id, {.date = QStringLiteral("2024-05-30"), .status = QStringLiteral("PLANNED")});
        // The card is not reopened; the count has to go from 5 to 6 in place.
        QVERIFY(waitUntil([&] { return f.text(QStringLiteral("sessionCount")) == QStringLiteral("6"); }));
    }

    void statusToggle() {
        CardFixture f;
        const qint64 id = f.repo.client(QStringLiteral("Анна"));
        f.open(id);
        QCOMPARE(f.count(QStringLiteral("statusInProgress")), 1);
        QCOMPARE(f.shownPart<QPushButton>(QStringLiteral("statusButton"))->text(), QStringLiteral("Завершить"));
        f.shownPart<QPushButton>(QStringLiteral("statusButton"))->click();
        // The new status and the message arrive independently, so each gets its own wait before
        // anything else is read.
        QVERIFY(waitUntil([&] { return f.count(QStringLiteral("statusFinished")) == 1; }));
        QVERIFY(waitUntil([&] { return f.lastBar().has_value(); }));
        // This lets the replaced status part settle, so that the button found next is the new one
        // with the opposite action.
        settle();
        QCOMPARE(f.repo.row<db::Client>(id).therapyStatus, QStringLiteral("COMPLETED"));
        QCOMPARE(f.lastBar()->text, QStringLiteral("Терапия успешно завершена"));
        QCOMPARE(f.lastBar()->durationMs, 2000);
        QCOMPARE(f.shownPart<QPushButton>(QStringLiteral("statusButton"))->text(), QStringLiteral("Возобновить"));

        f.shownPart<QPushButton>(QStringLiteral("statusButton"))->click();
        QVERIFY(waitUntil([&] { return f.count(QStringLiteral("statusInProgress")) == 1; }));
        // A bar from the first toggle is already recorded, so waiting for just any bar would pass
        // at once; the text tells the two apart.
        QVERIFY(waitUntil([&] { return f.lastBar()->text == QStringLiteral("Терапия возобновлена"); }));
        QCOMPARE(f.repo.row<db::Client>(id).therapyStatus, QStringLiteral("IN_PROGRESS"));
    }

    // Links carry the stored value percent-encoded; a failing handler is logged without it.
    void contactLinks() {
        CardFixture f;
        const qint64 id = f.repo.client(QStringLiteral("Анна"));
        // The spaces in the number and the question mark in the address are what the encoding has
        // to deal with.
        f.setBirthAndContacts(id, QStringLiteral("phone = '+7 999 123-45-67', email = 'anna@example.com?cc=x@y.z'"));
        f.open(id);
        f.tap(f.part(QStringLiteral("phoneLine")));
        f.tap(f.part(QStringLiteral("emailLine")));
        f.tap(f.part(QStringLiteral("birthLine")));
        // Three lines are tapped but only two links open, because the birth date is not a link.
        QCOMPARE(f.launcher->opened.size(), 2);
        QCOMPARE(f.launcher->opened.at(0).toEncoded(), QByteArray("tel:+7%20999%20123-45-67"));
        // The question mark becomes %3F, so what follows stays part of the address. Left as it is,
        // it would start a query and add a copy recipient to the mail.
        QCOMPARE(f.launcher->opened.at(1).toEncoded(), QByteArray("mailto:anna@example.com%3Fcc=x@y.z"));
        QCOMPARE(f.launcher->opened.at(1).query(), QString());

        // The capture has to start before the tap that makes the handler fail.
        LogCapture log;
        f.launcher->throws = true;
        f.tap(f.part(QStringLiteral("emailLine")));
        // Only the scheme may be named in the log; the loop below makes sure that no captured line
        // holds the address.
        QVERIFY(log.anyStartsWith(QStringLiteral("Could not launch mailto: link: ")));
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("anna")), qPrintable(line));
        // A link that fails to open is logged only and shows no message to the user.
        QVERIFY(!f.lastBar());
    }

    // The new-session card books today at the first free slot, or at 12:00 without one.
    void bookingFromCard_data() {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("time");
        // A Wednesday with 10:00-10:50 taken (and its 10 minute buffer).
        QTest::newRow("free slot") << QStringLiteral("2024-05-15T09:00:00.000") << QStringLiteral("11:00");
        // A Saturday, a day off.
        QTest::newRow("day off") << QStringLiteral("2024-05-18T09:00:00.000") << QStringLiteral("12:00");
    }
    void bookingFromCard() {
        QFETCH(QString, now);
        QFETCH(QString, time);
        CardFixture f;
        // The clock is set before the card is opened, since both the date and the free slot are
        // worked out from it.
        f.repo.setNow(now);
        const qint64 id = f.repo.client(QStringLiteral("Анна"));
        // The first ten characters of the timestamp are the date. The session is stored in both
        // cases, but it matters only on the working day: its end at 10:50 plus the buffer gives
        // 11:00.
        f.repo.session(id, {.date = now.left(10), .status = QStringLiteral("PLANNED"), .start = QStringLiteral("10:00"),
                            .end = QStringLiteral("10:50")});
        f.open(id);
        QList<Booked> booked;
        f.registry.entries<app::ShellHooks>().openBooking = [&](QWidget *, QString d, QString t, QString e,
                                                              std::optional<qint64> c) {
            booked.append({d, t, e, c});
        };
        f.tap(f.part(QStringLiteral("newSessionCard")));
        // The booking entry is called only after the free slot has been looked up, so the click
        // alone is not enough.
        QVERIFY(waitUntil([&] { return !booked.isEmpty(); }));
        QCOMPARE(booked.first().date, now.left(10));
        QCOMPARE(booked.first().time, time);
        // The booking is opened for a client event with this client already chosen, so nothing has
        // to be picked again.
        QCOMPARE(booked.first().eventType, QStringLiteral("CLIENT"));
        QCOMPARE(booked.first().clientId, std::optional<qint64>(id));
        // The entry is emptied while the list it writes to still exists.
        f.registry.entries<app::ShellHooks>() = {};
    }
};

// Widgets are shown and clicked here, so the full application is needed.
QTEST_MAIN(ClientCardTest)
#include "tst_clientcard.moc"
