#include "database/practicedatabase.h"

#include "core/clock.h"
#include "database/clientrepository.h"

#include <QRegularExpression>

namespace tz::db {

namespace {
// Built by the connection's thread at the first request of each handle.
ConnectionCore::OnOpen migrateOnOpen() {
    return [](SqlExecutor &ex) {
        Migration m;
        m.open(ex);
    };
}
} // namespace

PracticeDatabase::PracticeDatabase(std::unique_ptr<SqlConnection> connection)
    : m_connection(std::move(connection)), m_clients(this), m_sessions(this), m_categories(this), m_images(this),
      m_workingHours(this), m_therapistProfile(this), m_scheduleExceptions(this) {}

PracticeDatabase::~PracticeDatabase() = default;

std::shared_ptr<PracticeDatabase> PracticeDatabase::onWorker(std::function<QString()> pathProvider) {
    auto opener = [pathProvider = std::move(pathProvider)] { return openSqliteFile(pathProvider()); };
    return std::make_shared<PracticeDatabase>(std::make_unique<WorkerConnection>(opener, migrateOnOpen()));
}

std::shared_ptr<PracticeDatabase> PracticeDatabase::direct(const QString &path) {
    auto opener = [path] { return openSqliteFile(path); };
    return std::make_shared<PracticeDatabase>(std::make_unique<DirectConnection>(opener, migrateOnOpen()));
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
    const QString now = nowText();
    return run([now](SqlExecutor &ex) {
        TherapistProfileCompanion c;
        c.updatedAt = now;
        ex.update(c, isNotNull(col(&TherapistProfileData::id)));
        logLine(lcDatabase, QStringLiteral("Database: Logical time updated via touch()"));
    });
}

QFuture<QDateTime> PracticeDatabase::getLogicalTime() {
    // The order in which the maxima are compared; names come from the table objects.
    const TableObject *const tables[] = {&m_clients,          &m_sessions,     &m_images,    &m_therapistProfile,
                                         &m_scheduleExceptions, &m_workingHours, &m_categories};
    QStringList order;
    for (const TableObject *t : tables)
        order << t->tableName();
    return run([order](SqlExecutor &ex) {
        QDateTime result = QDateTime::fromMSecsSinceEpoch(0);
        for (const QString &table : order) {
            const auto rows = ex.select(QStringLiteral("SELECT MAX(updated_at) AS m FROM ") + table);
            const SqlValue m = rows.isEmpty() ? SqlValue() : rows.first().at(0);
            if (m.isNull() || m.toText().isEmpty())
                continue;
            const auto t = tryParseDateTime(m.toText());
            if (t && *t > result)
                result = *t;
        }
        return result;
    });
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
