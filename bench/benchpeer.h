#pragma once

// The Apache WebDAV peer of the benchmarks (tests/support/davpeer.sh), started in a home of its
// own for the life of the object and stopped by its pid.

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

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
    QString value(const QString &key) const { return m_values.value(key); }
    QString origin() const { return QStringLiteral("http://127.0.0.1:") + value(QStringLiteral("port")); }

    QTemporaryDir work;

private:
    QString m_dir;
    bool m_started = false;
    QHash<QString, QString> m_values;
};
