#pragma once

// A practice database in a temporary folder with a fixed clock, and short ways to put rows in
// and watch what the repositories deliver.

#include "core/clock.h"
#include "database/practicedatabase.h"
#include "testsupport.h"

#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>

namespace tz::test {

inline QDateTime at(const QString &iso) { return QDateTime::fromString(iso, Qt::ISODateWithMs); }

// The stamp seeded rows carry unless a test gives its own.
inline const QString kSeedStamp = QStringLiteral("2024-01-01T00:00:00.000");

struct ClientSpec {
    QString status = QStringLiteral("IN_PROGRESS");
    bool system = false;
    bool deleted = false;
    std::optional<QString> notes{};
    QString stamp = kSeedStamp;
};

struct SessionSpec {
    QString date = QStringLiteral("2024-05-15");
    QString status = QStringLiteral("COMPLETED");
    std::optional<QString> start{};
    std::optional<QString> end{};
    QString eventType = QStringLiteral("CLIENT");
    std::optional<QString> notes{};
    std::optional<qint64> cost{};
    std::optional<QString> title{};
    std::optional<qint64> linkedClientId{};
    // A session kept under the name of a client since deleted.
    std::optional<QString> archivedClientName{};
    QString stamp = kSeedStamp;
};

// Rows put in through the typed layer, in the form the program writes them; inside a transaction
// of the test's own (the executor) or on a handle.
inline qint64 seedClient(db::SqlExecutor &ex, const QString &name, const ClientSpec &c = {}) {
    db::ClientsCompanion row = db::forInsert(db::ClientInsert{.fullName = name,
                                                              .createdAt = c.stamp,
                                                              .updatedAt = c.stamp,
                                                              .notes = c.notes,
                                                              .therapyStatus = c.status,
                                                              .isSystem = c.system});
    if (c.deleted)
        row.isDeleted = qint64(1);
    return ex.insert(row);
}

inline qint64 seedSession(db::SqlExecutor &ex, qint64 clientId, const SessionSpec &s = {}) {
    db::SessionsCompanion row = db::forInsert(db::SessionInsert{.clientId = clientId,
                                                                .sessionDate = s.date,
                                                                .createdAt = s.stamp,
                                                                .updatedAt = s.stamp,
                                                                .startTime = s.start,
                                                                .endTime = s.end,
                                                                .status = s.status,
                                                                .eventType = s.eventType,
                                                                .title = s.title,
                                                                .linkedClientId = s.linkedClientId,
                                                                .therapyNotes = s.notes});
    if (s.cost)
        row.sessionCost = *s.cost;
    if (s.archivedClientName)
        row.archivedClientName = *s.archivedClientName;
    return ex.insert(row);
}

inline qint64 seedImage(db::SqlExecutor &ex, qint64 sessionId, const QString &filePath, const QString &originalName,
                        const QString &stamp = kSeedStamp) {
    return ex.insert(db::forInsert(db::ImageInsert{sessionId, filePath, originalName, stamp, stamp}));
}

// A day marked off (blocked) or marked as a working day against the weekly hours.
inline void seedScheduleDay(db::SqlExecutor &ex, const QString &date, bool blocked = true, bool deleted = false,
                            const QString &stamp = kSeedStamp) {
    db::ScheduleExceptionsCompanion row;
    row.date = date;
    row.isBlocked = qint64(blocked);
    row.updatedAt = stamp;
    row.isDeleted = qint64(deleted);
    ex.insert(row);
}

inline qint64 seedClient(db::PracticeDatabase &db, const QString &name, const ClientSpec &c = {}) {
    return await(db.run([name, c](db::SqlExecutor &ex) { return seedClient(ex, name, c); }));
}

inline qint64 seedSession(db::PracticeDatabase &db, qint64 clientId, const SessionSpec &s = {}) {
    return await(db.run([clientId, s](db::SqlExecutor &ex) { return seedSession(ex, clientId, s); }));
}

inline qint64 seedImage(db::PracticeDatabase &db, qint64 sessionId, const QString &filePath,
                        const QString &originalName, const QString &stamp = kSeedStamp) {
    return await(db.run([=](db::SqlExecutor &ex) { return seedImage(ex, sessionId, filePath, originalName, stamp); }));
}

// A database file of its own holding one client of that name.
inline void writeDatabase(const QString &path, const QString &clientName) {
    auto db = db::PracticeDatabase::direct(path);
    seedClient(*db, clientName);
    await(db->closeDatabase());
}

// A clock that stands where the test sets it; read on any thread.
class SetClock {
public:
    void set(const QDateTime &t) {
        QMutexLocker lock(&m_mutex);
        m_now = t;
    }
    QDateTime now() const {
        QMutexLocker lock(&m_mutex);
        return m_now;
    }

private:
    mutable QMutex m_mutex;
    QDateTime m_now;
};

class RepoFixture {
public:
    RepoFixture() {
        setNow(QStringLiteral("2024-05-15T10:00:00.000"));
        db = db::PracticeDatabase::onWorker([path = path()] { return path; }, clock());
    }
    ~RepoFixture() {
        db->closeDatabase().waitForFinished();
    }

