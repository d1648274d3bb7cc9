#pragma once

#include "database/errors.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;
class QNetworkReply;
class QAuthenticator;
class QFile;
class QIODevice;

namespace tz::sync {

// A failed WebDAV request. The text names the method and the path, never credentials.
class WebDavError : public AppException {
public:
    enum class Kind {
        Status,         // the server answered with a status the operation does not accept
        Authentication, // the server refused the login and password
        Timeout,        // nothing moved for the transfer timeout
        Network,        // no HTTP answer (connection, TLS, name lookup)
        Redirect,       // a redirect the client does not follow
        Protocol,       // an answer that cannot be read
    };
    WebDavError(Kind kind, int httpStatus, const QString &message)
        : AppException(message), m_kind(kind), m_status(httpStatus) {}
    Kind kind() const { return m_kind; }
    // The HTTP status of the answer; 0 when there was none.
    int httpStatus() const { return m_status; }

private:
    Kind m_kind;
    int m_status;
};

// One entry of a folder listing.
struct WebDavEntry {
    QString path; // relative to the server address, each segment encoded by encodeUriComponent
    QString name; // the last segment decoded; as listed when it does not decode
    QString displayName;
    bool isFolder = false;
    qint64 size = -1;
    QString contentType;
    QString etag;
    QDateTime lastModified;
};

// What a folder listing asks for: display name, resource type, content length, content type,
// entity tag and last-modified time.
inline constexpr char kPropfindRequestBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:displayname/><d:resourcetype/><d:getcontentlength/>"
    "<d:getcontenttype/><d:getetag/><d:getlastmodified/></d:prop></d:propfind>";

// UTF-8 percent-encoding of every character but ASCII letters, digits and - _ . ! ~ * ' ( ).
QString encodeUriComponent(const QString &text);
// The reverse; none for a malformed escape or bytes that are not UTF-8.
std::optional<QString> decodeUriComponent(const QString &text);

// The entries of a 207 answer to a PROPFIND of `folderUrl` (depth 1), without the folder's own
// entry. Hrefs may be paths or absolute addresses; paths are made relative to `serverUrl`.
// Throws WebDavError (Protocol) for XML that cannot be read.
QList<WebDavEntry> parseFolderListing(const QByteArray &body, const QUrl &serverUrl, const QUrl &folderUrl);

// A WebDAV client over QNetworkAccessManager for the few requests the synchronisation makes.
// Paths are relative to the server address and already encoded ("/tiderest_zizoz/media/%D0%A4.jpg").
// Credentials go only to the server address's origin, when the server asks (Basic or Digest); a
// refused login ends the request at once. Redirects are not followed, except one same-origin
// redirect of readBytes. Every request ends after the transfer timeout without progress.
// Owned by a shared_ptr: a request keeps the client alive until it ends.
class WebDavClient : public QObject, public std::enable_shared_from_this<WebDavClient> {
    Q_OBJECT
public:
    static constexpr int kDefaultTransferTimeoutMs = 30000;

    WebDavClient(const QString &serverUrl, QString user, QString password);
    ~WebDavClient() override;

    void setTransferTimeout(int ms) { m_timeoutMs = ms; }
    // The server address without user info, query or fragment.
    QUrl serverUrl() const { return m_server; }
    // The address of a path; throws WebDavError for "." and ".." segments.
    QUrl urlOf(const QString &path) const;
    // The server asked for Basic authentication over http:// to a host other than this computer.
    bool passwordSentUnencrypted() const { return m_unencrypted; }

    // MKCOL; 201 and 405 (exists) succeed.
    QCoro::Task<void> createFolder(QString path);
    // OPTIONS (200), MKCOL of the parent folders not known to exist, PUT (200, 201, 204).
    QCoro::Task<void> writeBytes(QString path, QByteArray bytes);
    // As writeBytes, the body streamed from the file.
    QCoro::Task<void> uploadFile(QString localFile, QString path);
    // OPTIONS (200), GET: 200 gives the body; a 3xx answer is followed once to the same origin.
    QCoro::Task<QByteArray> readBytes(QString path);
    // OPTIONS (200), GET (200) streamed into the local file, which is replaced only when complete.
    QCoro::Task<void> downloadFile(QString path, QString localFile);
    // PROPFIND with depth 1; 207 gives the entries below the folder.
    QCoro::Task<QList<WebDavEntry>> listFolder(QString path);

signals:
    // Once per client, when passwordSentUnencrypted becomes true.
    void unencryptedPasswordRequested();

private:
    struct Answer {
        int status = 0;
        QByteArray body;
        QUrl url;
        QByteArray location;
    };
    struct Request {
        Request(QByteArray v, QUrl u) : verb(std::move(v)), url(std::move(u)) {}
        QByteArray verb;
        QUrl url;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray bytes;
        QIODevice *device = nullptr; // streamed body
        QFile *sink = nullptr;       // a 200 body is written here instead of kept
    };

    QNetworkRequest networkRequest(const QUrl &url) const;
    QCoro::Task<void> probeChallenge();
    QCoro::Task<Answer> send(Request request);
    QCoro::Task<void> requireOptions(QUrl url);
    QCoro::Task<void> ensureParents(QString path);
    QCoro::Task<void> put(QString path, QByteArray bytes, QIODevice *device);
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    bool sameOrigin(const QUrl &url) const;
    [[noreturn]] void fail(const Answer &answer, const QByteArray &verb) const;

    QUrl m_server;
    QString m_user;
    QString m_password;
    int m_timeoutMs = kDefaultTransferTimeoutMs;
    bool m_unencrypted = false;
    bool m_probed = false;
    QNetworkAccessManager *m_nam;
    QSet<QString> m_knownFolders;
};

} // namespace tz::sync
