// Merges cloud changes into a ten-year practice (300 clients, 15,000 sessions, 45,000 photograph
// rows) through the open database's worker, as a sync run does: the cloud copy holds 500 new rows
// (250 sessions with a photograph each) and 250 edited sessions, the local one changes of its own.
// Reports the time of the merge and the longest stall of the window's event loop meanwhile, and
// checks the result, row by row and against the base both sides started from, the two in turn
// for a number of rounds (5 unless given): the medians and their ratio are reported, so one round
// slowed by the rest of a loaded machine does not decide. A scale of 10 makes it 5,000 new and
// 2,500 edited rows.
//
//   merge_bench [scale] [rounds]

#include "core/clock.h"
#include "database/practicedatabase.h"
#include "sync/databasemerge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace tz::db;
using namespace tz::sync;

namespace {

template <class T>
T wait(QFuture<T> f) {
    f.waitForFinished();
    if constexpr (!std::is_void_v<T>)
        return f.result();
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

// 250 edited sessions and 250 new sessions with a photograph each (times the scale), stamped
// later than the base.
void diverge(const QString &path, int side, int scale) {
    auto db = PracticeDatabase::direct(path);
    wait(db->transaction([side, scale](SqlExecutor &ex) {
        const QString later = stampOf(4000 + side, side);
        const int step = 60 / scale;
        for (int i = 0; i < 250 * scale; ++i) {
            SessionsCompanion edit;
            edit.therapyNotes = std::optional<QString>(QStringLiteral("правка %1 на стороне %2").arg(i).arg(side));
            edit.updatedAt = later;
            updateRowsWithId(ex, edit, qint64(1 + i * step + side));
            const QString created = stampOf(4000 + side, i % 1000);
            const qint64 session =
                ex.insert(forInsert(SessionInsert{qint64(1 + i % 300), created.left(10), created, created}));
            const QString file = QStringLiteral("media/new_%1_%2.jpg").arg(side).arg(i);
            ex.insert(forInsert(ImageInsert{session, file, file, created, created}));
        }
    }));
    wait(db->closeDatabase());
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int scale = argc > 1 ? std::clamp(atoi(argv[1]), 1, 30) : 1;
    const int rounds = argc > 2 ? std::clamp(atoi(argv[2]), 1, 50) : 5;
    const int edits = 250 * scale;
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("local.db"));
    const QString cloud = dir.filePath(QStringLiteral("cloud.db"));
    fillPractice(local);
    const QString base = dir.filePath(QStringLiteral("base.db"));
    QFile::copy(local, cloud);
    QFile::copy(local, base);
    diverge(local, 0, scale);
    diverge(cloud, 1, scale);

    // Each side measured on its own copy of the local file: row by row, then against the base.
    struct Outcome {
        qint64 ms = 0;
        qint64 longestGap = 0;
        bool ok = false;
    };
    const auto measure = [&](const QString &baseFile) {
        const QString working = dir.filePath(baseFile.isEmpty() ? QStringLiteral("two.db") : QStringLiteral("three.db"));
        QFile::remove(working);
        QFile::copy(local, working);
        auto localDb = PracticeDatabase::onWorker([working] { return working; });
        wait(localDb->getLogicalTime()); // opened before the clock starts, as in a running program

        // The window's loop: a 5 ms timer whose longest gap is the longest stall.
        QElapsedTimer sinceTick;
        Outcome out;
        QTimer tick;
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] { out.longestGap = std::max(out.longestGap, sinceTick.restart()); });
        QElapsedTimer t;
        t.start();
        sinceTick.start();
        tick.start();
        MergeOptions options;
        options.baseFile = baseFile;
        options.now = tz::systemNow();
        QFuture<MergeCounts> merging =
            localDb->transaction([cloud, options](SqlExecutor &ex) { return mergeFileInto(ex, cloud, options); });
        while (!merging.isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        out.ms = t.elapsed();
        tick.stop();
        const MergeCounts counts = merging.result();

        const QList<Session> sessions = wait(localDb->readAllRows<Session>());
        const QList<ImageItem> images = wait(localDb->readAllRows<ImageItem>());
        int cloudEdits = 0;
        for (const Session &s : sessions)
            if (s.therapyNotes && s.therapyNotes->endsWith(QStringLiteral("на стороне 1")))
                ++cloudEdits;
        out.ok = sessions.size() == 15000 + 2 * edits && images.size() == 45000 + 2 * edits && cloudEdits == edits &&
                 counts.inserted == 2 * edits && counts.replaced == edits && counts.localAhead;
        wait(localDb->closeDatabase());
        return out;
    };
    // Each round measures both, in turn; a side's figure is its median round, its stall the longest.
    std::vector<Outcome> twos, threes;
    for (int r = 0; r < rounds; ++r) {
        twos.push_back(measure(QString()));
        threes.push_back(measure(base));
    }
    const auto summary = [](std::vector<Outcome> all) {
        Outcome out;
        out.ok = std::all_of(all.begin(), all.end(), [](const Outcome &o) { return o.ok; });
        for (const Outcome &o : all)
            out.longestGap = std::max(out.longestGap, o.longestGap);
        std::sort(all.begin(), all.end(), [](const Outcome &a, const Outcome &b) { return a.ms < b.ms; });
        out.ms = all[all.size() / 2].ms;
        return out;
    };
    const Outcome two = summary(twos);
    const Outcome three = summary(threes);
    // 200 ms for 750 rows, 300 ms for 7,500; the base may cost at most a fifth more.
    const qint64 limit = scale >= 10 ? 300 : 200;
    const double ratio = two.ms > 0 ? double(three.ms) / double(two.ms) : 0.0;
    std::printf("merge of %d new and %d changed cloud rows into 60,000 (limit %lld ms), median of %d rounds:\n"
                "  row by row %lld ms, longest stall %lld ms, result %s\n"
                "  against the base %lld ms, longest stall %lld ms, result %s; ratio %.2f (bound 1.2)\n",
                2 * edits, edits, static_cast<long long>(limit), rounds, static_cast<long long>(two.ms),
                static_cast<long long>(two.longestGap), two.ok ? "complete" : "WRONG", static_cast<long long>(three.ms),
                static_cast<long long>(three.longestGap), three.ok ? "complete" : "WRONG", ratio);
    const bool within = two.ok && three.ok && three.ms < limit && ratio <= 1.2 && two.longestGap < 50 &&
                        three.longestGap < 50;
    return within ? 0 : 1;
}
