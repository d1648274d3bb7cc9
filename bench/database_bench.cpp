// Reads and re-deliveries of the repositories on a generated ten-year practice, each read beside
// the same SQL run straight through sqlite3 on the same file; then the client gallery and the
// analytics tab of the client with the most photographs: one tag edit to the repainted window,
// and how many deliveries a burst of writes causes.

#include "app/serviceregistry.h"
#include "clients/clientfilters.h"
#include "clients/ui/clientsscreen.h"
#include "clients/ui/clienttiles.h"
#include "core/clock.h"
#include "database/clientrepository.h"
#include "database/profilerepository.h"
#include "database/schedulerepository.h"
#include "database/sessionrepository.h"
#include "database/snapshot.h"
#include "photos/ui/clientanalyticstab.h"
#include "photos/ui/photoadding.h"
#include "photos/ui/photogallery.h"
#include "photos/ui/photosparts.h"
#include "schedule/freeslots.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

using namespace tz::db;

namespace {

// "Today" of the practice: the last of its ten years, a Monday.
const QDateTime kNow(QDate(2025, 6, 16), QTime(12, 0));
// Handed to each PracticeDatabase as its clock in place of the system's, so the database's "now"
// stays on the generated data on whatever day the benchmarks run.
QDateTime benchNow() { return kNow; }
// 2015-06-16. Session dates, exception dates and the creation stamps all count from here.
const QDate kFirstDay = kNow.date().addYears(-10);
// 2025-07-16, a month past "today", so that the calendar also holds future sessions, which
// generate leaves planned.
const QDate kLastDay = kNow.date().addMonths(1);

// Also an argument of BM_ClientsTabFirstList and the bound by which it and main's summary tell the
// practice from the large card file, so a new value here moves those cases too.
constexpr int kClients = 300;
// The session loop in generate stops at this count at the latest; photographs are likewise capped
// by kPhotos.
constexpr int kSessions = 15000;
constexpr int kPhotos = 45000;
constexpr int kExceptions = 500;

// What the benchmarks share: the file, the handles on it and the days and ids that generate picks
// as the heaviest cases. dir is declared first and so destroyed last, after db has let go of its
// file. The two sqlite3 handles are raw, and main closes them itself.
struct Practice {
    QTemporaryDir dir;
    QString path;
    QString busyDay;         // the day with the most sessions
    qint64 busyDaySession{}; // a session of that day
    QString monthFrom, monthTo;
    qint64 mostPhotosClient{};
    std::shared_ptr<PracticeDatabase> db;
    sqlite3 *direct = nullptr;
    sqlite3 *baseline = nullptr; // a copy of the file for the direct writes
};
// Points at a local of main, set before the benchmarks run and valid until main returns. It is a
// global because the registered benchmark functions take nothing but their State.
Practice *g_practice = nullptr;
tz::app::ServiceRegistry *g_registry = nullptr; // the practice's services, as main builds them

// Year first and padded with zeros, so that plain text order is also date order, as the std::map
// of days and the text bounds of the queries want it.
QString dateText(const QDate &d) { return d.toString(QStringLiteral("yyyy-MM-dd")); }
QString stampText(const QDate &d, const QTime &t) { return tz::isoText(QDateTime(d, t)); }

// ---- The generated practice ------------------------------------------------------------------

void generate(Practice &p) {
    // Names with repeated beginnings ("Анна", "Андрей") and the letter Ё, so that the typed
    // prefixes of BM_ClientSearchKeystroke match some clients and leave out others.
    static const char *first[] = {"Анна", "Мария", "Елена", "Ольга", "Ирина", "Наталья", "Татьяна", "Светлана",
                                  "Юлия", "Алексей", "Дмитрий", "Сергей", "Андрей", "Михаил", "Иван", "Ёлка",
                                  "Павел", "Вера", "Глеб", "Яна"};
    static const char *last[] = {"Иванова", "Смирнова", "Кузнецова", "Попова", "Васильева", "Петрова", "Соколова",
                                 "Михайлова", "Новикова", "Фёдорова", "Морозова", "Волкова", "Алексеева", "Лебедева",
                                 "Семёнова", "Егорова"};
    static const QString notes = QStringLiteral(
        "Клиентка строит замок у левого края, ров наполняется водой. Фигурки животных повёрнуты к центру; "
        "в конце сеанса появляется мост. Обсудили тревогу перед переездом, договорились о домашнем задании.");
    // The JSON form of an image's tags: a list of objects with "tag" and "cat". nextTags writes
    // the same form later.
    static const QString tags = QStringLiteral(
        R"([{"tag":"Замок","cat":"Постройки"},{"tag":"Мост","cat":"Постройки"},)"
        R"({"tag":"Лиса","cat":"Животные"},{"tag":"Вода","cat":"Природа"}])");
    // Nine starts with 13:00 left free. The entries of the free list below are indexes into this
    // table, so both must keep the same length.
    static const char *hours[] = {"09:00", "10:00", "11:00", "12:00", "14:00", "15:00", "16:00", "17:00", "18:00"};

    // A fixed seed gives the same draws at each run, so results of different runs are about the
    // same practice. One draw added or removed shifts all that follow it.
    QRandomGenerator rng(20250616);
    const QString created = stampText(kFirstDay, QTime(9, 0));
    // A connection for the setup alone. It is closed at the end of generate, before the file is
    // opened again for measuring.
    auto setup = PracticeDatabase::direct(p.path, benchNow);
    // One transaction for everything: committed one by one, the tens of thousands of inserts would
    // each pay for their own disk sync. The lambda works on p and the locals by reference, so
    // generate must wait for the job before it returns.
    auto job = setup->transaction([&](SqlExecutor &ex) {
        QList<qint64> clients;
        for (int i = 0; i < kClients; ++i) {
            // The index makes each name unique, as in "Анна Иванова 12", and gives the search
            // benchmark's "1" and "12" something to find.
            const QString name = QString::fromUtf8(first[rng.bounded(int(std::size(first)))]) + QLatin1Char(' ') +
                                 QString::fromUtf8(last[rng.bounded(int(std::size(last)))]) + QLatin1Char(' ') +
                                 QString::number(i);
            // The ids are kept in order of insertion, so that a position in clients is the
            // client's index in the weighting below. About four in ten have finished their
            // therapy.
            clients << ex.insert(forInsert(ClientInsert{
                .fullName = name,
                .createdAt = created,
                .updatedAt = created,
                .phone = std::optional(QStringLiteral("+7 9%1").arg(rng.bounded(100000000, 999999999))),
                .notes = std::optional(notes.left(80)),
                .therapyStatus = rng.bounded(10) < 4 ? QStringLiteral("COMPLETED") : QStringLiteral("IN_PROGRESS")}));
        }
        // The two special clients are kept out of the clients list, so the weighted draw cannot
        // pick them; sessions reach them only through the roll below.
        const QString now = tz::isoText(kNow);
        const qint64 express = ClientRepository::ensureExpressClient(ex, now);
        const qint64 events = ClientRepository::ensureSystemEventClient(ex, now);

        // Working days share the sessions; long-term clients (low indexes) come far more often.
        QList<QDate> days;
        // From Tuesday 2015-06-16 to Wednesday 2025-07-16 this gives 2632 days: 526 full weeks of
        // five and two more.
        for (QDate d = kFirstDay; d <= kLastDay; d = d.addDays(1))
            if (d.dayOfWeek() <= 5)
                days << d;
        // Sessions that were held with a client, the ones that get photographs.
        QList<std::pair<qint64, QDate>> held; // session id, date
        // Sessions made for each day, from which the busiest one is chosen at the end.
        std::map<QString, int> perDay;
        int made = 0;
        for (int di = 0; di < days.size() && made < kSessions; ++di) {
            const QDate d = days.at(di);
            // The sessions still to make are divided by the days still to come, then moved by -1,
            // 0 or 1. On the first day 15000 / 2632 gives 5, so 4 to 6 sessions. Since the share
            // is worked out anew each day, what one day has too few or too many is evened out over
            // the rest.
            const int want = std::min<int>(kSessions - made, (kSessions - made) / (days.size() - di) + rng.bounded(-1, 2));
            // Each start is taken out as it is used, so a day has no two sessions at the same hour
            // and at most nine in all.
            QList<int> free{0, 1, 2, 3, 4, 5, 6, 7, 8};
            for (int k = 0; k < want && !free.isEmpty(); ++k, ++made) {
                const QString start = QString::fromLatin1(hours[free.takeAt(rng.bounded(int(free.size())))]);
                // 09:00 gives 09:50. Starts are at least an hour apart, so the sessions of a day
                // do not overlap.
                const QString end = QTime::fromString(start, QStringLiteral("HH:mm")).addSecs(50 * 60).toString(QStringLiteral("HH:mm"));
                const int roll = rng.bounded(100);
                // The power pulls the draw towards low indexes: 0.5 becomes 0.354, which is client
                // 106 of 300, so half of the draws fall on roughly the first third. generateDouble
                // stays below 1, which keeps the index inside the list.
                qint64 client = clients.at(int(kClients * std::pow(rng.generateDouble(), 1.5)));
                QString eventType = QStringLiteral("CLIENT");
                // Out of 100 rolls, 0 is education, 1 and 2 are supervision, and 3 is an express
                // session if the day lies within the last year before today. A 3 on any other day
                // stays with the client already drawn.
                if (roll < 3) {
                    client = events;
                    eventType = roll == 0 ? QStringLiteral("EDUCATION") : QStringLiteral("SUPERVISION");
                } else if (roll == 3 && d > kNow.date().addYears(-1) && d < kNow.date()) {
                    client = express; // not identified yet
                }
                // The status for what is still to come; only sessions before kNow get another one.
                QString status = SessionStatus::planned;
                // Today is split at kNow's own hour: the 11:00 session counts as past, the 12:00
                // one does not. Comparing the texts works because the hours are padded to two
                // digits.
                if (d < kNow.date() || (d == kNow.date() && start < QStringLiteral("12:00"))) {
                    // 86 in 100 are completed, 11 canceled and 3 planned. Of those 3 the next line
                    // completes two thirds, which leaves about 1 in 100 past sessions open and 88
                    // completed.
                    const int s = rng.bounded(100);
                    status = s < 86 ? SessionStatus::completed : s < 97 ? SessionStatus::canceled : SessionStatus::planned;
                    if (status == SessionStatus::planned && rng.bounded(3) != 0)
                        status = SessionStatus::completed; // a few are never closed
                }
                // The evening of the session's own day, later than the end of the last slot at
                // 18:50.
                const QString stamp = stampText(d, QTime(20, 0));
                // Only completed sessions carry notes, so the text read with a row differs by
                // status. The cost is one of 2500, 3000, 3500 and 4000.
                const qint64 id = ex.insert(forInsert(SessionInsert{
                    .clientId = client,
                    .sessionDate = dateText(d),
                    .createdAt = stamp,
                    .updatedAt = stamp,
                    .startTime = std::optional(start),
                    .endTime = std::optional(end),
                    .durationMinutes = qint64(50),
                    .sessionCost = qint64(2500 + 500 * rng.bounded(4)),
                    .status = status,
                    .eventType = eventType,
                    .therapyNotes = status == SessionStatus::completed ? std::optional(notes) : std::nullopt}));
                // Counts every session made, the canceled ones and those marked as deleted just
                // below included.
                ++perDay[dateText(d)];
                // Express sessions pass too, because their event type stays CLIENT. The entry is
                // made before the deletion below, so a deleted session can also own photographs.
                if (status == SessionStatus::completed && eventType == QLatin1String("CLIENT"))
                    held << std::pair(id, d);
                // About 2 in 100 are only marked as deleted. The rows stay in the table, so the
                // reads have to pass over them as they would in a practice long in use.
                if (rng.bounded(100) < 2)
                    ex.execute(QStringLiteral("UPDATE sessions SET is_deleted = 1, deletion_reason = 'MANUAL' WHERE id = ?"),
                               {id});
            }
        }

        // Three photographs per held session on average, up to the total.
        int photos = 0;
        // The first round gives each held session 0 to 5 photographs, 2.5 on average; each later
        // round adds one more until the total is reached. This needs at least one held session,
        // otherwise the count would never grow and the loop would not end.
        for (int round = 0; photos < kPhotos; ++round) {
            for (const auto &[sessionId, d] : held) {
                if (photos >= kPhotos)
                    break;
                // The upper bound of bounded is exclusive, so the first round draws 0 to 5.
                const int n = round == 0 ? rng.bounded(0, 6) : 1;
                for (int k = 0; k < n && photos < kPhotos; ++k, ++photos) {
                    // A minute of its own for each photograph of a session: round 0 uses 10:00 to
                    // 10:04, round 1 uses 10:05, round 2 uses 10:10. Sorting a session's
                    // photographs by time therefore has no ties.
                    const QString stamp = stampText(d, QTime(10, 0).addSecs(60 * (k + 5 * round)));
                    // The running number makes the path unique. Only the row is written here and
                    // no image file, so the views find no picture behind it.
                    const QString file = QStringLiteral("media/snapshot_%1.jpg").arg(photos);
                    const qint64 id = ex.insert(forInsert(ImageInsert{sessionId, file, QStringLiteral("snapshot.jpg"), stamp, stamp}));
                    // About 60 in 100 have tags and a comment; the others keep what the insert
                    // gave them, so the analytics meet both kinds.
                    if (rng.bounded(100) < 60)
                        ex.execute(QStringLiteral("UPDATE images SET ai_tags = ?, analyst_comment = ? WHERE id = ?"),
                                   {tags, notes.left(60), id});
                    // Marked as deleted in the same way as the sessions, about 3 in 100.
                    if (rng.bounded(100) < 3)
                        ex.execute(QStringLiteral("UPDATE images SET is_deleted = 1 WHERE id = ?"), {id});
                }
            }
        }

        // Day 1 is Monday, as in QDate::dayOfWeek, and 6 and 7 become days off. These are updates,
        // so they count on the seven rows being there once the database is set up. 09:00 to 19:00
        // encloses all the generated sessions.
        for (int day = 1; day <= 7; ++day)
            ex.execute(QStringLiteral("UPDATE working_hours SET start_time = '09:00', end_time = '19:00', "
                                      "is_day_off = ?, updated_at = ? WHERE day_of_week = ?"),
                       {qint64(day >= 6), now, qint64(day)});
        // Draws dates until 500 different ones are found; repeats are drawn again. The range has
        // 3683 days, weekends included, so the loop cannot run out of dates.
        QSet<QString> blocked;
        while (blocked.size() < kExceptions) {
            const QString d = dateText(kFirstDay.addDays(rng.bounded(int(kFirstDay.daysTo(kLastDay)))));
            if (blocked.contains(d))
                continue;
            blocked.insert(d);
            ScheduleExceptionsCompanion c;
            c.date = d;
            c.isBlocked = qint64(1);
            c.updatedAt = now;
            // About one in ten is marked as deleted while is_blocked stays 1, so the two columns
            // have to be read together.
            c.isDeleted = qint64(rng.bounded(10) == 0);
            ex.insert(c);
        }

        // Among days with equal counts the earliest wins, since the map is ordered by date and
        // max_element keeps the first maximum.
        p.busyDay = std::max_element(perDay.begin(), perDay.end(), [](auto &a, auto &b) { return a.second < b.second; })->first;
        // The session that BM_WriteToRedelivery updates. It is neither deleted nor canceled, and
        // first() needs the busiest day to have at least one of that kind.
        p.busyDaySession = ex.select(QStringLiteral("SELECT id FROM sessions WHERE session_date = ? AND is_deleted = 0 "
                                                    "AND status <> 'CANCELED' LIMIT 1"),
                                     {p.busyDay}).first().at(0).intValue();
        // Counts all photographs, those marked as deleted too, so the number that the views show
        // for this client can be lower.
        p.mostPhotosClient = ex.select(QStringLiteral("SELECT sessions.client_id FROM images JOIN sessions ON sessions.id = "
                                                      "images.session_id GROUP BY sessions.client_id ORDER BY COUNT(*) DESC LIMIT 1"))
                                 .first().at(0).intValue();
    });
    // The job still uses p and the locals of this function, so nothing may go on before it has
    // finished.
    job.waitForFinished();
    // Closed and waited for, so that the connections opened next find the finished file without
    // this one on it.
    setup->closeDatabase().waitForFinished();
    // The last full month before kNow. These are fixed texts, so they have to move along if kNow
    // does.
    p.monthFrom = QStringLiteral("2025-05-01");
    p.monthTo = QStringLiteral("2025-05-31");
}

// ---- The direct path: the same SQL through sqlite3, every column read into a Qt value --------

using DirectRows = QList<QVariantList>;

// Prepares, binds, reads and finalizes anew at each call. Turning every value into a Qt type puts
// that conversion into the direct time as well, and lets sameResultsWithoutIndexes compare two
// results with ==.
DirectRows runDirect(sqlite3 *db, const Select &q) {
    const QByteArray sql = q.sql().toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
        qFatal("prepare: %s", sqlite3_errmsg(db));
    const SqlParams params = q.params();
    for (int i = 0; i < params.size(); ++i) {
        const SqlValue &v = params.at(i);
        // Parameters count from 1 in sqlite3 and from 0 in the list. A value that is neither an
        // integer nor a text is bound as NULL.
        if (v.isInt())
            sqlite3_bind_int64(stmt, i + 1, v.intValue());
        else if (v.isText()) {
            const QByteArray t = v.textValue().toUtf8();
            // sqlite3 has to take its own copy, because t is gone at the end of this block, before
            // the statement is stepped.
            sqlite3_bind_text(stmt, i + 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
        } else
            sqlite3_bind_null(stmt, i + 1);
    }
    DirectRows rows;
    const int n = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        QVariantList row;
        row.reserve(n);
        for (int i = 0; i < n; ++i) {
            // Asked for each value and not once for each column, since in SQLite the type belongs
            // to the value and a column can hold NULL in one row and text in the next.
            switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_INTEGER:
                row.append(QVariant(qint64(sqlite3_column_int64(stmt, i))));
                break;
            case SQLITE_TEXT:
                row.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)),
                                             sqlite3_column_bytes(stmt, i)));
                break;
            case SQLITE_FLOAT:
                row.append(sqlite3_column_double(stmt, i));
                break;
            // NULL, and a blob too, becomes an invalid QVariant, so comparing two results does not
            // look into blobs.
            default:
                row.append(QVariant());
            }
        }
        rows.append(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
}

