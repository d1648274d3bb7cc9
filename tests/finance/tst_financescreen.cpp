/*
 * Drives the finance tab as a user would, against a real database file, and compares what it shows
 * with sums worked out by hand. Fixture ties the parts together: a registry supplies the database,
 * rows are seeded through it, and open builds the screen with its clock at 20 March 2025 and
 * pushes it into a shown window. Data reaches the screen asynchronously, so the tests wait with
 * rowsShown or waitUntil before comparing. Rows seeded before open test the first load, and rows
 * seeded after it test that writes arrive.
 */
#include "recordingdelay.h"
#include "repofixture.h"
#include "security/credentials.h"
#include "ui/uitest.h"

#include "app/serviceregistry.h"
#include "app/ui/messagebar.h"
#include "app/ui/shellhooks.h"
#include "core/clock.h"
#include "core/delay.h"
#include "core/filesystem.h"
#include "finance/ui/financeparts.h"
#include "finance/ui/financescreen.h"
#include "taskwait.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTimer>

using namespace tz;
using namespace tz::test;
using finance::FinanceScreen;

namespace {

// The defaults describe a completed client session of cost 0 in the fixture's current month, so a
// test names only what differs. Designated initializers must follow the order of these fields, so
// moving one can break the calls that set several.
struct SessionRow {
    QString date = QStringLiteral("2025-03-10");
    QString status = QStringLiteral("COMPLETED");
    qint64 cost = 0;
    QString type = QStringLiteral("CLIENT");
    QString start = QStringLiteral("10:00");
    QString title = {};      // empty: NULL
    qint64 linked = 0;       // 0: NULL
    QString archived = {};   // empty: NULL
};

// The program's registry on a database file of a temporary home, with the clock in March 2025
// and the tab shown in the window.
class Fixture {
public:
    Fixture() {
        registry.provide<db::DatabaseManager>([](app::ServiceRegistry &) {
            return security::makeDatabaseManager(realFileSystem(), std::make_shared<test::RecordingDelay>());
        });
        finance::installFinanceParts(registry);
    }
    // The screen goes first, while the registry and the window it was built on still exist. If it
    // has already been deleted elsewhere, the QPointer is null and delete does nothing.
    ~Fixture() { delete screen; }

    qint64 client(const QString &name, bool system = false, bool deleted = false) {
        return seedClient(*registry.get<db::PracticeDatabase>(), name, {.system = system, .deleted = deleted});
    }
    // Asks the registry for the database on each call, so rows seeded after a reload go to the new
    // handle. Returns the id of the new session.
    qint64 session(qint64 clientId, const SessionRow &s) {
        const auto orNull = [](const QString &v) { return v.isEmpty() ? std::nullopt : std::optional(v); };
        return seedSession(*registry.get<db::PracticeDatabase>(), clientId,
                           {.date = s.date,
                            .status = s.status,
                            .start = orNull(s.start),
                            .eventType = s.type,
                            .cost = s.cost,
                            .title = orNull(s.title),
                            .linkedClientId = s.linked ? std::optional(s.linked) : std::nullopt,
                            .archivedClientName = orNull(s.archived)});
    }

