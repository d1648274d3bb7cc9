/*
 * Checks the finance totals at three levels: the pure fold over in-memory sessions, the text date
 * bounds worked out for a period label, and the repository's live queries against a real database.
 * The fold cases fix which type, status and cost feed which total, and the database case then
 * expects the same rules from stored rows. The period bounds are plain ISO strings, and the
 * all-time pair is passed straight into a watched query. In the database case the order matters,
 * since later steps build on rows added earlier.
 */
#include "database/financesummary.h"
#include "database/sessionrepository.h"
#include "repofixture.h"

#include <QTest>

using namespace tz;
using namespace tz::db;
using namespace tz::test;

namespace {

// Sets just the three fields the fold cases vary; the rest of the Session keeps its defaults.
Session sessionOf(const QString &type, const QString &status, qint64 cost) {
    Session s;
    s.eventType = type;
    s.status = status;
    s.sessionCost = cost;
    return s;
}

} // namespace

class FinanceSummaryTest : public QObject {
    Q_OBJECT
private slots:
    void fold() {
        // No sessions means no completed ones to divide by, so the average must come out as the
        // default value too.
        QCOMPARE(foldFinanceSummary({}), FinanceSummary{});
        const FinanceSummary s = foldFinanceSummary({
            sessionOf("CLIENT", "COMPLETED", 3000),
            sessionOf("CLIENT", "COMPLETED", 2000),
            sessionOf("CLIENT", "COMPLETED", 0),
            sessionOf("CLIENT", "PLANNED", 4000),
            sessionOf("CLIENT", "CANCELED", 2500),
            sessionOf("CLIENT", "UNKNOWN", 9999),
            sessionOf("SUPERVISION", "COMPLETED", 1500),
            sessionOf("EDUCATION", "COMPLETED", 0),
            sessionOf("SUPERVISION", "PLANNED", 700),
            sessionOf("OTHER", "CANCELED", 800),
            sessionOf("client", "COMPLETED", 100), // codes are case-sensitive: an expense
        });
        QCOMPARE(s.income, 5000);
        // The free session counts as completed, which also pulls the average down: 5000 / 3 gives
        // 1666, with the fraction dropped.
        QCOMPARE(s.completedCount, 3);
        QCOMPARE(s.noCostCount, 1);
        QCOMPARE(s.averageCheck, 1666);
        // Only CLIENT rows count as planned income, so the 700 supervision is left out. The
        // UNKNOWN status adds its 9999 to no total.
        QCOMPARE(s.plannedSum, 4000);
        QCOMPARE(s.plannedCount, 1);
        // The canceled OTHER event for 800 is neither lost income nor a canceled session here.
        QCOMPARE(s.lostSum, 2500);
        QCOMPARE(s.canceledCount, 1);
        QCOMPARE(s.expenses, 1600);
        // Three non-client events are completed, but the free EDUCATION one is not counted: 1500 +
        // 100 makes the 1600 of expenses from two events.
        QCOMPARE(s.professionalEventCount, 2);
        QCOMPARE(s.profit, 3400);
    }

    // Qt Test runs this first, then calls periods() once per row; the column names and types must
    // match the QFETCH lines there.
    void periods_data() {
        QTest::addColumn<QString>("today");
        QTest::addColumn<QString>("period");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::newRow("current") << "2025-05-15" << FinancePeriod::currentMonth << "2025-05-01" << "2025-05-31";
        QTest::newRow("previous in January") << "2025-01-10" << FinancePeriod::previousMonth << "2024-12-01"
                                             << "2024-12-31";
        // February has no 31st, so stepping back from 31 March must still land in February and end
        // on its leap day.
        QTest::newRow("previous in a leap March") << "2024-03-31" << FinancePeriod::previousMonth << "2024-02-01"
                                                  << "2024-02-29";
        QTest::newRow("leap February") << "2024-02-10" << FinancePeriod::currentMonth << "2024-02-01" << "2024-02-29";
        QTest::newRow("all time") << "2025-05-15" << FinancePeriod::allTime << "0000-01-01" << "9999-12-31";
        // An unrecognised label falls back to the all-time bounds instead of an empty range.
        QTest::newRow("unknown label") << "2025-05-15" << "Неделя" << "0000-01-01" << "9999-12-31";
    }
    void periods() {
        QFETCH(QString, today);
        QFETCH(QString, period);
        QFETCH(QString, start);
        QFETCH(QString, end);
        const QDate day = QDate::fromString(today, Qt::ISODate);
        QCOMPARE(financePeriodStart(period, day), start);
        QCOMPARE(financePeriodEnd(period, day), end);
    }