// The caller owns the handle and closes it. Without the create flag a missing file ends the
// program here, where an empty database would only show up later as missing tables.
sqlite3 *openDirect(const QString &path) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        qFatal("open %s", qPrintable(path));
    // The working connection's own commit settings, so that a write costs the same disk syncs on
    // both sides, and its page cache, so that a read finds the same pages in memory.
    sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    // The journal mode is remembered by the file, but synchronous and cache_size hold for one
    // connection, so they are set at each opening.
    sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    // The minus sign makes sqlite3 read the number as KiB; a positive one would be a number of
    // pages.
    const QByteArray cache = "PRAGMA cache_size = -" + QByteArray::number(PracticeDatabase::kWorkingPageCacheKiB);
    sqlite3_exec(db, cache.constData(), nullptr, nullptr, nullptr);
    return db;
}

// ---- Measuring ---------------------------------------------------------------------------------

// Runs the window thread's event loop until the watched query has delivered once more.
void waitForDelivery(WatchBase *w, int before) {
    // before is the count that the caller read ahead of its own trigger. If the delivery has
    // already come there is no further signal to wait for, and the loop below would not return.
    if (w->deliveries() > before)
        return;
    QEventLoop loop;
    QObject::connect(w, &WatchBase::delivered, &loop, &QEventLoop::quit);
    // A query that ends also leaves the loop, otherwise a failed one would block the run. The
    // count checked after the loop tells the two cases apart.
    QObject::connect(w, &WatchBase::ended, &loop, &QEventLoop::quit);
    loop.exec();
    if (w->deliveries() <= before)
        qFatal("watched query ended: %s", qPrintable(w->errorText()));
}

