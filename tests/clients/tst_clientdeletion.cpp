// Deleting a client from its card: two dialogs, the reason, what happens to the sessions, and
// every way of going back without a write.

#include "cardfixture.h"

#include "clients/ui/clientdeletion.h"

#include <QPlainTextEdit>
#include <QToolButton>

using namespace tz;
using namespace tz::test;

namespace {

// Puts the test in front of the first deletion dialog: the client is stored before its card opens
// by id, and the card's own delete button is what brings the dialog up.
struct DeletionFixture : CardFixture {
    DeletionFixture() {
        id = repo.client(QStringLiteral("Анна"));
        open(id);
        part<QToolButton>(QStringLiteral("cardDelete"))->click();
        settle();
    }
    // Looked up anew on each call: after a step it is the next dialog, and once both are closed it
    // is the card itself.
    QWidget *dialog() const { return nav()->topContent(); }
    // QVERIFY2 returns from this helper alone, so a missing button is reported under its text and
    // not clicked, while the calling test runs on.
    void press(const QString &text) {
        auto *b = findButton(dialog(), text);
        QVERIFY2(b, qPrintable(text));
        b->click();
        settle();
    }
    // Past the first dialog, the reason typed and "Удалить клиента" pressed.
    void deleteWith(const QString &reason) {
        // The object name is compared before the field is looked up; on another dialog the compare
        // returns first and the null field is not touched.
        press(QStringLiteral("Продолжить"));
        QCOMPARE(dialog()->objectName(), QStringLiteral("deletionReason"));
        dialog()->findChild<QPlainTextEdit *>(QStringLiteral("reasonField"))->setPlainText(reason);
        press(QStringLiteral("Удалить клиента"));
    }
    qint64 id = 0;
};

} // namespace

class ClientDeletionTest : public QObject {
    Q_OBJECT
private slots:
    // The strings are the keys the test branches on. "marker typed" has no branch of its own and
    // lands in the final else, as would a new row without one.
    void goingBackWritesNothing_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("cancel") << QStringLiteral("cancel");
        QTest::newRow("dismiss first") << QStringLiteral("dismiss first");
        QTest::newRow("back") << QStringLiteral("back");
        QTest::newRow("dismiss reason") << QStringLiteral("dismiss reason");
        QTest::newRow("marker typed") << QStringLiteral("marker typed");
    }
    void goingBackWritesNothing() {
        QFETCH(QString, way);
        DeletionFixture f;
        QCOMPARE(f.dialog()->objectName(), QStringLiteral("deletionConsequences"));
        if (way == QStringLiteral("cancel")) {
            f.press(QStringLiteral("Отмена"));
        } else if (way == QStringLiteral("dismiss first")) {
            f.nav()->close(f.dialog());
        } else if (way == QStringLiteral("back")) {
            f.press(QStringLiteral("Продолжить"));
            f.press(QStringLiteral("Назад"));
        } else if (way == QStringLiteral("dismiss reason")) {
            f.press(QStringLiteral("Продолжить"));
            f.nav()->close(f.dialog());
        } else {
            // Here the delete button really is pressed. With its blanks trimmed the reason reads
            // "_CANCEL_", and that has to end like a cancel: no write and no bar.
            f.deleteWith(QStringLiteral("  _CANCEL_ "));
        }
        settle();
        // The card on top means that both dialogs are gone, not just the last one.
        QCOMPARE(f.nav()->topContent(), f.card.data());
        QCOMPARE(f.repo.row<db::Client>(f.id).isDeleted, 0);
        QVERIFY(!f.lastBar());
    }

    // The reason is stored trimmed, an empty one as NULL; completed sessions stay for the
    // finances, the others are hidden with the client; the card closes with its bar.
    void deletion_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::newRow("empty") << QString() << std::optional<QString>();
        QTest::newRow("blank") << QStringLiteral("   \n ") << std::optional<QString>();
        QTest::newRow("trimmed") << QStringLiteral("  Достигли целей терапии \n")
                                 << std::optional<QString>(QStringLiteral("Достигли целей терапии"));
    }
    void deletion() {
        QFETCH(QString, typed);
        QFETCH(std::optional<QString>, stored);
        DeletionFixture f;
        // The sessions are added while the first dialog is already open, so the deletion must
        // reach rows that were not there when the card opened.
        const qint64 planned = f.repo.session(f.id, {.status = QStringLiteral("PLANNED")});
        const qint64 canceled = f.repo.session(f.id, {.status = QStringLiteral("CANCELED")});
        const qint64 done1 = f.repo.session(f.id);
        const qint64 done2 = f.repo.session(f.id);
        f.deleteWith(typed);
        // Closing takes time: the card is either destroyed or out of the navigation. The null test
        // comes first, so a destroyed card is not searched for.
        QVERIFY(waitUntil([&] { return f.card.isNull() || f.nav()->indexOf(f.card) < 0; }));
        const db::Client row = f.repo.row<db::Client>(f.id);
        QCOMPARE(row.isDeleted, 1);
        QCOMPARE(row.deletionReason, stored);
        // Hidden sessions carry a fixed marker as their reason, not the text typed for the client.
        for (qint64 s : {planned, canceled}) {
            const db::Session hidden = f.repo.row<db::Session>(s);
            QCOMPARE(hidden.isDeleted, 1);
            QCOMPARE(hidden.deletionReason, std::optional<QString>(QStringLiteral("CLIENT_ARCHIVED")));
        }
        // The kept sessions hold the client's name themselves, since the client's own row is now
        // hidden.
        for (qint64 s : {done1, done2}) {
            const db::Session kept = f.repo.row<db::Session>(s);
            QCOMPARE(kept.isDeleted, 0);
            QCOMPARE(kept.archivedClientName, std::optional<QString>(QStringLiteral("Анна")));
        }
        QVERIFY(f.lastBar());
        QCOMPARE(f.lastBar()->text, clients::kClientDeletedText);
        QCOMPARE(f.lastBar()->durationMs, 3000);
        QCOMPARE(f.lastBar()->color, QColor(34, 37, 42));
    }
};

QTEST_MAIN(ClientDeletionTest)
#include "tst_clientdeletion.moc"
