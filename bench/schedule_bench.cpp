// The schedule tab on a generated ten-year practice (300 clients, 15,000 sessions, 500 day
// exceptions): the data of the month, quarter and year views (their watched queries to the first
// delivery and the fold to what they draw), and the painting of the day timeline with 12 sessions
// and of the month grid, offscreen.

#include "shell/serviceinstalls.h"
#include "app/serviceregistry.h"
#include "database/clientrepository.h"
#include "database/practicedatabase.h"
#include "database/schedulerepository.h"
#include "database/sessionrules.h"
#include "schedule/periodstats.h"
#include "schedule/schedulestate.h"
#include "schedule/ui/daytimeline.h"
#include "schedule/ui/schedulecalendar.h"
#include "schedule/ui/scheduleparts.h"
#include "schedule/ui/schedulescreen.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

using namespace tz;
using namespace tz::db;

namespace {

// A fixed clock instead of the real one: the benchmarks query literal periods (June 2025, the
// second quarter of 2025, the year 2024), and these hold data because generate() fills 2015-06-16
// to 2025-07-16 around this date. Move one and the others must move too.
const QDateTime kNow(QDate(2025, 6, 16), QTime(12, 0));
const QDate kFirstDay = kNow.date().addYears(-10);
constexpr int kClients = 300;
constexpr int kSessions = 15000;
// An upper bound: the dates are drawn at random, so two draws can fall on one day.
constexpr int kExceptions = 500;

std::shared_ptr<PracticeDatabase> g_db;
// What the screens built by the benchmarks receive their services from.
app::ServiceRegistry *g_registry = nullptr;

// Fills the database through a connection of its own, in one transaction, and closes it before
// main opens the same file on a worker. The seed is constant, so each run of the program measures
// the same practice.
void generate(const QString &path) {
    static const char *hours[] = {"09:00", "10:00", "11:00", "12:00", "14:00", "15:00", "16:00", "17:00", "18:00"};
    QRandomGenerator rng(20250616);
    auto setup = PracticeDatabase::direct(path);
    auto job = setup->transaction([&](SqlExecutor &ex) {
        const QString stamp = isoText(QDateTime(kFirstDay, QTime(9, 0)));
        QList<qint64> clients;
        for (int i = 0; i < kClients; ++i)
            clients << ex.insert(forInsert(ClientInsert{QStringLiteral("Клиент %1").arg(i), stamp, stamp}));
        // Weekdays up to a month past kNow, 2632 of them, so that there are planned sessions as
        // well as past ones.
        QList<QDate> days;
        for (QDate d = kFirstDay; d <= kNow.date().addMonths(1); d = d.addDays(1))
            if (d.dayOfWeek() <= 5)
                days << d;
        int made = 0;
        for (int di = 0; di < days.size() && made < kSessions; ++di) {
            const QDate d = days.at(di);
            // Spreads what is left over the days that are left, give or take one: on the first day
            // 15000 / 2632 is 5, so 4 to 6 sessions. Recomputing the share daily evens out the
            // random part, and the outer min keeps the total from passing kSessions.
            const int want = std::min<int>(kSessions - made, (kSessions - made) / int(days.size() - di) + rng.bounded(-1, 2));
            // Indices into hours, so the two lists must stay the same length. A taken index is
            // removed, and starts are at least an hour apart, so the 50-minute sessions of one day
            // never overlap.
            QList<int> free{0, 1, 2, 3, 4, 5, 6, 7, 8};
            for (int k = 0; k < want && !free.isEmpty(); ++k, ++made) {
                const QString start = QString::fromLatin1(hours[free.takeAt(rng.bounded(int(free.size())))]);
                // Days before kNow are completed in about 88 cases of 100 and cancelled otherwise;
                // the day of kNow itself already counts as planned.
                const QString status = d < kNow.date() ? (rng.bounded(100) < 88 ? QStringLiteral("COMPLETED")
                                                                                : QStringLiteral("CANCELED"))
                                                       : QStringLiteral("PLANNED");
                ex.insert(forInsert(SessionInsert{.clientId = clients.at(rng.bounded(kClients)),
                                                  .sessionDate = formatDateKey(d),
                                                  .createdAt = stamp,
                                                  .updatedAt = stamp,
                                                  .startTime = std::optional(start),
                                                  .endTime = std::optional(addMinutesToTime(start, 50)),
                                                  .status = status}));
            }
        }
        // One statement gives every row the same length and price, after the inserts and inside
        // the same transaction. The 50 matches the end times written above.
        ex.executeScript(QStringLiteral("UPDATE sessions SET duration_minutes = 50, session_cost = 3500"));
        for (int i = 0; i < kExceptions; ++i) {
            ScheduleExceptionsCompanion c;
            // The offset runs from 0 to 3649, so the last possible exception is on 2025-06-12,
            // four days before kNow.
            c.date = formatDateKey(kFirstDay.addDays(rng.bounded(3650)));
            // About one exception in four is a day that is not blocked.
            c.isBlocked = qint64(rng.bounded(4) == 0 ? 0 : 1);
            c.updatedAt = stamp;
            ex.insert(c, InsertMode::InsertOrIgnore);
        }
    });
    // The transaction's function uses the local rng by reference, so this function must not return
    // before it has finished; the close must also come after it.
    job.waitForFinished();
    setup->closeDatabase().waitForFinished();
}

// Turns a watched query into a blocking call by running a local event loop until its first result.
// The list is returned by value, so it outlives the watch and its owner.
template <class T>
QList<T> firstDelivery(Watch<QList<T>> *w) {
    // A result may have come while another watch was being waited for, as in BM_QuarterData.
    // Waiting for a signal that has already passed could block for good, since nothing changes the
    // data any more.
    if (w->deliveries() == 0) {
        QEventLoop loop;
        QObject::connect(w, &WatchBase::delivered, &loop, &QEventLoop::quit);
        // A query that fails ends without delivering; this wakes the loop so that the check below
        // can stop the program with the error.
        QObject::connect(w, &WatchBase::ended, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (w->deliveries() == 0)
        qFatal("watched query ended: %s", qPrintable(w->errorText()));
    return w->value();
}

double ms(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

// Filled by record() and read by main under the same names, so a name changed in a benchmark must
// change in main's targets too.
std::map<std::string, double> g_medians;

// Sorts the caller's samples in place and takes the middle one, the upper of the two for an even
// count: index 2 of 4. The library may call a benchmark several times while it looks for an
// iteration count; each call overwrites the median, so the last one stands.
void record(benchmark::State &state, std::vector<double> &times, const char *name) {
    std::sort(times.begin(), times.end());
    const double median = times.empty() ? 0 : times[times.size() / 2];
    state.counters["median_ms"] = median;
    g_medians[name] = median;
}

// The month shown (June 2025): sessions and exceptions, then counts by day and the exception map.
void BM_MonthData(benchmark::State &state) {
    ScheduleRepository repo(g_db);
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QObject owner;
        // The exceptions are asked for after the sessions have arrived, so the time is the sum of
        // both waits.
        const auto sessions = firstDelivery(repo.watchSessionsBetween("2025-06-01", "2025-06-30", &owner));
        const auto exceptions = firstDelivery(repo.watchExceptionsBetween("2025-06-01", "2025-06-30", &owner));
        benchmark::DoNotOptimize(schedule::sessionCountsByDate(sessions));
        benchmark::DoNotOptimize(schedule::exceptionMap(exceptions));
        times.push_back(ms(t));
        // Manual time is given in seconds while the samples are in milliseconds. It is taken
        // before owner goes out of scope, so tearing down the watches is not counted.
        state.SetIterationTime(times.back() / 1e3);
    }
    record(state, times, "month data");
}

void BM_QuarterData(benchmark::State &state) {
    ScheduleRepository repo(g_db);
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QObject owner;
        QList<Watch<QList<Session>> *> months;
        // All three months are requested before any is waited for, so their queries are under way
        // together, unlike the two in BM_MonthData.
        for (int m = 4; m <= 6; ++m)
            months << repo.watchSessionsBetween(schedule::monthFirstKey(2025, m), schedule::monthLastKey(2025, m), &owner);
        for (auto *w : months)
            benchmark::DoNotOptimize(schedule::foldMonthFigures(firstDelivery(w)));
        times.push_back(ms(t));
        state.SetIterationTime(times.back() / 1e3);
    }
    record(state, times, "quarter data");
}

void BM_YearData(benchmark::State &state) {
    ScheduleRepository repo(g_db);
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QObject owner;
        // 2024 is the last calendar year that the generated data covers in full: 262 weekdays at
        // nearly six sessions each, about 1,500 rows.
        const auto sessions = firstDelivery(repo.watchSessionsBetween("2024-01-01", "2024-12-31", &owner));
        benchmark::DoNotOptimize(schedule::foldYearStatistics(sessions));
        times.push_back(ms(t));
        state.SetIterationTime(times.back() / 1e3);
    }
    record(state, times, "year data");
}

// The whole 24-hour column (2260 high) with twelve sessions, bands and the now-line.
void BM_PaintDayTimeline(benchmark::State &state) {
    QList<Session> sessions;
    for (int i = 0; i < 12; ++i) {
        Session s{};
        s.id = i + 1;
        s.clientId = i + 1;
        s.sessionDate = formatDateKey(kNow.date());
        // Starts run hourly from 08:00 to 19:00 and end 50 minutes later. The first lies before
        // the working hours set below, and the one at 13:00, marked as conflicted, falls in the
        // break.
        s.startTime = formatTimeOfDay(8 * 60 + i * 60);
        s.endTime = formatTimeOfDay(8 * 60 + i * 60 + 50);
        s.durationMinutes = 50;
        s.status = i % 3 == 0 ? QStringLiteral("COMPLETED") : QStringLiteral("PLANNED");
        s.isConflicted = i == 5 ? 1 : 0;
        s.eventType = QStringLiteral("CLIENT");
        sessions << s;
    }
    db::ClientIndex clients;
    for (int i = 1; i <= 12; ++i) {
        Client c{};
        c.id = i;
        c.fullName = QStringLiteral("Клиентка с длинным именем %1").arg(i);
        clients.insert(c.id, c);
    }
    WorkingHour hours{};
    hours.startTime = QStringLiteral("09:00");
    hours.endTime = QStringLiteral("21:00");
    hours.breakStartTime = QStringLiteral("13:00");
    hours.breakEndTime = QStringLiteral("14:00");
    hours.defaultBufferMinutes = 10;
    schedule::DayTimelineCanvas canvas;
    canvas.resize(420, schedule::timeline::kHeight + schedule::timeline::kBottomSpace);
    canvas.setDay(sessions, clients, hours, 12 * 60);
    // The image, the canvas and its data are made once, outside the timed loop, so a sample holds
    // just the fill and the painting.
    QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        image.fill(Qt::black);
        canvas.render(&image);
        times.push_back(ms(t));
        state.SetIterationTime(times.back() / 1e3);
    }
    record(state, times, "paint day timeline");
}