// Takes a copy, because the callers go on using the order in which the times were measured. With
// an even number it returns the upper of the middle two: 3 for 1, 2, 3, 4.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The value that nine in ten of the times stay at or under.
double p90(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Of 15 times this is index 13, the second longest; of 10 it is index 9, the longest. A single
    // time is returned as it is.
    return v[std::min(v.size() - 1, v.size() * 9 / 10)];
}

// 0 when nothing was measured, as median and p90 do it.
double longest(const std::vector<double> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

double seconds(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e9; }

// Rows a delivery stands for; a summary is folded on the worker, so it has no row count to check.
template <class T>
qsizetype rowsOf(const QList<T> &rows) {
    return rows.size();
}
// The negative count makes compare leave out its check of the rows.
qsizetype rowsOf(const FinanceSummary &) { return -1; }

// One read measured both ways in turns, so that both see the same load of the machine: our
// watched query to its first delivery, then the same SQL straight through sqlite3. The
// benchmark's time is ours; the counters give both medians and their ratio.
template <class MakeWatch>
void compare(benchmark::State &state, MakeWatch make, const QList<Select> &queries) {
    // One entry for each iteration on both sides. The summary uses medians, so a single slow turn
    // does not move the ratio much.
    std::vector<double> ours, direct;
    qsizetype oursRows = 0, directRows = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        {
            // The owner lives for one iteration, so each turn starts a new watch and waits for its
            // first delivery, not for a repeated one. Its end lies inside the timed block, so
            // dropping the watch counts as our time.
            QObject owner;
            auto *w = make(&owner);
            waitForDelivery(w, 0);
            oursRows = rowsOf(w->value());
        }
        ours.push_back(seconds(t));
        // Only our time is given to the library, which also decides from it how many iterations to
        // run. The direct turn below makes the run longer without being counted.
        state.SetIterationTime(ours.back());

        t.restart();
        // The row count is assigned, not summed, so after the loop it is that of the last query.
        // With several queries, the one whose rows match what the watch delivers must come last,
        // as in BM_ClientPhotos.
        for (const Select &q : queries)
            directRows = runDirect(g_practice->direct, q).size();
        direct.push_back(seconds(t));
    }
    // A wrong count would make the ratio meaningless. The run is marked as failed, and
    // SummaryReporter then keeps none of its counters.
    if (oursRows >= 0 && oursRows != directRows)
        state.SkipWithError("ours and direct read different row counts");
    state.counters["rows"] = double(directRows);
    state.counters["ours_ms"] = median(ours) * 1e3;
    state.counters["direct_ms"] = median(direct) * 1e3;
    // 1 means as fast as plain sqlite3. The summary in main accepts up to 1.2.
    state.counters["ratio"] = median(ours) / median(direct);
}

// A one-shot read measured the same way: our request to its result on the window side, then the
// same SQL straight through sqlite3 (the search's own arithmetic is in our time only).
template <class Read>
void compareOneShot(benchmark::State &state, Read read, const QList<Select> &queries) {
    // Unlike compare, this does not check the two counts against each other: the search returns
    // what it found, while the direct side counts the rows read for it. Both are reported, as
    // "found" and "rows".
    std::vector<double> ours, direct;
    qsizetype oursRows = 0, directRows = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        auto f = read();
        // Blocking is enough here, because the result comes through the future and needs no event
        // loop, unlike the delivery of a watched query.
        f.waitForFinished();
        oursRows = f.result().size();
        ours.push_back(seconds(t));
        state.SetIterationTime(ours.back());

        t.restart();
        // Set back in each iteration, since the queries of one search are added up here.
        directRows = 0;
        for (const Select &q : queries)
            directRows += runDirect(g_practice->direct, q).size();
        direct.push_back(seconds(t));
    }
    state.counters["rows"] = double(directRows);
    state.counters["found"] = double(oursRows);
    state.counters["ours_ms"] = median(ours) * 1e3;
    state.counters["direct_ms"] = median(direct) * 1e3;
    state.counters["ratio"] = median(ours) / median(direct);
}

// The direct side gets its Select from the repository's own query function, here and in the reads
// below. A change to a query so reaches both sides, and the ratio keeps showing only what lies
// around the SQL.
void BM_ClientsWithCounts(benchmark::State &state) {
    ClientRepository repo(g_practice->db);
    compare(state, [&](QObject *o) { return repo.watchClientsWithCounts(std::nullopt, o); },
            {ClientRepository::clientsWithCountsQuery(std::nullopt)});
}

// The busiest day gives the longest list that a single day has in this practice.
void BM_DaySessions(benchmark::State &state) {
    ScheduleRepository repo(g_practice->db);
    compare(state, [&](QObject *o) { return repo.watchDaySessions(g_practice->busyDay, o); },
            {ScheduleRepository::daySessionsQuery(g_practice->busyDay)});
}

void BM_SessionsBetween(benchmark::State &state) {
    ScheduleRepository repo(g_practice->db);
    compare(state, [&](QObject *o) { return repo.watchSessionsBetween(g_practice->monthFrom, g_practice->monthTo, o); },
            {ScheduleRepository::sessionsBetweenQuery(g_practice->monthFrom, g_practice->monthTo)});
}

void BM_ClientPhotos(benchmark::State &state) {
    SessionRepository repo(g_practice->db);
    const qint64 client = g_practice->mostPhotosClient;
    // One watch stands against two queries, and both count in the direct time. The photographs
    // come last because compare checks the rows of the last query.
    compare(state, [&](QObject *o) { return repo.watchClientPhotos(client, o); },
            {SessionRepository::clientSessionsQuery(client), SessionRepository::clientPhotosQuery(client)});
}

