#pragma once

// The WebDAV peers that the CTest fixture started (tests/support/davpeer.sh), Apache, lighttpd
// and nginx: where each listens, its served folders and its logs, read as the tests' evidence.

#include "sync/webdavclient.h"
#include "taskwait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>

namespace tz::test {

struct DavRequest {
    QString method;
    int status = 0;
    QString user; // "-" when the request carried no accepted or refused login
    QString target; // as sent, percent-encoded
};

class DavPeer {
public:
    // The peers by name: "apache" (locations "basic" and "digest"), "lighttpd" and "nginx"
    // ("basic").
    static QStringList kinds() { return {QStringLiteral("apache"), QStringLiteral("lighttpd"), QStringLiteral("nginx")}; }

    // The peer a test program talks to when it takes one: TZ_DAV_PEER_KIND, else Apache.
    static QString defaultKind() { return qEnvironmentVariable("TZ_DAV_PEER_KIND", QStringLiteral("apache")); }

    // Fails the test program when the fixture did not run.
    static DavPeer fromEnvironment(const QString &kind = defaultKind()) {
        DavPeer p;
        p.m_kind = kind;
        const QString dir = qEnvironmentVariable("TZ_DAV_PEER");
        QFile env(dir + (kind == QLatin1String("apache") ? QString() : QLatin1Char('/') + kind) +
                  QStringLiteral("/peer.env"));
        if (dir.isEmpty() || !kinds().contains(kind) || !env.open(QIODevice::ReadOnly))
            qFatal("The WebDAV peer %s is not running (TZ_DAV_PEER=%s)", qPrintable(kind), qPrintable(dir));
        for (const QByteArray &line : env.readAll().split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                p.m_values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        }
        return p;
    }

    QString kind() const { return m_kind; }
    bool hasDigest() const { return m_kind == QLatin1String("apache"); }
    QString value(const QString &key) const { return m_values.value(key); }
    QString password() const { return value(QStringLiteral("password")); }
    QString user() const { return value(QStringLiteral("user")); }
    // The second user, whose password is Cyrillic.
    QString cyrillicUser() const { return value(QStringLiteral("cyrillic_user")); }
    QString cyrillicPassword() const { return value(QStringLiteral("cyrillic_password")); }
    QString origin() const { return QStringLiteral("http://127.0.0.1:") + value(QStringLiteral("port")); }

    // A new empty folder below a location ("basic" or "digest"), as the path below the origin.
    QString newFolder(const QString &location) const {
        const QString path = QLatin1Char('/') + location + QLatin1Char('/') +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        auto root = std::make_shared<sync::WebDavClient>(origin(), user(), password());
        runTask(root->createFolder(path));
        return path;
    }
    std::shared_ptr<sync::WebDavClient> client(const QString &folder, const QString &password = {},
                                               const QString &user = {}) const {
        return std::make_shared<sync::WebDavClient>(origin() + folder + QLatin1Char('/'),
                                                    user.isNull() ? this->user() : user,
                                                    password.isNull() ? this->password() : password);
    }
    // The file the server keeps for a path below the origin (decoded).
    QString servedFile(const QString &decodedPath) const { return value(QStringLiteral("root")) + decodedPath; }

    // The requests whose target lies below `folder`, in the order the server logged them.
    QList<DavRequest> requests(const QString &folder) const {
        static const QRegularExpression re(QStringLiteral("^(\\S+) (\\d+) (\\S+) \"\\S+ (\\S+) [^\"]*\"$"));
        QList<DavRequest> out;
        for (const QByteArray &raw : loggedUpToNow()) {
            const auto m = re.match(QString::fromUtf8(raw));
            // Not the MKCOL of newFolder that made the folder itself.
            if (m.hasMatch() && m.captured(4).startsWith(folder + QLatin1Char('/')) &&
                !(m.captured(1) == QLatin1String("MKCOL") && m.captured(4) == folder + QLatin1Char('/')))
                out.append({m.captured(1), m.captured(2).toInt(), m.captured(3), m.captured(4)});
        }
        return out;
    }
    // How long Apache took for each request of a method below `folder`, in microseconds (its
    // timing log; lighttpd keeps none).
    QList<qint64> serverMicros(const QString &folder, const QByteArray &method) const {
        loggedUpToNow();
        QList<qint64> out;
        QFile log(value(QStringLiteral("timing_log")));
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray &line : log.readAll().split('\n')) {
                const QList<QByteArray> p = line.split(' ');
                if (p.size() >= 6 && p.at(2) == method && p.at(5).startsWith(folder.toUtf8() + '/'))
                    out << p.at(1).toLongLong();
            }
        return out;
    }
    // How many times the server refused the password for a request below `folder`.
    int refusedLogins(const QString &folder) const {
        if (m_kind != QLatin1String("lighttpd")) {
            // Apache and nginx log the user of a refused login with the 401.
            int refused = 0;
            for (const DavRequest &r : requests(folder))
                refused += r.status == 401 && r.user != QLatin1String("-");
            return refused;
        }
        // lighttpd writes the line at once, before its answer.
        QFile log(value(QStringLiteral("error_log")));
        int refused = 0;
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray &line : log.readAll().split('\n'))
                refused += line.contains("password doesn't match for " + folder.toUtf8() + '/');
        return refused;
    }
    // "METHOD target status" of the requests below folder that were not asked to authenticate,
    // with the folder cut off the target.
    QStringList answered(const QString &folder) const {
        QStringList out;
        for (const DavRequest &r : requests(folder))
            if (r.status != 401)
                out << QStringLiteral("%1 %2 %3").arg(r.method, r.target.mid(folder.size())).arg(r.status);
        return out;
    }

private:
    // The access log once it holds every request answered so far. A server logs a request after
    // its answer: a request of its own, logged last, marks the end.
    QList<QByteArray> loggedUpToNow() const {
        const QByteArray mark = "/tz-log-mark/" + QUuid::createUuid().toByteArray(QUuid::Id128);
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(value(QStringLiteral("port")).toUInt()));
        if (socket.waitForConnected(5000)) {
            socket.write("GET " + mark + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
            socket.waitForBytesWritten(5000);
        }
        QFile log(value(QStringLiteral("access_log")));
        for (int i = 0; i < 200; ++i) {
            if (log.open(QIODevice::ReadOnly)) {
                const QByteArray text = log.readAll();
                log.close();
                if (text.contains(mark + ' '))
                    return text.split('\n');
            }
            QTest::qWait(20);
        }
        qWarning("The WebDAV peer %s did not log its mark", qPrintable(m_kind));
        return {};
    }

    QString m_kind;
    QHash<QString, QString> m_values;
};

} // namespace tz::test