    // Opens the tab as the shell's hook does, on the fixture's clock, and waits for its three
    // queries.
    FinanceScreen *open() {
        if (!registry.entries<app::ShellHooks>().financePage)
            qFatal("the finance part filled no page entry");
        // The fixed clock decides what the period chips mean: the current month is March 2025 and
        // the previous one February, whatever the day of the run.
        screen = new FinanceScreen(app::Repositories::fromRegistry(registry),
                                   app::Hooks<app::ShellHooks>::fromRegistry(registry),
                                   [] { return QDateTime(QDate(2025, 3, 20), QTime(12, 0)); });
        collect(shown.nav()->push(screen.data()));
        settle();
        waitForData();
        return screen;
    }
    finance::HistoryList *history() const {
        return screen->findChild<finance::HistoryList *>(QStringLiteral("financeHistory"));
    }
    finance::CategoryCard *card(const QString &category) const {
        for (auto *c : screen->findChildren<finance::CategoryCard *>(QStringLiteral("categoryCard")))
            if (c->category() == category)
                return c;
        return nullptr;
    }
    QList<QPushButton *> chips() const { return screen->findChildren<QPushButton *>(QStringLiteral("periodChip")); }
    QAbstractButton *warning() const { return screen->findChild<QAbstractButton *>(QStringLiteral("costWarning")); }
    void waitForData() { QVERIFY(waitUntil([&] { return screen->hasDelivered(); })); }
    // Waits until the history shows n rows.
    bool rowsShown(int n) {
        // An empty list looks the same before and after a query answers, hence hasDelivered. The
        // result is returned because QVERIFY in here would leave this helper and not the test.
        return waitUntil([&] { return screen->hasDelivered() && history()->rowCount() == n; });
    }
    QStringList titles() const {
        QStringList out;
        for (int i = 0; i < history()->rowCount(); ++i)
            out << history()->text(i).title;
        return out;
    }
    QStringList amounts() const {
        QStringList out;
        for (int i = 0; i < history()->rowCount(); ++i)
            out << history()->text(i).amount.value_or(QStringLiteral(">"));
        return out;
    }
    void tapRow(int row) { QTest::mouseClick(history(), Qt::LeftButton, {}, history()->rowRect(row).center()); }
    QStringList selectedCards() const {
        QStringList out;
        for (const QString c : {"COMPLETED", "EXPENSES", "PLANNED", "CANCELED"})
            if (card(c)->isSelected())
                out << c;
        return out;
    }

    // Members are destroyed in reverse order, so the home with the database file outlasts the
    // registry that has it open.
    TempHome home;
    app::ServiceRegistry registry;
    ShownRoot shown;
    QPointer<FinanceScreen> screen;
};

} // namespace

class FinanceScreenTest : public QObject {
    Q_OBJECT
private slots:
    // Scrolled to its end, the history leaves room under its last row for the shell's floating
    // "+" (56 high, 24 above the bottom of the window).
    void lastRowClearOfTheFloatingButton() {
        Fixture f;
        const qint64 anna = f.client("Анна");
        for (int day = 1; day <= 12; ++day)
            f.session(anna, {.date = QStringLiteral("2025-03-%1").arg(day, 2, 10, QLatin1Char('0')), .cost = 3000});
        FinanceScreen *s = f.open();
        QVERIFY(waitUntil([&] { return f.history()->rowCount() == 12; }));
        // The layout has to take in the 12 rows before the maximum is read, or the scroll could
        // stop short of the real end.
        settle();
        auto *scroll = s->findChild<QScrollArea *>();
        QVERIFY(scroll);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        settle();
        const QString covered = underFloatingButton(scroll->viewport(), f.history(), f.history()->rowRect(11));
        QVERIFY2(covered.isEmpty(), qPrintable(covered));
    }

    void emptyPeriod() {
        Fixture f;
        FinanceScreen *s = f.open();
        QCOMPARE(s->selectedPeriod(), QStringLiteral("Текущий месяц"));
        QVERIFY(f.chips()[0]->styleSheet().contains("font-weight: bold"));
        QVERIFY(!f.chips()[1]->styleSheet().contains("font-weight: bold"));
        QCOMPARE(f.selectedCards(), QStringList{"COMPLETED"});
        QCOMPARE(s->historyCaption(), QStringLiteral("ИСТОРИЯ ПОСТУПЛЕНИЙ (ПРИЕМЫ)"));
        QCOMPARE(s->profitText(), QStringLiteral("0 ₽"));
        QCOMPARE(f.card("COMPLETED")->value(), QStringLiteral("0"));
        // With no sessions the average is shown as 0 instead of being divided by a count of 0.
        QCOMPARE(f.card("COMPLETED")->line(), QStringLiteral("Ср. чек: 0 ₽"));
        QCOMPARE(f.card("CANCELED")->value(), QStringLiteral("0 ₽"));
        QCOMPARE(s->warningText(), QString());
        QVERIFY(s->isHistoryEmptyShown());
        QCOMPARE(s->emptyText(), QStringLiteral("Записей в этой категории нет"));
    }