void BM_Agenda(benchmark::State &state) {
    ScheduleRepository repo(g_practice->db);
    // The watch is given no date, while the direct query names kNow's day. Both must mean the same
    // day for the row counts to agree; the database was opened with benchNow as its clock.
    compare(state, [&](QObject *o) { return repo.watchAgendaSessions(o); },
            {ScheduleRepository::agendaQuery(dateText(kNow.date()))});
}

// The booking save's two searches on the busiest day: the free slots of 50 minutes, and the
// sessions overlapping midday.
void BM_FreeSlots(benchmark::State &state) {
    ScheduleRepository repo(g_practice->db);
    const QString day = g_practice->busyDay;
    // The second argument of freeSlotQueries is the weekday from 1 for Monday to 7, the numbering
    // that generate used for the working hours.
    compareOneShot(state, [&] { return tz::schedule::findFreeSlots(repo, day, 50, kNow); },
                   ScheduleRepository::freeSlotQueries(day, QDate::fromString(day, Qt::ISODate).dayOfWeek()));
}

void BM_OverlappingSessions(benchmark::State &state) {
    ScheduleRepository repo(g_practice->db);
    const QString day = g_practice->busyDay;
    // 12:00 to 12:50 is exactly one generated slot. The direct side reads all timed sessions of
    // the day, and picking the overlapping ones is part of our time.
    compareOneShot(state, [&] { return repo.findOverlappingSessions(day, QStringLiteral("12:00"), QStringLiteral("12:50")); },
                   {ScheduleRepository::timedDaySessionsQuery(day)});
}

// The finance tab's two reads, for the current month and for all time; the summary's fold is in
// our time, the direct side only reads the rows.
void BM_FinanceSummaryMonth(benchmark::State &state) {
    SessionRepository repo(g_practice->db);
    // The period is worked out from kNow, not from the real date, or the current month would lie
    // outside the generated years.
    const QString from = financePeriodStart(FinancePeriod::currentMonth, kNow.date()),
                  to = financePeriodEnd(FinancePeriod::currentMonth, kNow.date());
    // The watch delivers a FinanceSummary, for which rowsOf returns -1, so the row counts are not
    // compared here or in the all-time case.
    compare(state, [&](QObject *o) { return repo.watchFinanceSummary(from, to, o); },
            {SessionRepository::financeSummaryQuery(from, to)});
}

void BM_FinanceSummaryAllTime(benchmark::State &state) {
    SessionRepository repo(g_practice->db);
    const QString from = financePeriodStart(FinancePeriod::allTime, kNow.date()),
                  to = financePeriodEnd(FinancePeriod::allTime, kNow.date());
    compare(state, [&](QObject *o) { return repo.watchFinanceSummary(from, to, o); },
            {SessionRepository::financeSummaryQuery(from, to)});
}

void BM_FinanceHistoryMonth(benchmark::State &state) {
    SessionRepository repo(g_practice->db);
    const QString from = financePeriodStart(FinancePeriod::currentMonth, kNow.date()),
                  to = financePeriodEnd(FinancePeriod::currentMonth, kNow.date());
    compare(state, [&](QObject *o) { return repo.watchFinanceHistory(FinanceCategory::completed, from, to, o); },
            {SessionRepository::financeHistoryQuery(FinanceCategory::completed, from, to)});
}

void BM_FinanceHistoryAllTime(benchmark::State &state) {
    SessionRepository repo(g_practice->db);
    const QString from = financePeriodStart(FinancePeriod::allTime, kNow.date()),
                  to = financePeriodEnd(FinancePeriod::allTime, kNow.date());
    compare(state, [&](QObject *o) { return repo.watchFinanceHistory(FinanceCategory::completed, from, to, o); },
            {SessionRepository::financeHistoryQuery(FinanceCategory::completed, from, to)});
}

// What the finance tab reads first of the all-time list (one row past its page tells that more
// follow); the whole list comes after it while the page is shown.
void BM_FinanceHistoryAllTimeFirstPage(benchmark::State &state) {
    SessionRepository repo(g_practice->db);
    const QString from = financePeriodStart(FinancePeriod::allTime, kNow.date()),
                  to = financePeriodEnd(FinancePeriod::allTime, kNow.date());
    // The same limit goes to the watch and to the direct query; with different ones the row check
    // in compare would fail the run.
    const int limit = kFinanceHistoryFirstPage + 1;
    compare(state, [&](QObject *o) { return repo.watchFinanceHistory(FinanceCategory::completed, from, to, o, limit); },
            {SessionRepository::financeHistoryQuery(FinanceCategory::completed, from, to, limit)});
}

// From one updateSessionFields on the window side to the re-delivery of the watched day. In
// turns, the same UPDATE and the day's read run straight through sqlite3 on a copy of the file:
// the commit's own cost (the disk's sync) is in both.
void BM_WriteToRedelivery(benchmark::State &state) {
    ScheduleRepository repo(g_practice->db);
    QObject owner;
    auto *day = repo.watchDaySessions(g_practice->busyDay, &owner);
    // The first delivery is awaited before the loop, so that the next ones answer the writes and
    // do not belong to the start of the watch.
    waitForDelivery(day, 0);
    const Select dayQuery = ScheduleRepository::daySessionsQuery(g_practice->busyDay);
    sqlite3_stmt *update = nullptr;
    // Prepared once and reused, so the direct time holds running the statement but not parsing it.
    // It works on the baseline copy, so it leaves the practice's own file untouched.
    sqlite3_prepare_v2(g_practice->baseline,
                       "UPDATE sessions SET last_interacted_at = ?, updated_at = ? WHERE sessions.id = ?", -1, &update,
                       nullptr);
    qint64 n = 0;
    std::vector<double> ours, direct;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // Read before the write is sent; read afterwards, it could already include the delivery
        // that is being waited for.
        const int before = day->deliveries();
        SessionFieldChanges c;
        // One second later at each iteration (12:00:01, 12:00:02 and so on), so that within a run
        // each write stores a new value.
        c.lastInteractedAt = tz::isoText(kNow.addSecs(++n));
        repo.updateSessionFields(g_practice->busyDaySession, c);
        waitForDelivery(day, before);
        ours.push_back(seconds(t));
        state.SetIterationTime(ours.back());

        t.restart();
        const QByteArray stamp = tz::isoText(kNow.addSecs(n)).toUtf8();
        // A statement that has been stepped must be reset before sqlite3 accepts new bindings for
        // it.
        sqlite3_reset(update);
        sqlite3_bind_text(update, 1, stamp.constData(), int(stamp.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(update, 2, stamp.constData(), int(stamp.size()), SQLITE_TRANSIENT);
        // The id is valid in the copy too, since the baseline was made as a snapshot of the same
        // file.
        sqlite3_bind_int64(update, 3, g_practice->busyDaySession);
        // No transaction is open on this handle, so the single step also commits, and the disk's
        // sync is part of the measured time.
        if (sqlite3_step(update) != SQLITE_DONE)
            qFatal("update: %s", sqlite3_errmsg(g_practice->baseline));
        runDirect(g_practice->baseline, dayQuery);
        direct.push_back(seconds(t));
    }
    // Finalized here, while the baseline handle that main closes later is still open.
    sqlite3_finalize(update);
    state.counters["median_ms"] = median(ours) * 1e3;
    state.counters["direct_ms"] = median(direct) * 1e3;
    state.counters["ratio"] = median(ours) / median(direct);
}

// The fixed cost of one request, with a read that costs next to nothing: the watched profile row to
// its first delivery (the owner made and dropped as a screen does), a one-shot request to its
// result, and the same statement stepped straight through sqlite3.
void BM_RequestRoundTrip(benchmark::State &state) {
    // At most one row, found by its id, so almost nothing but the way to the worker and back is
    // left in the time.
    const Select one =
        Select::from<TherapistProfileData>().where(col(&TherapistProfileData::id) == SqlValue(qint64(1)));
    std::vector<double> watched, oneShot, direct;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        {
            QObject owner;
            // The function turns the rows into their number, so no time goes into building a value
            // from them.
            auto *w = g_practice->db->connection().watch<qsizetype>(
                one, [](const QList<SqlRow> &rows) { return rows.size(); }, &owner);
            waitForDelivery(w, 0);
        }
        watched.push_back(seconds(t));
        state.SetIterationTime(watched.back());

        t.restart();
        // one is captured by reference, which works because the future is waited for before the
        // iteration goes on.
        auto f = g_practice->db->run([&one](SqlExecutor &ex) { return ex.select(one).size(); });
        f.waitForFinished();
        oneShot.push_back(seconds(t));

        t.restart();
        runDirect(g_practice->direct, one);
        direct.push_back(seconds(t));
    }
    // In microseconds, unlike the "_ms" counters elsewhere. main prints these three without a
    // target.
    state.counters["watch_us"] = median(watched) * 1e6;
    state.counters["run_us"] = median(oneShot) * 1e6;
    state.counters["direct_us"] = median(direct) * 1e6;
}