    QString path() const { return m_dir.filePath(QStringLiteral("practice.db")); }

    // Sets the clock; every stamp taken afterwards is this text.
    void setNow(const QString &iso) {
        const QDateTime t = at(iso);
        m_clock->set(t);
    }
    QDateTime now() const { return m_clock->now(); }
    // The fixture's clock, for what is handed one (its database among them): it follows setNow,
    // and may outlive the fixture.
    NowSource clock() const {
        return [clock = m_clock] { return clock->now(); };
    }

    template <class F>
    auto exec(F f) {
        return await(db->run(std::move(f)));
    }

    qint64 client(const QString &name, const QString &status = QStringLiteral("IN_PROGRESS"), bool system = false) {
        return seedClient(*db, name, {.status = status, .system = system, .stamp = stamp});
    }

    qint64 session(qint64 clientId, SessionSpec s = {}) {
        s.stamp = stamp;
        return seedSession(*db, clientId, s);
    }

    void scheduleDay(const QString &date, bool blocked = true, bool deleted = false) {
        exec([=, stamp = stamp](db::SqlExecutor &ex) { seedScheduleDay(ex, date, blocked, deleted, stamp); });
    }

    qint64 image(qint64 sessionId, const QString &createdAt = QStringLiteral("2024-05-15T10:00:00.000")) {
        return exec([=](db::SqlExecutor &ex) {
            return seedImage(ex, sessionId, QStringLiteral("media/p.jpg"), QStringLiteral("p.jpg"), createdAt);
        });
    }

    // Runs SQL text of the test's own (soft deletions, triggers that make a write fail).
    void sql(const QString &text) {
        exec([text](db::SqlExecutor &ex) { ex.executeScript(text); });
    }

    template <class Rec>
    Rec row(qint64 id) {
        return exec([id](db::SqlExecutor &ex) {
            return *ex.selectSingle<Rec>(db::Select::from<Rec>().where(db::col(&Rec::id) == db::SqlValue(id)));
        });
    }

    qint64 count(const QString &sqlText) {
        return exec([sqlText](db::SqlExecutor &ex) { return ex.select(sqlText).first().at(0).intValue(); });
    }

    std::shared_ptr<db::PracticeDatabase> db;
    QString stamp = kSeedStamp;

private:
    QTemporaryDir m_dir;
    std::shared_ptr<SetClock> m_clock = std::make_shared<SetClock>();
};

// The ids of the rows, in their order.
template <class Rec>
QList<qint64> idsOf(const QList<Rec> &rows) {
    QList<qint64> out;
    for (const Rec &r : rows)
        out << r.id;
    return out;
}

// Waits until the watched query has delivered more than `after` times; returns its value.
template <class T>
const T &nextValue(db::Watch<T> *w, int after = 0) {
    if (!waitUntil([&] { return w->deliveries() > after || w->isEnded(); }))
        qFatal("watched query delivered nothing");
    if (w->deliveries() <= after)
        qFatal("watched query ended: %s", qPrintable(w->errorText()));
    return w->value();
}

} // namespace tz::test