    // One seeded month: the totals, the warning's flow, the cards and the rows of each category.
    void seededMonth() {
        Fixture f;
        const qint64 anna = f.client(QStringLiteral("Анна"));
        const qint64 express = f.client(QStringLiteral("[ЭКСПРЕСС-ЗАПИСЬ]"), true);
        const qint64 events = f.client(QStringLiteral("[СИСТЕМНОЕ СОБЫТИЕ]"), true);
        const qint64 gone = f.client(QStringLiteral("Борис"), false, true);
        // The six completed client sessions cost 3000 + 2000 + 0 + 0 + 500 + 1000 = 6500, with
        // those of the system and the deleted client included.
        f.session(anna, {.date = "2025-03-03", .cost = 3000});
        f.session(anna, {.date = "2025-03-04", .cost = 2000});
        const qint64 free1 = f.session(anna, {.date = "2025-03-05", .cost = 0});
        const qint64 free2 = f.session(anna, {.date = "2025-03-06", .cost = 0, .start = "09:00"});
        f.session(express, {.date = "2025-03-07", .cost = 500});
        f.session(gone, {.date = "2025-03-08", .cost = 1000, .archived = "Борис"});
        // A completed professional event is an expense: it lowers the profit to 6500 - 1500 = 5000
        // and does not count as income.
        f.session(events, {.date = "2025-03-11", .cost = 1500, .type = "SUPERVISION", .title = "Разбор",
                           .linked = anna});
        // A cancelled professional event enters neither the sum nor the count of the CANCELED
        // card, which stay at 2500 and 1, yet it is listed in that journal.
        f.session(events, {.date = "2025-03-12", .status = "CANCELED", .cost = 800, .type = "OTHER"});
        // Dated after the fixture's 20 March: the current month reaches to its end, so the session
        // is counted as planned.
        f.session(anna, {.date = "2025-03-25", .status = "PLANNED", .cost = 4000});
        f.session(anna, {.date = "2025-03-26", .status = "CANCELED", .cost = 2500});
        // Belongs to the previous month, so it stays out of the figures until the second chip is
        // clicked.
        f.session(anna, {.date = "2025-02-10", .cost = 7000});

        FinanceScreen *s = f.open();
        QVERIFY(f.rowsShown(6));
        QCOMPARE(s->profitText(), QStringLiteral("5000 ₽"));
        QCOMPARE(s->incomeText(), QStringLiteral("6500 ₽"));
        QCOMPARE(s->expensesText(), QStringLiteral("1500 ₽"));
        QCOMPARE(f.card("COMPLETED")->value(), QStringLiteral("6"));
        // 6500 / 6 = 1083.3, shown without its fraction; the two sessions of cost 0 are part of
        // the divisor.
        QCOMPARE(f.card("COMPLETED")->line(), QStringLiteral("Ср. чек: 1083 ₽"));
        QCOMPARE(f.card("EXPENSES")->line(), QStringLiteral("Проф. событий: 1"));
        QCOMPARE(f.card("PLANNED")->value(), QStringLiteral("4000 ₽"));
        QCOMPARE(f.card("PLANNED")->line(), QStringLiteral("Записей: 1"));
        QCOMPARE(f.card("CANCELED")->value(), QStringLiteral("2500 ₽"));
        QCOMPARE(f.card("CANCELED")->line(), QStringLiteral("Отмен: 1"));
        // Newest first; the express session reads "Событие", the archived client its stored name.
        QCOMPARE(f.titles(), (QStringList{"Борис", "Событие", "Анна", "Анна", "Анна", "Анна"}));
        QCOMPARE(f.amounts(), (QStringList{"+ 1000 ₽", "+ 500 ₽", "+ 0 ₽", "+ 0 ₽", "+ 2000 ₽", "+ 3000 ₽"}));

        QCOMPARE(s->warningText(), QStringLiteral("Внимание: в 2 завершенных сеансах не указана стоимость!"));
        QTest::mouseClick(f.warning(), Qt::LeftButton);
        QCOMPARE(s->selectedCategory(), QStringLiteral("NO_COST"));
        QCOMPARE(s->historyCaption(), QStringLiteral("СЕАНСЫ БЕЗ УКАЗАННОЙ СТОИМОСТИ"));
        QCOMPARE(f.selectedCards(), QStringList());
        QVERIFY(f.rowsShown(2));
        // The date outranks the time: free2 is of 6 March at 09:00 and stands above free1 of 5
        // March at 10:00.
        QCOMPARE(f.history()->session(0).id, free2);
        QCOMPARE(f.history()->session(1).id, free1);

        QTest::mouseClick(f.card("EXPENSES"), Qt::LeftButton);
        QCOMPARE(f.selectedCards(), QStringList{"EXPENSES"});
        QCOMPARE(s->historyCaption(), QStringLiteral("ПРОФЕССИОНАЛЬНЫЕ РАСХОДЫ"));
        QVERIFY(f.rowsShown(1));
        const finance::HistoryRowText supervision = f.history()->text(0);
        QCOMPARE(supervision.title, QStringLiteral("Разбор"));
        QCOMPARE(supervision.caseLine, std::optional<QString>(QStringLiteral("Случай: Анна")));
        QCOMPARE(supervision.amount, std::optional<QString>(QStringLiteral("- 1500 ₽")));

        // Cancelled professional events are listed with a chevron and no amount.
        QTest::mouseClick(f.card("CANCELED"), Qt::LeftButton);
        QCOMPARE(s->historyCaption(), QStringLiteral("ЖУРНАЛ ОТМЕН"));
        QVERIFY(f.rowsShown(2));
        QCOMPARE(f.titles(), (QStringList{"Анна", "Событие"}));
        QCOMPARE(f.amounts(), (QStringList{">", ">"}));

        // Another period keeps the category.
        QTest::mouseClick(f.chips()[1], Qt::LeftButton);
        QCOMPARE(s->selectedPeriod(), QStringLiteral("Прошлый месяц"));
        QVERIFY(f.chips()[1]->styleSheet().contains("font-weight: bold"));
        QCOMPARE(s->selectedCategory(), QStringLiteral("CANCELED"));
        // February holds one completed session and no cancellation, so the list empties while the
        // income becomes 7000, which needs a wait of its own.
        QVERIFY(f.rowsShown(0));
        QVERIFY(waitUntil([&] { return s->incomeText() == QStringLiteral("7000 ₽"); }));
        QVERIFY(s->isHistoryEmptyShown());
        QCOMPARE(s->warningText(), QString());
    }