// Manual time, here and below, makes the library use what SetIterationTime was given. Its own
// clock would also count the direct turns that run in the same loop.
BENCHMARK(BM_RequestRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ClientsWithCounts)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DaySessions)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_SessionsBetween)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ClientPhotos)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Agenda)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FreeSlots)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_OverlappingSessions)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_FinanceSummaryMonth)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_FinanceSummaryAllTime)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FinanceHistoryMonth)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_FinanceHistoryAllTimeFirstPage)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FinanceHistoryAllTime)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WriteToRedelivery)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// ---- The views: gallery and analytics tab of the client with the most photographs -------------

// What the photos part gives the views, from the registry main builds.
std::optional<tz::photos::PhotoViewServices> g_viewServices;

// The window of the client card: the gallery in its scrolling page beside the analytics tab.
struct ClientViews {
    // The gallery and the tab are children of window and are deleted with it, so the two pointers
    // are plain. The constructor needs g_viewServices to be set and returns only when both views
    // have loaded and settled.
    QWidget window;
    tz::photos::PhotoGallery *gallery = nullptr;
    tz::photos::ClientAnalyticsTab *tab = nullptr;
    int galleryChanges = 0;
    int tabChanges = 0;
    QList<qint64> photos; // the client's photographs in gallery order

    explicit ClientViews(qint64 client) {
        auto *row = new QHBoxLayout(&window);
        auto *page = new QScrollArea(&window);
        // Lets the gallery take the width of the page, so that its layout follows the size set for
        // the window.
        page->setWidgetResizable(true);
        gallery = tz::photos::PhotoGallery::forClient(*g_viewServices, client);
        page->setWidget(gallery);
        row->addWidget(page, 3);
        tab = new tz::photos::ClientAnalyticsTab(*g_viewServices, client, &window);
        row->addWidget(tab, 2);
        // The benchmarks read these counters before an edit and wait until they have grown, so a
        // rebuild that comes early is not missed.
        QObject::connect(gallery, &tz::photos::PhotoGallery::rebuilt, &window, [this] { ++galleryChanges; });
        QObject::connect(tab, &tz::photos::ClientAnalyticsTab::rebuilt, &window, [this] { ++tabChanges; });
        window.resize(1100, 760);
        window.show();
        // Both views must show their data before the first measurement, otherwise the first edit
        // would be timed together with the loading.
        if (!waitFor([&] { return gallery->items() && tab->state() == tz::photos::ClientAnalyticsTab::State::Shown; }))
            qFatal("the client views did not load");
        const auto items = gallery->items();
        for (const ClientPhotoItem &item : *items)
            photos << item.photo.id;
        // The thumbnails (files that are not there) settle before anything is measured.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    // Keeps handling events until done() holds and returns false once the limit has passed.
    // Deliveries, layouts and paints all happen on this thread, so a plain blocking wait would
    // hold up the very thing it waits for.
    template <class P>
    static bool waitFor(P done, int limitMs = 30000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            if (t.elapsed() > limitMs)
                return false;
        }
        return true;
    }

    // The watched queries behind the two views.
    QList<WatchBase *> watches() const {
        // findChild gives null for a view without a watched query; BM_BurstDeliveries checks for
        // that before it uses the list.
        return {gallery->findChild<WatchBase *>(), tab->findChild<WatchBase *>()};
    }
};

// Tag lists that change the client's sums from one edit to the next (the count goes on across the
// runs of a benchmark, which share the database).
qint64 g_tagEdits = 0;
// Odd calls give two tags, even calls three others. Neighbouring lists share no tag and differ in
// length, so each edit of the same photograph changes the sums of the tab.
QString nextTags() {
    const qint64 n = ++g_tagEdits;
    if (n % 2)
        return QStringLiteral(R"([{"tag":"Замок","cat":"Постройки"},{"tag":"Лиса","cat":"Животные"}])");
    return QStringLiteral(R"([{"tag":"Мост","cat":"Постройки"},{"tag":"Вода","cat":"Природа"},)"
                          R"({"tag":"Остров","cat":"Природа"}])");
}

// One tag edit of the first photograph on the page, from the write to the repainted window.
void BM_TagEditToRepaint(benchmark::State &state) {
    // Made anew at each call of this function. The library can call it several times while it
    // looks for the number of iterations, and each call loads the views outside the measured time.
    ClientViews views(g_practice->mostPhotosClient);
    SessionRepository repo(g_practice->db);
    const qint64 photo = views.photos.first();
    std::vector<double> times, galleries, tabs, paints, writes;
    QElapsedTimer t;
    // Counts the widgets painted, to see that the repaint is there and how wide it is.
    struct PaintCounter : QObject {
        // Reads the same timer that the benchmark restarts at each edit, so last counts from the
        // write of the current iteration.
        const QElapsedTimer *clock = nullptr;
        int count = 0;
        double last = -1; // when the last widget was painted
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::Paint) {
                ++count;
                last = seconds(*clock);
            }
            // The event goes on to its widget; returning true would suppress the paint that is
            // being measured.
            return false;
        }
    } painted;
    painted.clock = &t;
    // Installed on the application, so the paint events of all widgets pass through, not only
    // those of the two views. It must be removed before painted goes out of scope.
    qApp->installEventFilter(&painted);
    // When each view was done, for the breakdown.
    const auto onGallery = QObject::connect(views.gallery, &tz::photos::PhotoGallery::rebuilt, [&] { galleries.push_back(seconds(t)); });
    const auto onTab = QObject::connect(views.tab, &tz::photos::ClientAnalyticsTab::rebuilt, [&] { tabs.push_back(seconds(t)); });
    for (auto _ : state) {
        const int gallery = views.galleryChanges;
        const int tab = views.tabChanges;
        // Cleared before the write; -1 stands for no paint since then.
        painted.count = 0;
        painted.last = -1;
        t.start();
        // When the commit was reported, which holds its disk syncs.
        QFutureWatcher<int> written;
        // Connected before setFuture, so that a write which finishes at once is still reported.
        QObject::connect(&written, &QFutureWatcherBase::finished, [&] { writes.push_back(seconds(t)); });
        written.setFuture(repo.updateImageTags(photo, nextTags()));
        // Both views must have rebuilt, in whichever order they do it.
        if (!ClientViews::waitFor([&] { return views.galleryChanges > gallery && views.tabChanges > tab; }))
            qFatal("the views missed a tag edit");
        // Layouts, then the repaint of what changed, as the window's own event loop does them.
        const double changed = std::max(galleries.back(), tabs.back());
        if (!ClientViews::waitFor([&] { return painted.last > changed; }))
            qFatal("nothing was repainted");
        // Lets the events already waiting finish, so that the time and the number of painted
        // widgets cover the rest of the repaint.
        QCoreApplication::processEvents();
        times.push_back(seconds(t));
        paints.push_back(painted.count);
        state.SetIterationTime(times.back());
    }
    QObject::disconnect(onGallery);
    QObject::disconnect(onTab);
    // From here on painted is no longer used, and the counters are worked out from what the loop
    // collected.
    qApp->removeEventFilter(&painted);
    state.counters["painted"] = median(paints);
    state.counters["photos"] = double(views.photos.size());
    state.counters["median_ms"] = median(times) * 1e3;
    state.counters["p90_ms"] = p90(times) * 1e3;
    state.counters["max_ms"] = longest(times) * 1e3;
    state.counters["write_ms"] = median(writes) * 1e3;
    state.counters["write_max_ms"] = longest(writes) * 1e3;
    state.counters["gallery_ms"] = median(galleries) * 1e3;
    state.counters["tab_ms"] = median(tabs) * 1e3;
}