// The month view of June 2025 as the tab shows it, painted once its data has arrived.
void BM_PaintMonthGrid(benchmark::State &state) {
    // The screen gets kNow as its clock, and main has already set the selected date to the same
    // day, so June 2025 is shown whatever the real date.
    auto screen =
        std::make_unique<schedule::ScheduleScreen>(schedule::scheduleServices(*g_registry, [] { return kNow; }));
    screen->resize(420, 760);
    screen->setViewMode(schedule::kModeMonth);
    QElapsedTimer wait;
    wait.start();
    // The data arrives through the event loop, so events are processed for a fixed half second
    // before the first sample; without this the grid could be painted empty.
    while (wait.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QWidget *body = screen->body();
    // At least 420x600, even if the body is still smaller.
    QImage image(body->size().expandedTo(QSize(420, 600)), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        image.fill(Qt::black);
        body->render(&image);
        times.push_back(ms(t));
        state.SetIterationTime(times.back() / 1e3);
    }
    record(state, times, "paint month grid");
}

} // namespace

BENCHMARK(BM_MonthData)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_QuarterData)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_YearData)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PaintDayTimeline)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PaintMonthGrid)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The order matters: the database is generated, then opened on its worker, then handed to the
// registry, and the benchmarks run last because they use both globals. The exit code is 0 when
// every median is under its target.
int main(int argc, char **argv) {
    // Must come before QApplication, which picks the platform when it is constructed. A platform
    // chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    // Keeps user settings in INI format inside the temporary directory, apart from those of the
    // person running this.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
    const QString path = dir.filePath(QStringLiteral("sand_therapy.db"));
    QElapsedTimer t;
    t.start();
    generate(path);
    std::printf("Generated %d clients, %d sessions, up to %d day exceptions in %.1f s\n", kClients, kSessions,
                kExceptions, double(t.elapsed()) / 1000.0);
    g_db = PracticeDatabase::onWorker([path] { return path; });
    // Waits for a trivial query, so that opening the database is not charged to the first
    // benchmark.
    g_db->run([](SqlExecutor &ex) { return ex.select(QStringLiteral("SELECT 1")).size(); }).waitForFinished();

    app::ServiceRegistry registry;
    const auto handle = g_db;
    // Screens get the same database object as the data benchmarks, not a second connection.
    registry.provideOnDatabase<PracticeDatabase>([handle](app::ServiceRegistry &) { return handle; });
    shell::installScheduleServices(registry);
    g_registry = &registry;
    registry.get<schedule::ScheduleState>()->setSelectedDate(kNow);

    benchmark::RunSpecifiedBenchmarks();

    std::printf("\nmedians against their targets:\n");
    bool ok = true;
    const std::pair<const char *, double> targets[] = {{"month data", 20},
                                                       {"quarter data", 20},
                                                       {"year data", 20},
                                                       {"paint day timeline", 16},
                                                       {"paint month grid", 16}};
    for (const auto &[name, target] : targets) {
        const double v = g_medians[name];
        // The comparison is strict, so a median equal to its target counts as over. One miss fails
        // the run, but the remaining rows are still printed.
        ok = ok && v < target;
        std::printf("  %-20s %8.3f ms (target < %.0f ms) %s\n", name, v, target, v < target ? "ok" : "OVER");
    }
    g_db->closeDatabase().waitForFinished();
    // The worker thread ends while the application still runs.
    g_db.reset();
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