    // A write anywhere reaches the tab; a tap opens the session page, or says it is not there.
    void followsWritesAndOpensSessions() {
        Fixture f;
        const qint64 anna = f.client(QStringLiteral("Анна"));
        FinanceScreen *s = f.open();
        // Seeded after the screen has loaded, so the row can reach it only through the running
        // queries.
        const qint64 id = f.session(anna, {.cost = 3000});
        QVERIFY(f.rowsShown(1));
        QVERIFY(waitUntil([&] { return s->profitText() == QStringLiteral("3000 ₽"); }));

        f.tapRow(0);
        const auto bar = f.shown.root.messageBars()->last();
        QVERIFY(bar);
        QCOMPARE(bar->color, app::BarColors::info);

        qint64 opened = 0;
        // Setting the hook after the screen was built shows that it is looked up at the time of
        // the tap, not copied in the constructor.
        f.registry.entries<app::ShellHooks>().openSessionWorkspace = [&](QWidget *, qint64 sessionId) {
            opened = sessionId;
        };
        f.tapRow(0);
        QCOMPARE(opened, id);
    }

    // After the database is replaced the queries run on the new handle and follow its writes.
    void restartsAfterDatabaseReplacement() {
        Fixture f;
        const qint64 anna = f.client(QStringLiteral("Анна"));
        f.session(anna, {.cost = 3000});
        FinanceScreen *s = f.open();
        QVERIFY(f.rowsShown(1));
        const auto before = f.registry.get<db::PracticeDatabase>();
        runTask(f.registry.get<db::DatabaseManager>()->reloadDatabase());
        QVERIFY(f.registry.get<db::PracticeDatabase>() != before);
        f.session(anna, {.date = "2025-03-11", .cost = 2000});
        QVERIFY(f.rowsShown(2));
        // Both rows count, 3000 + 2000, so the one seeded before the reload is read through the
        // new handle.
        QVERIFY(waitUntil([&] { return s->incomeText() == QStringLiteral("5000 ₽"); }));
    }

