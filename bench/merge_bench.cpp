// Merges two ten-year practices (300 clients, 15,000 sessions, 45,000 photograph rows each) that
// went apart by 500 changed or new rows on each side, reports the time of reading the cloud copy
// and of the merge, and checks the result against the union of both sides.
//
//   merge_bench

#include "database/practicedatabase.h"
#include "sync/databasemerge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

using namespace tz::db;
using namespace tz::sync;

namespace {

template <class T>
T wait(QFuture<T> f) {
    f.waitForFinished();
    if constexpr (!std::is_void_v<T>)
        return f.result();
}

template <class T>
T run(QCoro::Task<T> task) {
    std::optional<T> out;
    auto runner = [&]() -> QCoro::Task<> { out = co_await std::move(task); };
    auto r = runner();
    while (!out)
        QCoreApplication::processEvents();
    return std::move(*out);
}

QString stampOf(int day, int minute) {
    return QDateTime(QDate(2016, 1, 1).addDays(day), QTime(9, 0).addSecs(minute * 60)).toString(Qt::ISODateWithMs);
}

void fillPractice(const QString &path) {
    auto db = PracticeDatabase::direct(path);
    wait(db->transaction([](SqlExecutor &ex) {
        for (int c = 0; c < 300; ++c) {
            const QString created = stampOf(c * 12, c);
            const qint64 client = ex.insert(forInsert(ClientInsert{QStringLiteral("Клиент %1").arg(c), created, created}));
            for (int s = 0; s < 50; ++s) {
                const QString when = stampOf(c * 12 + s, s);
                const qint64 session = ex.insert(forInsert(SessionInsert{client, when.left(10), when, when}));
                for (int p = 0; p < 3; ++p) {
                    const QString file = QStringLiteral("media/p_%1_%2_%3.jpg").arg(c).arg(s).arg(p);
                    ex.insert(forInsert(ImageInsert{session, file, file, when, when}));
                }
            }
        }
    }));
    wait(db->closeDatabase());
}

// 250 edited sessions and 250 new sessions with a photograph each, stamped later than the base.
void diverge(const QString &path, int side) {
    auto db = PracticeDatabase::direct(path);
    wait(db->transaction([side](SqlExecutor &ex) {
        const QString later = stampOf(4000 + side, side);
        for (int i = 0; i < 250; ++i) {
            SessionsCompanion edit;
            edit.therapyNotes = std::optional<QString>(QStringLiteral("правка %1 на стороне %2").arg(i).arg(side));
            edit.updatedAt = later;
            updateRowsWithId(ex, edit, qint64(1 + i * 60 + side));
            const QString created = stampOf(4000 + side, i);
            const qint64 session = ex.insert(forInsert(SessionInsert{qint64(1 + i), created.left(10), created, created}));
            const QString file = QStringLiteral("media/new_%1_%2.jpg").arg(side).arg(i);
            ex.insert(forInsert(ImageInsert{session, file, file, created, created}));
        }
    }));
    wait(db->closeDatabase());
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("local.db"));
    const QString cloud = dir.filePath(QStringLiteral("cloud.db"));
    fillPractice(local);
    QFile::copy(local, cloud);
    diverge(local, 0);
    diverge(cloud, 1);

    auto localDb = PracticeDatabase::onWorker([local] { return local; });
    auto cloudDb = PracticeDatabase::direct(cloud);
    QElapsedTimer t;
    t.start();
    const PracticeRows rows = run(readPracticeRows(cloudDb));
    const qint64 readMs = t.elapsed();
    wait(cloudDb->closeDatabase());
    const MergeCounts counts = wait(localDb->transaction([&rows](SqlExecutor &ex) { return mergeRowsInto(ex, rows); }));
    const qint64 totalMs = t.elapsed();

    const QList<Session> sessions = wait(localDb->readAllRows<Session>());
    const QList<ImageItem> images = wait(localDb->readAllRows<ImageItem>());
    int cloudEdits = 0;
    for (const Session &s : sessions)
        if (s.therapyNotes && s.therapyNotes->endsWith(QStringLiteral("на стороне 1")))
            ++cloudEdits;
    const bool ok = sessions.size() == 15000 + 500 && images.size() == 45000 + 500 && cloudEdits == 250 &&
                    counts.inserted == 500;
    std::printf("read cloud copy: %lld ms, read and merge: %lld ms (inserted %d, replaced %d), union %s\n",
                static_cast<long long>(readMs), static_cast<long long>(totalMs), counts.inserted, counts.replaced,
                ok ? "complete" : "WRONG");
    wait(localDb->closeDatabase());
    return ok && totalMs < 2000 ? 0 : 1;
}
