#pragma once

// The Apache WebDAV peer of the benchmarks (tests/support/davpeer.sh), started in a home of its
// own for the life of the object and stopped by its pid.

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>

// One request as Apache's timing log holds it.
struct TimedRequest {
    qint64 startUs = 0;    // when it came
    qint64 durationUs = 0; // how long the server took
    QByteArray method;
    int status = 0;
    QByteArray target;
};

class BenchPeer {
public:
    // Points HOME (and so the data folder) into the work folder and starts the server.
    BenchPeer() {
        // The server's own user (when started as root) walks through this folder to the served one.
        QFile::setPermissions(work.path(), QFile::permissions(work.path()) | QFile::ExeGroup | QFile::ExeOther |
                                               QFile::ReadGroup | QFile::ReadOther);
        qputenv("HOME", work.path().toUtf8());
        qputenv("XDG_DOCUMENTS_DIR", (work.path() + QStringLiteral("/Documents")).toUtf8());
        QStandardPaths::setTestModeEnabled(true);
        m_dir = work.filePath(QStringLiteral("peer"));
        m_started = QProcess::execute(QStringLiteral(TZ_DAV_PEER_SCRIPT), {QStringLiteral("start"), m_dir}) == 0;
        QFile env(m_dir + QStringLiteral("/peer.env"));
        env.open(QIODevice::ReadOnly);
        for (const QByteArray &line : env.readAll().split('\n'))
            if (const qsizetype eq = line.indexOf('='); eq > 0)
                m_values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    ~BenchPeer() { QProcess::execute(QStringLiteral(TZ_DAV_PEER_SCRIPT), {QStringLiteral("stop"), m_dir}); }

    bool started() const { return m_started; }
    // Where the timing log ends now: the requests after this mark are the next ones.
    qint64 timingMark() const { return QFileInfo(value(QStringLiteral("timing_log"))).size(); }
    // The requests logged after a mark (the server logs a request after its answer).
    QList<TimedRequest> timedRequests(qint64 mark) const {
        QTest::qWait(300);
        QFile f(value(QStringLiteral("timing_log")));
        QList<TimedRequest> out;
        if (!f.open(QIODevice::ReadOnly) || !f.seek(mark))
            return out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QList<QByteArray> p = line.split(' ');
            if (p.size() >= 6)
                out.append({p.at(0).toLongLong(), p.at(1).toLongLong(), p.at(2), p.at(3).toInt(), p.at(5)});
        }
        std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.startUs < b.startUs; });
        return out;
    }
    // Counts by method and status, the server's own time and the time between one answer and the
    // next request (the client's part) of a run that made one request at a time.
    static void describe(const char *what, const QList<TimedRequest> &requests, int items) {
        QMap<QByteArray, int> counts;
        qint64 serverUs = 0, gapsUs = 0;
        QList<qint64> gaps;
        for (qsizetype i = 0; i < requests.size(); ++i) {
            const TimedRequest &r = requests.at(i);
            ++counts[r.method + ' ' + QByteArray::number(r.status)];
            serverUs += r.durationUs;
            if (i > 0) {
                const TimedRequest &p = requests.at(i - 1);
                const qint64 gap = std::max<qint64>(0, r.startUs - (p.startUs + p.durationUs));
                gaps << gap;
                gapsUs += gap;
            }
        }
        std::sort(gaps.begin(), gaps.end());
        const qint64 spanUs = requests.isEmpty() ? 0 : requests.last().startUs + requests.last().durationUs - requests.first().startUs;
        std::printf("%s: %lld requests over %.0f ms (%.2f a photograph):", what, static_cast<long long>(requests.size()),
                    spanUs / 1000.0, items > 0 ? double(requests.size()) / items : 0.0);
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            std::printf(" %s x%d;", it.key().constData(), it.value());
        std::printf("\n  server time %.0f ms in all; between an answer and the next request: %.0f ms in all, median %.2f ms, "
                    "90th percentile %.2f ms\n",
                    serverUs / 1000.0, gapsUs / 1000.0, gaps.isEmpty() ? 0.0 : gaps.at(gaps.size() / 2) / 1000.0,
                    gaps.isEmpty() ? 0.0 : gaps.at(gaps.size() * 9 / 10) / 1000.0);
    }
    QString value(const QString &key) const { return m_values.value(key); }
    QString origin() const { return QStringLiteral("http://127.0.0.1:") + value(QStringLiteral("port")); }
    QString user() const { return value(QStringLiteral("user")); }
    QString password() const { return value(QStringLiteral("password")); }

    QTemporaryDir work;

private:
    QString m_dir;
    bool m_started = false;
    QHash<QString, QString> m_values;
};