    // A history longer than its first page shows the page at once and then every row, newest
    // first (rows of one date and time in one order), with totals over all rows; later writes
    // reach the whole list, and another category starts with its own page again.
    void longHistoryShowsEveryRow() {
        Fixture f;
        const qint64 anna = f.client(QStringLiteral("Анна"));
        QList<qint64> ids;
        for (int i = 0; i < 130; ++i) {
            // Integer division puts two rows on each date, 29 days apart: i = 0 and 1 fall on
            // 2015-01-01, i = 2 and 3 on 2015-01-30, and the last pair on 2020-01-31.
            const QDate day = QDate(2015, 1, 1).addDays(i / 2 * 29);
            // Pairs on one date and time, and a few without a time.
            ids << f.session(anna, {.date = day.toString(Qt::ISODate), .cost = 1000 + i,
                                    .start = i % 13 == 0 ? QString() : QStringLiteral("10:00")});
        }
        // Must stay out of the completed list and its count, and is later the single row of the
        // planned category.
        f.session(anna, {.date = "2016-05-05", .status = "PLANNED", .cost = 500});
        FinanceScreen *s = f.open();
        QList<int> seen;
        QObject probe;
        const auto count = [&] {
            if (seen.isEmpty() || seen.last() != f.history()->rowCount())
                seen << f.history()->rowCount();
        };
        // A timer of interval 0 fires whenever the event loop gets round to it, so count can note
        // the lengths the list passes through while the rest loads.
        auto *timer = new QTimer(&probe);
        QObject::connect(timer, &QTimer::timeout, &probe, count);
        timer->start(0);
        s->selectPeriod(db::FinancePeriod::allTime);
        QVERIFY(f.rowsShown(130));
        QVERIFY(f.rowsShown(130)); // still complete once shown
        timer->stop();
        QVERIFY2(seen.contains(130) && !seen.contains(131), qPrintable(QString::number(seen.size())));
        // 0 is the empty current month, 40 the first page and 130 the whole list; another length
        // would mean that rows arrive piecemeal.
        for (int n : seen)
            QVERIFY2(n == 0 || n == 40 || n == 130, qPrintable(QString::number(n)));
        QSet<qint64> shown;
        for (int i = 0; i < 130; ++i) {
            const db::FinanceHistoryRow &row = f.history()->session(i);
            shown.insert(row.id);
            if (i > 0) {
                const db::FinanceHistoryRow &prev = f.history()->session(i - 1);
                // A missing time becomes an empty string, which sorts lowest: the row of i = 0
                // stands below that of i = 1 on the same date. Equal times are decided by the id,
                // and the strict comparison also rules out a repeated row.
                const auto key = [](const db::FinanceHistoryRow &r) {
                    return std::tuple(r.sessionDate, r.startTime.value_or(QString()), r.id);
                };
                QVERIFY(key(prev) > key(row));
            }
        }
        QCOMPARE(shown, QSet<qint64>(ids.cbegin(), ids.cend()));
        QCOMPARE(s->summary().completedCount, 130);

        // Older than the other rows, it belongs at index 130, far past the first page, so an
        // update limited to that page would miss it.
        const qint64 oldest = f.session(anna, {.date = "2010-01-01", .cost = 700});
        QVERIFY(f.rowsShown(131));
        QCOMPARE(f.history()->session(130).id, oldest);

        s->selectCategory(db::FinanceCategory::planned);
        QVERIFY(f.rowsShown(1));
        s->selectCategory(db::FinanceCategory::completed);
        QVERIFY(f.rowsShown(131));
    }
};

QTEST_MAIN(FinanceScreenTest)
#include "tst_financescreen.moc"