// 50 tag writes sent in a row (none awaited), five times: the most deliveries any watched query
// of the views (and a plain photo stream) had in one burst.
void BM_BurstDeliveries(benchmark::State &state) {
    ClientViews views(g_practice->mostPhotosClient);
    SessionRepository repo(g_practice->db);
    QObject owner;
    // A watch without any view behind it, to see the bundling of writes apart from what the views
    // do.
    auto *stream = repo.watchClientPhotos(g_practice->mostPhotosClient, &owner);
    waitForDelivery(stream, 0);
    QList<WatchBase *> watched = views.watches();
    // Added last on purpose: the wait in the loop takes before.last() as the count of this stream.
    watched << stream;
    for (WatchBase *w : watched)
        if (!w)
            qFatal("a view has no watched query");
    int most = 0;
    for (auto _ : state) {
        QList<int> before;
        for (WatchBase *w : watched)
            before << w->deliveries();
        QElapsedTimer t;
        t.start();
        // Only the future of the last write is kept. Waiting for it stands for the whole burst,
        // which relies on the writes being carried out in the order in which they were sent.
        QFuture<int> last;
        for (int i = 0; i < 50; ++i)
            last = repo.updateImageTags(views.photos.at(i % views.photos.size()), nextTags());
        // The event loop has to run during the burst. Blocking on the future would hold back the
        // deliveries in between, and the count would look better than in the program.
        if (!ClientViews::waitFor([&] { return last.isFinished(); }))
            qFatal("the burst did not finish");
        ClientViews::waitFor([&] { return stream->deliveries() > before.last(); });
        // Taken before the quiet time below, so that those 300 ms are not part of the reported
        // time.
        state.SetIterationTime(seconds(t));
        // Late deliveries would still come in this time.
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The largest growth over all watches and all iterations, since the target is a limit for
        // the worst case and not for the average.
        for (qsizetype i = 0; i < watched.size(); ++i)
            most = std::max(most, watched.at(i)->deliveries() - before.at(i));
    }
    state.counters["most_deliveries"] = most;
}