    // The two watched queries on a real database: bounds included, deleted rows nowhere, the
    // history's category conditions and order, and a re-delivery after a write.
    void watchedQueries() {
        RepoFixture f;
        SessionRepository repo(f.db);
        const qint64 c = f.client(QStringLiteral("Анна"));
        // The cost is written by a separate UPDATE after the insert. Leaving out start stores a
        // session without a time.
        const auto add = [&](const QString &date, const QString &status, const QString &type, qint64 cost,
                             std::optional<QString> start = {}) {
            const qint64 id = f.session(c, {.date = date, .status = status, .start = start, .eventType = type});
            f.sql(QStringLiteral("UPDATE sessions SET session_cost = %1 WHERE id = %2").arg(cost).arg(id));
            return id;
        };
        const qint64 first = add("2025-05-01", "COMPLETED", "CLIENT", 3000, QStringLiteral("10:00"));
        const qint64 lastDay = add("2025-05-31", "COMPLETED", "CLIENT", 0, QStringLiteral("09:00"));
        const qint64 noTime = add("2025-05-31", "COMPLETED", "CLIENT", 1000);
        const qint64 evening = add("2025-05-31", "COMPLETED", "CLIENT", 2000, QStringLiteral("18:00"));
        add("2025-06-01", "COMPLETED", "CLIENT", 5000, QStringLiteral("10:00"));
        const qint64 deleted = add("2025-05-10", "COMPLETED", "CLIENT", 7000, QStringLiteral("10:00"));
        f.sql(QStringLiteral("UPDATE sessions SET is_deleted = 1 WHERE id = %1").arg(deleted));
        const qint64 supervision = add("2025-05-12", "COMPLETED", "SUPERVISION", 1500, QStringLiteral("12:00"));
        const qint64 freeCourse = add("2025-05-13", "COMPLETED", "EDUCATION", 0, QStringLiteral("12:00"));
        const qint64 canceledEvent = add("2025-05-14", "CANCELED", "OTHER", 800, QStringLiteral("12:00"));
        const qint64 planned = add("2025-05-20", "PLANNED", "CLIENT", 4000, QStringLiteral("11:00"));

        // Declared after the fixture and repository, so it is destroyed before them.
        QObject owner;
        auto *summary = repo.watchFinanceSummary(QStringLiteral("2025-05-01"), QStringLiteral("2025-05-31"), &owner);
        const FinanceSummary s = nextValue(summary);
        QCOMPARE(s.income, 6000);
        QCOMPARE(s.completedCount, 4);
        QCOMPARE(s.noCostCount, 1);
        QCOMPARE(s.expenses, 1500);
        QCOMPARE(s.professionalEventCount, 1);
        QCOMPARE(s.plannedSum, 4000);
        // The canceled OTHER event is in range, yet the summary counts canceled client sessions
        // only.
        QCOMPARE(s.canceledCount, 0);

        const auto history = [&](const QString &category) {
            auto *w = repo.watchFinanceHistory(category, QStringLiteral("2025-05-01"), QStringLiteral("2025-05-31"),
                                               &owner);
            return idsOf(nextValue(w));
        };
        // Newest date first, then latest time, with the untimed session last within its day:
        // 18:00, 09:00, none, then 1 May.
        QCOMPARE(history(FinanceCategory::completed), (QList<qint64>{evening, lastDay, noTime, first}));
        QCOMPARE(history(FinanceCategory::planned), (QList<qint64>{planned}));
        // Unlike the summary's count, this list does include the canceled non-client event.
        QCOMPARE(history(FinanceCategory::canceled), (QList<qint64>{canceledEvent}));
        QCOMPARE(history(FinanceCategory::noCost), (QList<qint64>{lastDay}));
        // The free course is listed here although professionalEventCount skips it, and it stays
        // out of the noCost list, which holds client sessions.
        QCOMPARE(history(FinanceCategory::expenses), (QList<qint64>{freeCourse, supervision}));
        // An unknown category applies no category condition: of the ten rows added, only the June
        // one and the deleted one are missing.
        QCOMPARE(history(QStringLiteral("ANY")).size(), 8);

        // All time reaches sessions dated long before and after the practice's own years.
        add("2019-12-31", "COMPLETED", "CLIENT", 100, QStringLiteral("10:00"));
        add("2031-01-01", "COMPLETED", "CLIENT", 200, QStringLiteral("10:00"));
        auto *all = repo.watchFinanceSummary(financePeriodStart(FinancePeriod::allTime, QDate::currentDate()),
                                             financePeriodEnd(FinancePeriod::allTime, QDate::currentDate()), &owner);
        // The 5000 from 1 June now falls inside the range, while the deleted 7000 still stays out.
        QCOMPARE(nextValue(all).income, 6000 + 5000 + 100 + 200);

        // A write to sessions re-delivers the totals.
        const int seen = summary->deliveries();
        f.sql(QStringLiteral("UPDATE sessions SET status = 'CANCELED' WHERE id = %1").arg(planned));
        const FinanceSummary after = nextValue(summary, seen);
        QCOMPARE(after.plannedSum, 0);
        // The planned 4000 moves whole from the planned sum to the lost sum.
        QCOMPARE(after.lostSum, 4000);
        QCOMPARE(after.canceledCount, 1);
    }
};

QTEST_GUILESS_MAIN(FinanceSummaryTest)
#include "tst_financesummary.moc"
