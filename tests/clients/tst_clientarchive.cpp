/*
 * Runs the archive page over a real database and checks what it lists, what restoring a client
 * brings back and how a failed restore is reported. Each test fills the database first and only
 * then calls open(), which pushes the page and waits for its first result. Restoring goes through
 * the page's button and the confirmation on top of it, and its outcome is read from the message
 * bar and from the stored rows.
 */
#include "repofixture.h"
#include "ui/uitest.h"

#include "app/serviceregistry.h"
#include "app/ui/messagebar.h"
#include "clients/ui/clientarchivepage.h"

#include <QDir>
#include <QLabel>

using namespace tz;
using namespace tz::test;

namespace {

struct ArchiveFixture {
    ArchiveFixture() {
        // The lambda captures a copy of the handle, so it does not depend on the fixture's
        // address.
        auto handle = repo.db;
        registry.provide<db::ClientRepository>(
            [handle](app::ServiceRegistry &) { return std::make_shared<db::ClientRepository>(handle); });
    }
    void open() {
        page = new clients::ClientArchivePage(app::Repositories::fromRegistry(registry), repo.clock());
        collect(shown.nav()->push(page));
        // Loading ends in one of two states, the empty text or at least one card, so the wait
        // accepts either.
        waitUntil([this] { return page->findChild<QLabel *>(QStringLiteral("emptyText")) || cards() > 0; });
        settle();
    }
    int cards() const { return int(page->findChildren<QWidget *>(QStringLiteral("archiveCard")).size()); }
    // The list can be shorter than the number of cards, because a client archived without a reason
    // gets no label.
    QStringList reasons() const {
        QStringList out;
        for (auto *l : page->findChildren<QLabel *>(QStringLiteral("reason")))
            out << l->text();
        return out;
    }
    // Presses "ВЕРНУТЬ" on the only card and answers the confirmation.
    void restoreOnly(bool confirmIt) {
        auto *button = findButton(page, QStringLiteral("ВЕРНУТЬ"));
        QVERIFY(button);
        button->click();
        settle();
        // After the click the confirmation is the top content, so the answer is looked for there
        // and not on the page underneath.
        auto *dialog = shown.nav()->topContent();
        auto *answer = findButton(dialog, confirmIt ? QStringLiteral("ВОССТАНОВИТЬ") : QStringLiteral("ОТМЕНА"));
        QVERIFY(answer);
        answer->click();
        settle();
    }
    std::optional<app::MessageBarRecord> lastBar() const { return shown.root.messageBars()->last(); }

    // Order matters: home is set up before the database fixture, and shown, which holds the page,
    // is destroyed before the registry and the repositories behind it.
    TempHome home;
    RepoFixture repo;
    app::ServiceRegistry registry;
    ShownRoot shown;
    QPointer<clients::ClientArchivePage> page;
};

} // namespace

class ClientArchiveTest : public QObject {
    Q_OBJECT
private slots:
    void emptyArchive() {
        ArchiveFixture f;
        const qint64 system = f.repo.client(QStringLiteral("[ЭКСПРЕСС-ЗАПИСЬ]"), QStringLiteral("IN_PROGRESS"), true);
        // The row is marked deleted just as an archived client would be, yet the page must still
        // call the archive empty.
        f.repo.sql(QStringLiteral("UPDATE clients SET is_deleted = 1 WHERE id = %1").arg(system));
        f.open();
        QCOMPARE(f.page->findChild<QLabel *>(QStringLiteral("emptyText"))->text(), QStringLiteral("В архиве пусто"));
    }

    void reasonsShownOnlyWhenGiven() {
        ArchiveFixture f;
        db::ClientRepository repo(f.repo.db);
        const qint64 a = f.repo.client(QStringLiteral("Анна"));
        const qint64 b = f.repo.client(QStringLiteral("Борис"));
        const qint64 c = f.repo.client(QStringLiteral("Вера"));
        // The three calls differ only in the reason: a text, no value, and a value holding a
        // default QString. Each client gets a card, but only the first gets a reason line.
        await(repo.archiveClient(a, std::nullopt, QStringLiteral("переезд")));
        await(repo.archiveClient(b, std::nullopt, std::nullopt));
        await(repo.archiveClient(c, std::nullopt, QString()));
        f.open();
        QCOMPARE(f.cards(), 3);
        QCOMPARE(f.reasons(), (QStringList{"Причина: переезд"}));
        const QString dir = qEnvironmentVariable("TZ_SCREENSHOT_DIR");
        if (!dir.isEmpty() && QDir().mkpath(dir))
            f.shown.root.grab().save(dir + QStringLiteral("/client-archive.png"));
    }

    // Only the sessions hidden by the archiving come back; the bar follows the commit.
    void restoreRoundTrip() {
        ArchiveFixture f;
        db::ClientRepository repo(f.repo.db);
        const qint64 id = f.repo.client(QStringLiteral("Анна"));
        const qint64 planned = f.repo.session(id, {.status = QStringLiteral("PLANNED")});
        const qint64 manual = f.repo.session(id, {.status = QStringLiteral("PLANNED")});
        // This session is deleted before the archiving and with another reason, so the restore has
        // to tell it from the one that the archiving hides.
        f.repo.sql(QStringLiteral("UPDATE sessions SET is_deleted = 1, deletion_reason = 'MANUAL' WHERE id = %1").arg(manual));
        await(repo.archiveClient(id, std::nullopt, QStringLiteral("пауза")));
        f.open();
        f.restoreOnly(false);
        // Cancelling must leave the card in place and produce no message.
        QCOMPARE(f.cards(), 1);
        QVERIFY(!f.lastBar());

        f.restoreOnly(true);
        // Once the bar is there the restore is stored, so the rows below can be read without a
        // further wait.
        QVERIFY(waitUntil([&] { return f.lastBar().has_value(); }));
        QCOMPARE(f.lastBar()->text, QStringLiteral("Клиент Анна восстановлен"));
        QCOMPARE(f.repo.row<db::Client>(id).isDeleted, false);
        QCOMPARE(f.repo.row<db::Session>(planned).isDeleted, false);
        QCOMPARE(f.repo.row<db::Session>(manual).isDeleted, true);
        // The page reloads separately from the message, so its empty state needs its own wait.
        QVERIFY(waitUntil([&] { return f.page->findChild<QLabel *>(QStringLiteral("emptyText")) != nullptr; }));
    }

    void failedRestoreIsReported() {
        ArchiveFixture f;
        db::ClientRepository repo(f.repo.db);
        const qint64 id = f.repo.client(QStringLiteral("Анна"));
        await(repo.archiveClient(id, std::nullopt, std::nullopt));
        // The trigger aborts every update of a client, so it can only be created after
        // archiveClient(), which has to change the same table.
        f.repo.sql(QStringLiteral("CREATE TRIGGER no_restore BEFORE UPDATE ON clients BEGIN "
                                  "SELECT RAISE(ABORT, 'запись запрещена'); END;"));
        f.open();
        f.restoreOnly(true);
        QVERIFY(waitUntil([&] { return f.lastBar().has_value(); }));
        // Only the prefix is compared, as the rest is the error's own text.
        QVERIFY(f.lastBar()->text.startsWith(QStringLiteral("Ошибка восстановления: ")));
        QCOMPARE(f.lastBar()->color, app::BarColors::error);
        // The aborted update must leave the client in the archive.
        QCOMPARE(f.repo.row<db::Client>(id).isDeleted, true);
    }
};

QTEST_MAIN(ClientArchiveTest)
#include "tst_clientarchive.moc"
