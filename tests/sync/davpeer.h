#pragma once

// The Apache WebDAV peer that the CTest fixture started (tests/support/davpeer.sh): where it
// listens, its served folders and its access log, read as the tests' evidence.

#include "sync/webdavclient.h"
#include "taskwait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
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
    // Fails the test program when the fixture did not run.
    static DavPeer fromEnvironment() {
        DavPeer p;
        const QString dir = qEnvironmentVariable("TZ_DAV_PEER");
        QFile env(dir + QStringLiteral("/peer.env"));
        if (dir.isEmpty() || !env.open(QIODevice::ReadOnly))
            qFatal("The WebDAV peer is not running (TZ_DAV_PEER=%s)", qPrintable(dir));
        for (const QByteArray &line : env.readAll().split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                p.m_values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        }
        return p;
    }

    QString value(const QString &key) const { return m_values.value(key); }
    QString password() const { return value(QStringLiteral("password")); }
    QString user() const { return value(QStringLiteral("user")); }
    QString origin() const { return QStringLiteral("http://127.0.0.1:") + value(QStringLiteral("port")); }

    // A new empty folder below a location ("basic" or "digest"), as the path below the origin.
    QString newFolder(const QString &location) const {
        const QString path = QLatin1Char('/') + location + QLatin1Char('/') +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        auto root = std::make_shared<sync::WebDavClient>(origin(), user(), password());
        runTask(root->createFolder(path));
        return path;
    }
    std::shared_ptr<sync::WebDavClient> client(const QString &folder, const QString &password = {}) const {
        return std::make_shared<sync::WebDavClient>(origin() + folder + QLatin1Char('/'), user(),
                                                    password.isNull() ? this->password() : password);
    }
    // The file the server keeps for a path below the origin (decoded).
    QString servedFile(const QString &decodedPath) const { return value(QStringLiteral("root")) + decodedPath; }

    // The requests whose target lies below `folder`, in the order the server logged them.
    QList<DavRequest> requests(const QString &folder) const {
        // The server logs a request after its answer: wait until the log stops growing.
        qint64 size = -1;
        for (int i = 0; i < 40 && QFileInfo(value(QStringLiteral("access_log"))).size() != size; ++i) {
            size = QFileInfo(value(QStringLiteral("access_log"))).size();
            QTest::qWait(30);
        }
        static const QRegularExpression re(QStringLiteral("^(\\S+) (\\d+) (\\S+) \"\\S+ (\\S+) [^\"]*\"$"));
        QList<DavRequest> out;
        QFile log(value(QStringLiteral("access_log")));
        if (!log.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &raw : log.readAll().split('\n')) {
            const auto m = re.match(QString::fromUtf8(raw));
            if (m.hasMatch() && m.captured(4).startsWith(folder + QLatin1Char('/')))
                out.append({m.captured(1), m.captured(2).toInt(), m.captured(3), m.captured(4)});
        }
        return out;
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
    QHash<QString, QString> m_values;
};

} // namespace tz::test
