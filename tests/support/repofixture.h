#pragma once

// A practice database in a temporary folder with a fixed clock, and short ways to put rows in
// and watch what the repositories deliver.

#include "core/clock.h"
#include "database/practicedatabase.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <QtTest>

namespace tz::test {

inline QDateTime at(const QString &iso) { return QDateTime::fromString(iso, Qt::ISODateWithMs); }

// A database file of its own holding one client of that name.
inline void writeDatabase(const QString &path, const QString &clientName) {
    auto db = db::PracticeDatabase::direct(path);
    await(db->run([clientName](db::SqlExecutor &ex) {
        ex.insert(db::forInsert(db::ClientInsert{clientName, "2024-01-01T00:00:00.000", "2024-01-01T00:00:00.000"}));
    }));
    await(db->closeDatabase());
}

struct SessionSpec {
    QString date = QStringLiteral("2024-05-15");
    QString status = QStringLiteral("COMPLETED");
    std::optional<QString> start{};
    std::optional<QString> end{};
    QString eventType = QStringLiteral("CLIENT");
    std::optional<QString> notes{};
};

class RepoFixture {
public:
    RepoFixture() {
        setNow(QStringLiteral("2024-05-15T10:00:00.000"));
        db = db::PracticeDatabase::onWorker([path = path()] { return path; });
    }
    ~RepoFixture() {
        db->closeDatabase().waitForFinished();
        Clock::setNowProvider(nullptr);
    }

    QString path() const { return m_dir.filePath(QStringLiteral("practice.db")); }

    // Sets the clock; every stamp taken afterwards is this text.
    void setNow(const QString &iso) {
        m_now = at(iso);
        Clock::setNowProvider([t = m_now] { return t; });
    }
    QDateTime now() const { return m_now; }
    // The fixture's clock, for what is handed one: it follows setNow.
    NowSource clock() const {
        return [this] { return m_now; };
    }

    template <class F>
    auto exec(F f) {
        return await(db->run(std::move(f)));
    }

    qint64 client(const QString &name, const QString &status = QStringLiteral("IN_PROGRESS"), bool system = false) {
        return exec([name, status, system, stamp = stamp](db::SqlExecutor &ex) {
            return ex.insert(db::forInsert(db::ClientInsert{.fullName = name,
                                                            .createdAt = stamp,
                                                            .updatedAt = stamp,
                                                            .therapyStatus = status,
                                                            .isSystem = system}));
        });
    }

    qint64 session(qint64 clientId, const SessionSpec &s = {}) {
        return exec([clientId, s, stamp = stamp](db::SqlExecutor &ex) {
            return ex.insert(db::forInsert(db::SessionInsert{.clientId = clientId,
                                                             .sessionDate = s.date,
                                                             .createdAt = stamp,
                                                             .updatedAt = stamp,
                                                             .startTime = s.start,
                                                             .endTime = s.end,
                                                             .status = s.status,
                                                             .eventType = s.eventType,
                                                             .therapyNotes = s.notes}));
        });
    }

    qint64 image(qint64 sessionId, const QString &createdAt = QStringLiteral("2024-05-15T10:00:00.000")) {
        return exec([=](db::SqlExecutor &ex) {
            return ex.insert(db::forInsert(db::ImageInsert{sessionId, QStringLiteral("media/p.jpg"),
                                                           QStringLiteral("p.jpg"), createdAt, createdAt}));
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
    QString stamp = QStringLiteral("2024-01-01T00:00:00.000");

private:
    QTemporaryDir m_dir;
    QDateTime m_now;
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
