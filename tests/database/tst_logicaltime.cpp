#include "database/practicedatabase.h"
#include "testsupport.h"

#include <QtTest>

using namespace tz::db;
using tz::test::await;

namespace {
QDateTime local(const QString &iso) { return QDateTime::fromString(iso, Qt::ISODateWithMs).toLocalTime(); }
} // namespace

class TestLogicalTime : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    int m_n = 0;
    QDateTime m_now = QDateTime::currentDateTime();

    // The handles are direct: the test's clock is read on its own thread.
    std::shared_ptr<PracticeDatabase> open(const QString &path) {
        return PracticeDatabase::direct(path, [this] { return m_now; });
    }
    std::shared_ptr<PracticeDatabase> openDb() { return open(m_dir.filePath(QStringLiteral("db%1.db").arg(++m_n))); }

private slots:
    void init() { m_now = QDateTime::currentDateTime(); }

    // A new file's profile row is stamped by the handle's clock, read where the file opens.
    void newFileTakesTheHandlesClock() {
        m_now = local("2031-02-03T04:05:06.007");
        auto db = openDb();
        const QString stamp = await(db->run([](SqlExecutor &ex) {
            return ex.select(QStringLiteral("SELECT updated_at FROM therapist_profile")).first().at(0).toText();
        }));
        QCOMPARE(stamp, QStringLiteral("2031-02-03T04:05:06.007"));
        await(db->closeDatabase());
    }

    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid: none

        const QDate day(2024, 5, 1);
        QTest::newRow("no date") << "abc" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
        QTest::newRow("date") << "2024-05-01" << QDateTime(day, QTime(0, 0), Qt::LocalTime);
        QTest::newRow("milliseconds") << "2024-05-01T10:00:00.123" << QDateTime(day, QTime(10, 0, 0, 123));
        QTest::newRow("microseconds") << "2024-05-01T10:00:00.123456" << QDateTime(day, QTime(10, 0, 0, 123));
        QTest::newRow("seconds") << "2024-05-01T10:00:05" << QDateTime(day, QTime(10, 0, 5));
        QTest::newRow("utc") << "2024-05-01T07:15:30.123Z"
                             << QDateTime(day, QTime(7, 15, 30, 123), Qt::UTC).toLocalTime();
        QTest::newRow("offset") << "2024-05-01T10:15:30.123+03:00"
                                << QDateTime(day, QTime(7, 15, 30, 123), Qt::UTC).toLocalTime();
        QTest::newRow("thirteenth month") << "2024-13-01T10:00:00.000" << QDateTime();
        QTest::newRow("no such day") << "2024-02-30" << QDateTime();
        QTest::newRow("hour 25") << "2024-05-01T25:00:00.000" << QDateTime();
        QTest::newRow("trailing text") << "2024-05-01T10:00:00.000 later" << QDateTime();
    }

    void parse() {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto parsed = tryParseDateTime(text);
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (parsed) {
            QCOMPARE(*parsed, expected);
            QCOMPARE(parsed->timeSpec(), Qt::LocalTime);
        }
    }

    void logicalTime_data() {
        QTest::addColumn<QString>("sessions");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("categories");
        QTest::addColumn<QDateTime>("expected");

        QTest::newRow("all empty") << "" << "" << "" << QDateTime::fromMSecsSinceEpoch(0);
        QTest::newRow("newest of sessions") << "2024-05-01T10:00:00.000" << "2024-05-01T09:00:00.000" << ""
                                            << local("2024-05-01T10:00:00.000");
        QTest::newRow("newest of profile") << "2024-05-01T10:00:00.000" << "2024-05-02T08:00:00.123456" << ""
                                           << local("2024-05-02T08:00:00.123");
        // The greatest text of a table may not parse: that table counts for nothing.
        QTest::newRow("unreadable text") << "" << "not a time" << "2023-01-01" << local("2023-01-01T00:00:00.000");
    }

    void logicalTime() {
        QFETCH(QString, sessions);
        QFETCH(QString, profile);
        QFETCH(QString, categories);
        QFETCH(QDateTime, expected);
        auto db = openDb();
        await(db->run([=](SqlExecutor &ex) {
            ex.execute("UPDATE therapist_profile SET updated_at = ?", {SqlValue(profile)});
            ex.execute("UPDATE categories SET updated_at = ? WHERE id = 2", {SqlValue(categories)});
            if (!sessions.isEmpty()) {
                const qint64 client = ex.insert(forInsert(ClientInsert{"К", "", ""}));
                ex.insert(forInsert(SessionInsert{client, "2024-05-01", "", sessions}));
                ex.insert(forInsert(SessionInsert{client, "2024-05-01", "", "2000-01-01T00:00:00.000"}));
            }
        }));
        QCOMPARE(await(db->getLogicalTime()), expected);
        await(db->closeDatabase());
    }

    void touchMakesNowTheLogicalTime() {
        auto db = openDb();
        const QDateTime now = local("2030-06-15T12:34:56.789");
        m_now = now;
        tz::test::LogCapture log;
        await(db->touch());
        QVERIFY(log.contains("Database: Logical time updated via touch()"));
        QCOMPARE(await(db->getLogicalTime()), now);

        // Errors reach the caller; nothing is logged for a failed touch.
        await(db->closeDatabase());
        log.clear();
        QVERIFY(!tz::test::thrownText([&] { await(db->touch()); }).isEmpty());
        QVERIFY(!tz::test::thrownText([&] { await(db->getLogicalTime()); }).isEmpty());
        QVERIFY(!log.contains("Database: Logical time updated via touch()"));
    }

    // A write is stamped 1 ms after the newest stamp the database holds when this computer's
    // clock is behind it (read at opening, and again by the logical time after rows came from
    // elsewhere), in the stored form; a stamp more than a day ahead drags nothing, logged once.
    void stampsNeverRunBackwards() {
        const QString path = m_dir.filePath(QStringLiteral("ahead.db"));
        m_now = local("2030-06-15T12:00:00.000");
        {
            auto db = open(path);
            await(db->insertRow(
                forInsert(ClientInsert{QStringLiteral("Анна"), "2030-06-15T12:05:00.000", "2030-06-15T12:05:00.000"})));
            await(db->insertRow(forInsert(
                ClientInsert{QStringLiteral("Борис"), "2030-06-18T09:00:00.000", "2030-06-18T09:00:00.000"})));
            await(db->closeDatabase());
        }
        tz::test::LogCapture log;
        auto db = open(path);
        await(db->getLogicalTime()); // opens the file
        QCOMPARE(db->stamp(), QStringLiteral("2030-06-15T12:05:00.001"));
        QCOMPARE(db->stamp(), QStringLiteral("2030-06-15T12:05:00.002"));
        // Rows written with a later stamp of their own (a merge): the logical time moves the floor.
        await(db->insertRow(
            forInsert(ClientInsert{QStringLiteral("Вера"), "2030-06-15T12:10:00.000", "2030-06-15T12:10:00.000"})));
        await(db->getLogicalTime());
        QCOMPARE(db->stamp(), QStringLiteral("2030-06-15T12:10:00.001"));
        // Once the clock passes the floor, stamps follow the clock again.
        m_now = local("2030-06-15T13:00:00.000");
        QCOMPARE(db->stamp(), QStringLiteral("2030-06-15T13:00:00.000"));
        const QStringList ahead = log.lines().filter(QStringLiteral("more than a day ahead"));
        QCOMPARE(ahead.size(), 1);
        await(db->closeDatabase());
    }
};

QTEST_GUILESS_MAIN(TestLogicalTime)
#include "tst_logicaltime.moc"
