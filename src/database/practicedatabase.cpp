#include "database/practicedatabase.h"

#include "core/clock.h"
#include "core/logging.h"
#include "database/clientrepository.h"

#include <QRegularExpression>
#include <sqlite3.h>

namespace tz::db {

namespace {

const char *const kStampedTables[] = {TableTraits<Client>::tableName,
                                      TableTraits<Session>::tableName,
                                      TableTraits<ImageItem>::tableName,
                                      TableTraits<TherapistProfileData>::tableName,
                                      TableTraits<ScheduleException>::tableName,
                                      TableTraits<WorkingHour>::tableName,
                                      TableTraits<Category>::tableName};

// The newest stamp of the file (the epoch when none reads), and into the floor the newest that is
// not more than a day ahead of the clock; one beyond that is reported once.
QDateTime readStampFloor(SqlExecutor &ex, StampFloor &floor, const QDateTime &now) {
    const QDateTime limit = now.addMSecs(StampFloor::kAheadLimitMs);
    QDateTime newest = QDateTime::fromMSecsSinceEpoch(0);
    for (const char *table : kStampedTables) {
        const auto rows = ex.select(QStringLiteral("SELECT MAX(updated_at), MAX(CASE WHEN updated_at <= ?1 THEN "
                                                   "updated_at END) FROM ") +
                                        QLatin1String(table),
                                    {SqlValue(isoText(limit))});
        if (rows.isEmpty())
            continue;
        const SqlValue all = rows.first().at(0), near = rows.first().at(1);
        if (all.isNull() || all.toText().isEmpty())
            continue;
        if (const auto t = tryParseDateTime(all.toText())) {
            if (*t > newest)
                newest = *t;
            if (*t > limit)
                floor.warnAhead(all.toText());
        }
        if (!near.isNull())
            if (const auto t = tryParseDateTime(near.toText()))
                floor.raise(t->toMSecsSinceEpoch(), now.toMSecsSinceEpoch());
    }
    return newest;
}

// Built by the connection's thread at the first request of each handle.
ConnectionCore::OnOpen migrateOnOpen(std::shared_ptr<StampFloor> floor, NowSource clock) {
    return [floor, clock = std::move(clock)](SqlExecutor &ex) {
        Migration m(clock);
        m.open(ex);
        readStampFloor(ex, *floor, clock());
    };
}

// The working file keeps a write-ahead log while it is open: a commit appends to the log and
// syncs it once, instead of syncing a journal and the file. Closing the connection folds the log
// back in, so the file is one file again for every copy and replacement.
void keepWriteAheadLog(SqlExecutor &ex) {
    if (sqlite3_db_readonly(ex.handle(), "main") == 1)
        return;
    const QList<SqlRow> mode = ex.select(QStringLiteral("PRAGMA journal_mode = WAL"));
    if (mode.isEmpty() || mode.first().at(0).toText().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        logLine(lcDatabase,
                QStringLiteral("Database: no write-ahead log on this file system, the rollback journal stays"));
        return;
    }
    // A commit the program reported survives a power cut.
    ex.executeScript(QStringLiteral("PRAGMA synchronous = FULL"));
}

} // namespace

void StampFloor::raise(qint64 ms, qint64 wallMs) {
    if (ms > wallMs + kAheadLimitMs) {
        warnAhead(QDateTime::fromMSecsSinceEpoch(ms).toString(Qt::ISODateWithMs));
        return;
    }
    qint64 seen = m_newest.load();
    while (ms > seen && !m_newest.compare_exchange_weak(seen, ms)) {
    }
}

QDateTime StampFloor::next(const QDateTime &now) {
    const qint64 wall = now.toMSecsSinceEpoch();
    qint64 seen = m_newest.load();
    qint64 chosen = wall;
    do {
        chosen = seen != kUnknown && seen >= wall ? seen + 1 : wall;
    } while (!m_newest.compare_exchange_weak(seen, std::max(seen, chosen)));
    return chosen == wall ? now : now.addMSecs(chosen - wall);
}

void StampFloor::warnAhead(const QString &stamp) {
    if (!m_warned.exchange(true))
        logLine(lcDatabase,
                QStringLiteral("Database: a stamp lies more than a day ahead of this computer's clock (%1); "
                               "new stamps follow the clock")
                    .arg(stamp));
}

PracticeDatabase::PracticeDatabase(std::unique_ptr<SqlConnection> connection, NowSource clock,
                                   std::shared_ptr<StampFloor> stamps)
    : m_connection(std::move(connection)), m_clock(std::move(clock)), m_migration(m_clock), m_clients(this),
      m_sessions(this), m_categories(this), m_images(this), m_workingHours(this), m_therapistProfile(this),
      m_scheduleExceptions(this), m_stamps(std::move(stamps)) {}

QString PracticeDatabase::stamp() { return isoText(m_stamps->next(now())); }

PracticeDatabase::~PracticeDatabase() = default;

std::shared_ptr<PracticeDatabase> PracticeDatabase::onWorker(std::function<QString()> pathProvider, NowSource clock) {
    auto opener = [pathProvider = std::move(pathProvider)] { return openSqliteFile(pathProvider()); };
    auto floor = std::make_shared<StampFloor>();
    auto onOpen = [migrate = migrateOnOpen(floor, clock)](SqlExecutor &ex) {
        migrate(ex);
        keepWriteAheadLog(ex);
        ex.executeScript(QStringLiteral("PRAGMA cache_size = -%1").arg(kWorkingPageCacheKiB));
    };
    return std::make_shared<PracticeDatabase>(std::make_unique<WorkerConnection>(opener, onOpen), std::move(clock),
                                              floor);
}

std::shared_ptr<PracticeDatabase> PracticeDatabase::direct(const QString &path, NowSource clock) {
    auto opener = [path] { return openSqliteFile(path); };
    auto floor = std::make_shared<StampFloor>();
    return std::make_shared<PracticeDatabase>(std::make_unique<DirectConnection>(opener, migrateOnOpen(floor, clock)),
                                              std::move(clock), floor);
}

QList<const TableObject *> PracticeDatabase::allTables() const {
    return {&m_clients,          &m_sessions,         &m_categories,        &m_images,
            &m_workingHours,     &m_therapistProfile, &m_scheduleExceptions};
}

ClientRepository &PracticeDatabase::clientRepository() {
    // Shares the handle without owning it: the handle owns this repository.
    if (!m_clientRepository)
        m_clientRepository = std::make_unique<ClientRepository>(std::shared_ptr<PracticeDatabase>(std::shared_ptr<void>(), this));
    return *m_clientRepository;
}

QFuture<void> PracticeDatabase::closeDatabase() { return m_connection->close(); }

QFuture<void> PracticeDatabase::prepared() const {
    if (m_prepare)
        return m_prepare();
    QPromise<void> ready;
    ready.start();
    ready.finish();
    return ready.future();
}

QFuture<void> PracticeDatabase::touch() {
    const QString now = stamp();
    return run([now](SqlExecutor &ex) {
        TherapistProfileCompanion c;
        c.updatedAt = now;
        ex.update(c, isNotNull(col(&TherapistProfileData::id)));
        logLine(lcDatabase, QStringLiteral("Database: Logical time updated via touch()"));
    });
}

QFuture<QDateTime> PracticeDatabase::getLogicalTime() {
    // Read with the floor of the stamps: after a merge it holds the other computer's stamps.
    return run([floor = m_stamps, clock = m_clock](SqlExecutor &ex) { return readStampFloor(ex, *floor, clock()); });
}

std::optional<QDateTime> tryParseDateTime(const QString &text) {
    // A date, or a date-time with optional seconds, any fraction and an optional zone (Z or
    // +hh:mm, as a UTC text from another device); the result is local time.
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(Z|[+-]\d{2}(?::?\d{2})?)?)?$)"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    int h = 0, min = 0, s = 0, ms = 0;
    if (m.capturedLength(4)) {
        h = m.captured(4).toInt();
        min = m.captured(5).toInt();
        s = m.capturedLength(6) ? m.captured(6).toInt() : 0;
        if (m.capturedLength(7))
            ms = (m.captured(7) + QStringLiteral("000")).left(3).toInt();
    }
    const QTime time(h, min, s, ms);
    if (!time.isValid())
        return std::nullopt;
    const QString zone = m.captured(8);
    if (zone.isEmpty())
        return QDateTime(date, time, Qt::LocalTime);
    int offset = 0;
    if (zone != QLatin1String("Z")) {
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const int zh = digits.left(2).toInt(), zm = digits.mid(2).toInt();
        if (zh > 23 || zm > 59)
            return std::nullopt;
        offset = (zh * 60 + zm) * 60 * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offset).toLocalTime();
}

} // namespace tz::db