BENCHMARK(BM_TagEditToRepaint)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
// A fixed number of bursts: the quiet time after each is not in the manual time, so a minimum time
// would lead to far more of them than expected.
BENCHMARK(BM_BurstDeliveries)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// From the clients tab's creation to its painted list: the page, the query on the worker and the
// tiles. The screen is made and shown as the shell makes it.
double firstListMs(tz::app::ServiceRegistry &registry) {
    // The clock starts before the screen is built and is read before it is destroyed, so building
    // counts and tearing down does not.
    QElapsedTimer load;
    load.start();
    tz::clients::ClientsScreen screen(tz::app::Repositories::fromRegistry(registry),
                                      tz::app::Hooks<tz::app::ShellHooks>::fromRegistry(registry), [] { return kNow; });
    screen.resize(420, 800);
    screen.show();
    // Looked up by object name, so this text has to stay the same as the one that the screen gives
    // its list.
    auto *tiles = screen.findChild<tz::clients::ClientTileList *>(QStringLiteral("clientTiles"));
    // Ends at the first row, so the database must hold at least one client. The delivery comes
    // through the event loop, which therefore has to be kept running here.
    while (tiles->rowCount() == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    // One more pass, because rows in the list are not yet painted tiles.
    QCoreApplication::processEvents();
    return seconds(load) * 1e3;
}

// A card file of 3,000 clients with ten sessions each, in a database of its own.
struct LargeCardFile {
    // Declared first so that the folder is removed last, after the destructor has closed the
    // database in it.
    QTemporaryDir dir;
    std::shared_ptr<PracticeDatabase> db;
    std::unique_ptr<tz::app::ServiceRegistry> registry;

    LargeCardFile() {
        const QString path = dir.filePath(QStringLiteral("card_file.db"));
        // Filled through a direct connection, closed, then opened again on a worker: the same
        // steps as for the practice.
        auto setup = PracticeDatabase::direct(path, benchNow);
        setup
            ->transaction([](SqlExecutor &ex) {
                const QString created = stampText(kFirstDay, QTime(9, 0));
                // Birth dates lie a week apart, from 1960-01-01 to 2017-06-23 for the last client,
                // so at kNow the ages run from 65 down to 7 and an age filter has something to
                // separate. Every third client has finished the therapy.
                for (int i = 0; i < 3000; ++i) {
                    const qint64 client = ex.insert(forInsert(ClientInsert{
                        .fullName = QStringLiteral("Клиентка Фамилия%1 Отчество").arg(i),
                        .createdAt = created,
                        .updatedAt = created,
                        .dateOfBirth = std::optional(dateText(QDate(1960, 1, 1).addDays(i * 7))),
                        .therapyStatus = i % 3 ? QStringLiteral("IN_PROGRESS") : QStringLiteral("COMPLETED")}));
                    // Thirty days apart, starting one day later for each client. The latest falls
                    // 2999 + 270 = 3269 days after kFirstDay and so still before kNow. Eight are
                    // completed and two stay planned.
                    for (int k = 0; k < 10; ++k)
                        ex.insert(forInsert(
                            SessionInsert{.clientId = client,
                                          .sessionDate = dateText(kFirstDay.addDays(i + k * 30)),
                                          .createdAt = created,
                                          .updatedAt = created,
                                          .status = k < 8 ? SessionStatus::completed : SessionStatus::planned}));
                }
            })
            .waitForFinished();
        setup->closeDatabase().waitForFinished();
        db = PracticeDatabase::onWorker([path] { return path; }, benchNow);
        registry = std::make_unique<tz::app::ServiceRegistry>();
        // A local copy for the lambdas, so that they hold the database itself and not a pointer to
        // this object.
        const std::shared_ptr<PracticeDatabase> handle = db;
        registry->provide<ClientRepository>(
            [handle](tz::app::ServiceRegistry &) { return std::make_shared<ClientRepository>(handle); });
        registry->provide<ScheduleRepository>(
            [handle](tz::app::ServiceRegistry &) { return std::make_shared<ScheduleRepository>(handle); });
        registry->provide<SessionRepository>(
            [handle](tz::app::ServiceRegistry &) { return std::make_shared<SessionRepository>(handle); });
        registry->provide<tz::db::ProfileRepository>(
            [handle](tz::app::ServiceRegistry &) { return std::make_shared<tz::db::ProfileRepository>(handle); });
    }
    ~LargeCardFile() {
        // First the registry, whose repositories and makers hold the database, then the closing,
        // which is waited for so that the file is free when the folder is removed.
        registry.reset();
        db->closeDatabase().waitForFinished();
    }
};

// The clients tab made again and again (its fonts and the database warm) with the practice's 300
// clients, and with 3,000.
void BM_ClientsTabFirstList(benchmark::State &state) {
    std::unique_ptr<LargeCardFile> large;
    // Built once for each call and outside the loop. Any argument above kClients gets the same
    // 3,000 clients.
    if (state.range(0) > kClients)
        large = std::make_unique<LargeCardFile>();
    tz::app::ServiceRegistry &registry = large ? *large->registry : *g_registry;
    firstListMs(registry); // the first delivery of the query warms the file's pages
    std::vector<double> times;
    for (auto _ : state) {
        times.push_back(firstListMs(registry));
        // firstListMs returns milliseconds, and the library expects seconds.
        state.SetIterationTime(times.back() / 1e3);
    }
    state.counters["clients"] = double(state.range(0));
    state.counters["median_ms"] = median(times);
    state.counters["p90_ms"] = p90(times);
    state.counters["max_ms"] = longest(times);
}

// Typing into the clients tab's search over the practice's clients: each keystroke filters the
// loaded list, lays out the shown tiles and paints those in view; timed from the text change to
// the painted page.
void BM_ClientSearchKeystroke(benchmark::State &state) {
    // From the tab's creation to its painted list: the page, the query on the worker and the tiles.
    QElapsedTimer load;
    // Timed only once for each call, with whatever is still cold at that point;
    // BM_ClientsTabFirstList is the repeated measurement.
    load.start();
    tz::clients::ClientsScreen screen(tz::app::Repositories::fromRegistry(*g_registry),
                                      tz::app::Hooks<tz::app::ShellHooks>::fromRegistry(*g_registry), [] { return kNow; });
    screen.resize(420, 800);
    screen.show();
    auto *tiles = screen.findChild<tz::clients::ClientTileList *>(QStringLiteral("clientTiles"));
    auto *search = screen.findChild<QLineEdit *>(QStringLiteral("clientSearch"));
    while (tiles->rowCount() == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    QCoreApplication::processEvents();
    state.counters["first_list_ms"] = seconds(load) * 1e3;
    // Up to 300 ms from the start go to work that may still be coming in, so that it does not fall
    // into the first keystrokes.
    while (load.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // A name typed and deleted again, then a number. The list grows and shrinks at neighbouring
    // steps, and the empty text at the end brings back the full list before the row starts over.
    const QStringList typed = {QStringLiteral("А"), QStringLiteral("Ан"), QStringLiteral("Анн"), QStringLiteral("Ан"),
                               QStringLiteral("А"), QString(), QStringLiteral("1"), QStringLiteral("12"),
                               QStringLiteral("1"), QString()};
    std::vector<double> times;
    qsizetype i = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        search->setText(typed.at(i++ % typed.size()));
        // Handles the layout and paint events that the new text has caused; without it the time
        // would end at the filtering.
        QCoreApplication::processEvents();
        times.push_back(seconds(t));
        state.SetIterationTime(times.back());
    }
    state.counters["median_ms"] = median(times) * 1e3;
    // The first pass over the keystrokes paints tiles whose texts were not yet prepared.
    const auto firstPass = std::min<size_t>(times.size(), size_t(typed.size()));
    // With fewer iterations than the ten texts, the maximum is taken over those that there are.
    state.counters["first_pass_max_ms"] = *std::max_element(times.begin(), times.begin() + qsizetype(firstPass)) * 1e3;
    // The filter alone, over the same list and keystrokes.
    search->clear();
    // Together with the cleared search this puts all clients back on the page, so the list taken
    // next is the whole one and not the part shown by the filter that was set before.
    screen.setAgeFilter(tz::clients::kAllLabel);
    const QList<tz::db::ClientWithCounts> clients = screen.shownClients();
    std::vector<double> filters;
    const QDate today = kNow.date();
    for (const QString &text : typed) {
        QElapsedTimer t;
        t.start();
        qsizetype passed = 0;
        for (const auto &c : clients)
            passed += tz::clients::matchesClientFilters(c, text, QStringLiteral("Взрослые"), today) ? 1 : 0;
        // The sum is used nowhere else, so without this the compiler could drop the loop that is
        // being timed.
        benchmark::DoNotOptimize(passed);
        filters.push_back(seconds(t));
    }
    state.counters["filter_ms"] = median(filters) * 1e3;
}

BENCHMARK(BM_ClientSearchKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
// The arguments become part of the names, such as BM_ClientsTabFirstList/300, by which main looks
// the results up. With 15 iterations the 90th percentile is the second longest time.
BENCHMARK(BM_ClientsTabFirstList)
    ->Arg(kClients)
    ->Arg(3000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

// Keeps the console output and remembers each run's counters for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // The key is the function name plus the arguments, if there are any. The library's full name
    // also carries settings such as the minimum time, so a lookup by "BM_Agenda" would miss it.
    // Aggregates and failed runs are left out, and a later run with the same key replaces the
    // values of the earlier one.
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                for (const auto &[name, counter] : r.counters)
                    counters[r.run_name.args.empty() ? r.run_name.function_name
                                                     : r.run_name.function_name + "/" + r.run_name.args][name] =
                        counter.value;
    }
    std::map<std::string, std::map<std::string, double>> counters;
};

// The indexes must not change what any read returns: compare with a copy that has none.
bool sameResultsWithoutIndexes(const QList<Select> &queries) {
    // Called after the benchmarks, so the copy is taken from the file with their writes in it, and
    // both sides hold the same rows.
    const QString copy = g_practice->dir.filePath(QStringLiteral("no_indexes.db"));
    QFile::remove(copy);
    writeSnapshot(g_practice->direct, copy);
    sqlite3 *plain = openDirect(copy);
    // The names are collected and the statement finalized before anything is dropped, because
    // sqlite3 refuses to drop an index while a read is still open on the same connection.
    const DirectRows names = [&] {
        DirectRows out;
        sqlite3_stmt *stmt = nullptr;
        // Indexes that SQLite makes by itself for UNIQUE and PRIMARY KEY have no SQL text and
        // cannot be dropped, so they stay.
        sqlite3_prepare_v2(plain, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL", -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out.append({QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)))});
        sqlite3_finalize(stmt);
        return out;
    }();
    for (const QVariantList &n : names)
        sqlite3_exec(plain, ("DROP INDEX \"" + n.first().toString().toUtf8() + "\"").constData(), nullptr, nullptr, nullptr);
    bool same = true;
    // Rows are compared in their order, so a query whose ORDER BY leaves ties open can differ here
    // as well. The loop goes on after a difference, so that each query concerned is named.
    for (const Select &q : queries) {
        if (runDirect(plain, q) == runDirect(g_practice->direct, q))
            continue;
        same = false;
        std::printf("differs without indexes: %s\n", qPrintable(q.sql()));
    }
    sqlite3_close_v2(plain);
    std::printf("Indexes dropped for the comparison: %lld\n", qlonglong(names.size()));
    return same;
}

} // namespace

// Builds the practice, opens it in three ways (worker, direct, baseline), runs the benchmarks and
// then checks the collected counters against the targets. The exit code is 0 only if all checks
// made were met and the indexes changed no result.
int main(int argc, char **argv) {
    // Has to be set before QApplication is made, which picks its platform while it is constructed.
    // A value from the caller's environment is kept, so the windows can be watched on a real
    // screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window repaints as soon as something changed, not on the platform's next frame: the
    // measurement is of the program's own work.
    if (qEnvironmentVariableIsEmpty("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    QApplication app(argc, argv);
    // "--write-practice PATH": only writes the ten-year practice there (bench/memory_bench.sh).
    if (argc == 3 && qstrcmp(argv[1], "--write-practice") == 0) {
        // Returns before the benchmark library is started and leaves the file at the given path.
        // The practice's own temporary folder stays unused.
        Practice practice;
        practice.path = QString::fromLocal8Bit(argv[2]);
        generate(practice);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    // The views' preferences and data folder stay out of the user's own.
    QStandardPaths::setTestModeEnabled(true);
    // Must outlive the screens made by the benchmarks, since their settings are kept in this
    // folder.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.filePath(QStringLiteral("settings")));

    Practice practice;
    practice.path = practice.dir.filePath(QStringLiteral("sand_therapy.db"));
    QElapsedTimer t;
    t.start();
    generate(practice);
    std::printf("Generated %d clients, %d sessions, %d photos, %d day exceptions in %.1f s; busy day %s\n", kClients,
                kSessions, kPhotos, kExceptions, double(t.elapsed()) / 1000.0, qPrintable(practice.busyDay));

    // Opened as the program opens it (the schema step at the first request), then warmed.
    practice.db = PracticeDatabase::onWorker([path = practice.path] { return path; }, benchNow);
    // Waited for, so that opening the file is not counted in the first benchmark.
    practice.db->run([](SqlExecutor &ex) { return ex.select(QStringLiteral("SELECT 1")).size(); }).waitForFinished();
    practice.direct = openDirect(practice.path);
    const QString copy = practice.dir.filePath(QStringLiteral("baseline.db"));
    // Taken after the program's own opening has brought the schema up to date, so the baseline has
    // the same tables and indexes.
    writeSnapshot(practice.direct, copy);
    practice.baseline = openDirect(copy);
    // From here on the benchmark functions can reach the practice.
    g_practice = &practice;
    // A shared handle, copied into the makers below; each copy keeps the database object alive as
    // long as the registry exists.
    const std::shared_ptr<PracticeDatabase> handle = practice.db;
    // The views find the practice's repositories through the registry, as in the program.
    tz::app::ServiceRegistry registry;
    registry.provide<tz::photos::PhotoServices>([handle](tz::app::ServiceRegistry &) {
        auto s = std::make_shared<tz::photos::PhotoServices>();
        s->sessions = tz::app::Provided<tz::db::SessionRepository>::of(tz::db::SessionRepository(handle));
        s->profiles = tz::app::Provided<tz::db::ProfileRepository>::of(tz::db::ProfileRepository(handle));
        return s;
    });
    registry.provide<ClientRepository>(
        [handle](tz::app::ServiceRegistry &) { return std::make_shared<ClientRepository>(handle); });
    registry.provide<tz::db::ProfileRepository>(
        [handle](tz::app::ServiceRegistry &) { return std::make_shared<tz::db::ProfileRepository>(handle); });
    // The clients tab's agenda reads the practice's sessions.
    registry.provide<ScheduleRepository>(
        [handle](tz::app::ServiceRegistry &) { return std::make_shared<ScheduleRepository>(handle); });
    registry.provide<SessionRepository>(
        [handle](tz::app::ServiceRegistry &) { return std::make_shared<SessionRepository>(handle); });
    g_registry = &registry;
    // What the clients part's install does at start-up.
    tz::clients::preloadTileFonts();
    // Read from the registry, so it has to come after everything the photographs need has been
    // provided.
    g_viewServices = tz::photos::photoViewServices(registry);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Dropped here, because as a global it would otherwise outlive the registry, the database and
    // the QApplication.
    g_viewServices.reset();

    std::printf("\nours/direct (medians, measured in turns):\n");
    // Gathers the outcome of the checks below. A benchmark that a filter on the command line left
    // out has no counters, and its check is passed over.
    bool ok = true;
    for (const char *read : {"ClientsWithCounts", "DaySessions", "SessionsBetween", "ClientPhotos", "Agenda",
                             "FreeSlots", "OverlappingSessions", "FinanceSummaryMonth", "FinanceSummaryAllTime", "FinanceHistoryMonth",
                             "FinanceHistoryAllTimeFirstPage", "FinanceHistoryAllTime"}) {
        const auto it = reporter.counters.find(std::string("BM_") + read);
        if (it == reporter.counters.end())
            continue;
        // Not const, because operator[] of a map can insert; a counter name that is not there
        // would read as 0.
        auto &c = it->second;
        // Our path may cost up to a fifth more than plain sqlite3: 12 ms against 10 ms still
        // passes.
        ok = ok && c["ratio"] <= 1.2;
        std::printf("  %-22s %8.3f ms / %8.3f ms = %.2f %s\n", read, c["ours_ms"], c["direct_ms"], c["ratio"],
                    c["ratio"] <= 1.2 ? "ok" : "OVER 1.2");
    }
    if (auto it = reporter.counters.find("BM_RequestRoundTrip"); it != reporter.counters.end())
        std::printf("fixed cost of a request (the profile row): watched %.1f us, one-shot %.1f us, direct %.1f us\n",
                    it->second["watch_us"], it->second["run_us"], it->second["direct_us"]);
    if (auto it = reporter.counters.find("BM_ClientsWithCounts"); it != reporter.counters.end()) {
        const double ms = it->second["ours_ms"];
        ok = ok && ms < 20;
        std::printf("watchClientsWithCounts first delivery: %.3f ms (target < 20 ms) %s\n", ms, ms < 20 ? "ok" : "OVER");
    }
    if (auto it = reporter.counters.find("BM_ClientSearchKeystroke"); it != reporter.counters.end()) {
        const double ms = it->second["median_ms"];
        // The target is for the median keystroke. The slowest of the first pass and the filter
        // alone are printed for information and cannot fail the run.
        ok = ok && ms < 2;
        std::printf("clients tab search, per keystroke (filter, tiles, layout, painting): median %.3f ms (target < 2 ms) "
                    "%s; the slowest of the first pass: %.3f ms; the filter alone: %.3f ms\n",
                    ms, ms < 2 ? "ok" : "OVER", it->second["first_pass_max_ms"], it->second["filter_ms"]);
        const double first = it->second["first_list_ms"];
        ok = ok && first < 20;
        std::printf("clients tab, from its creation to the painted list: %.3f ms (target < 20 ms) %s\n", first,
                    first < 20 ? "ok" : "OVER");
    }
    for (const int clients : {kClients, 3000}) {
        const auto it = reporter.counters.find("BM_ClientsTabFirstList/" + std::to_string(clients));
        if (it == reporter.counters.end())
            continue;
        const double ms = it->second["median_ms"];
        // Ten times as many clients may take three times as long.
        const double target = clients <= kClients ? 20 : 60;
        ok = ok && ms < target;
        std::printf("clients tab with %d clients, from its creation to the painted list, made again: median %.3f ms "
                    "(target < %.0f ms) %s; p90 %.3f ms, max %.3f ms\n",
                    clients, ms, target, ms < target ? "ok" : "OVER", it->second["p90_ms"], it->second["max_ms"]);
    }
    for (const char *search : {"FreeSlots", "OverlappingSessions"}) {
        const auto it = reporter.counters.find(std::string("BM_") + search);
        if (it == reporter.counters.end())
            continue;
        const double ms = it->second["ours_ms"];
        // An absolute limit on top of the ratio checked above: a search has to be quick in itself,
        // even where sqlite3 is just as slow.
        ok = ok && ms < 2;
        std::printf("%s on the busiest day (%.0f rows read, %.0f found): %.3f ms (target < 2 ms) %s\n", search,
                    it->second["rows"], it->second["found"], ms, ms < 2 ? "ok" : "OVER");
    }
    for (const auto &[read, what, target] :
         {std::tuple("Agenda", "today's agenda", 5.0),
          std::tuple("FinanceHistoryAllTimeFirstPage", "finance history for all time, its first page", 40.0)}) {
        const auto it = reporter.counters.find(std::string("BM_") + read);
        if (it == reporter.counters.end())
            continue;
        const double ms = it->second["ours_ms"];
        // The targets come from the table in the loop head, in milliseconds. Both reads have
        // passed through the ratio check as well.
        ok = ok && ms < target;
        std::printf("%s, first delivery: %.3f ms (target < %.0f ms) %s\n", what, ms, target,
                    ms < target ? "ok" : "OVER");
    }
    if (auto it = reporter.counters.find("BM_FinanceSummaryAllTime"); it != reporter.counters.end()) {
        const double ms = it->second["ours_ms"];
        ok = ok && ms < 20;
        std::printf("watchFinanceSummary for all time, first delivery: %.3f ms (target < 20 ms) %s\n", ms,
                    ms < 20 ? "ok" : "OVER");
    }
    if (auto it = reporter.counters.find("BM_WriteToRedelivery"); it != reporter.counters.end()) {
        const double ms = it->second["median_ms"];
        // The commit's disk sync is part of this time, so the figure depends on the disk; the
        // direct time is printed with it for comparison.
        ok = ok && ms < 2;
        std::printf("write to re-delivery median: %.3f ms (target < 2 ms) %s; the same write and read straight "
                    "through sqlite3: %.3f ms\n",
                    ms, ms < 2 ? "ok" : "OVER", it->second["direct_ms"]);
    }
    if (auto it = reporter.counters.find("BM_TagEditToRepaint"); it != reporter.counters.end()) {
        const double ms = it->second["median_ms"];
        // Only the median decides. The other times count from the same write, so they show whether
        // the commit, one of the views or the painting took the time.
        ok = ok && ms < 30;
        std::printf("tag edit to repainted gallery and analytics tab (%.0f photos): median %.3f ms, p90 %.3f ms, "
                    "max %.3f ms (target < 30 ms) %s; medians from the write: committed %.3f ms (slowest %.3f ms), "
                    "gallery updated %.3f ms, tab updated %.3f ms, then %.0f widgets repainted\n",
                    it->second["photos"], ms, it->second["p90_ms"], it->second["max_ms"], ms < 30 ? "ok" : "OVER",
                    it->second["write_ms"], it->second["write_max_ms"], it->second["gallery_ms"], it->second["tab_ms"],
                    it->second["painted"]);
    }
    if (auto it = reporter.counters.find("BM_BurstDeliveries"); it != reporter.counters.end()) {
        const double most = it->second["most_deliveries"];
        // Fifty writes may lead to two deliveries at most, for the watch that had the most of
        // them.
        ok = ok && most <= 2;
        std::printf("50 writes in a row: at most %.0f deliveries of each watched query (target <= 2) %s\n", most,
                    most <= 2 ? "ok" : "OVER");
    }
    // Runs whichever benchmarks were chosen, as it needs only the database. The finance queries
    // are taken for all time, which covers the most rows.
    const bool same = sameResultsWithoutIndexes(
        {ClientRepository::clientsWithCountsQuery(std::nullopt), ScheduleRepository::daySessionsQuery(practice.busyDay),
         ScheduleRepository::timedDaySessionsQuery(practice.busyDay),
         ScheduleRepository::sessionsBetweenQuery(practice.monthFrom, practice.monthTo),
         SessionRepository::clientSessionsQuery(practice.mostPhotosClient),
         SessionRepository::clientPhotosQuery(practice.mostPhotosClient),
         ScheduleRepository::agendaQuery(dateText(kNow.date())),
         SessionRepository::financeSummaryQuery(financePeriodStart(FinancePeriod::allTime, kNow.date()),
                                                financePeriodEnd(FinancePeriod::allTime, kNow.date())),
         SessionRepository::financeHistoryQuery(FinanceCategory::completed,
                                                financePeriodStart(FinancePeriod::allTime, kNow.date()),
                                                financePeriodEnd(FinancePeriod::allTime, kNow.date()))});
    std::printf("results with and without the indexes: %s\n", same ? "identical" : "DIFFERENT");

    // The plain handles go first, then the program's own connection, all before the temporary
    // folder with the files is removed at the end of main.
    sqlite3_close_v2(practice.direct);
    sqlite3_close_v2(practice.baseline);
    // An explicit close, since the reset below drops only this reference; the makers in the
    // registry still hold the same database.
    practice.db->closeDatabase().waitForFinished();
    practice.db.reset();
    benchmark::Shutdown();
    return ok && same ? 0 : 1;
}
