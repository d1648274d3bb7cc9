#pragma once

#include "core/errors.h"
#include "sync/cloudlayout.h"
#include "sync/webdavauth.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;
class QNetworkReply;
class QFile;
class QIODevice;

namespace tz::sync {

// A failed WebDAV request. The text names the method and the path, never credentials.
class WebDavError : public AppException {
public:
    enum class Kind {
        Status,         // the server answered with a status the operation does not accept
        Authentication, // the server refused the login and password
        Timeout,        // nothing moved for the transfer timeout, or the request outlived its deadline
        Network,        // no HTTP answer (connection, TLS, name lookup)
        Redirect,       // a redirect the client does not follow
        Protocol,       // an answer that cannot be read
        TooLarge,       // a body larger than the client takes
        Aborted,        // ended by the client's owner (abortRun)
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

// What a PUT asks of the file it replaces: that it still carries the entity tag read earlier
// (If-Match), or that there is none yet (If-None-Match: *). A server that honours the condition
// answers 412 when it does not hold.
struct WritePrecondition {
    QByteArray ifMatch; // a strong entity tag, quoted as listed
    bool onlyIfAbsent = false;
};

// Whether a failed request is the server's 412: the file changed since its tag was read.
bool isPreconditionFailed(const std::exception &e);

// One entry of a folder listing.
struct WebDavEntry {
    QString path; // relative to the server address, each segment encoded by encodeUriComponent
    QString name; // the last segment decoded; as listed when it does not decode
    QString displayName;
    bool isFolder = false;
    qint64 size = -1;
    QString contentType;
    QString etag;
    QDateTime lastModified; // UTC
};

// What a folder listing asks for: display name, resource type, content length, content type,
// entity tag and last-modified time.
inline constexpr char kPropfindRequestBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:displayname/><d:resourcetype/><d:getcontentlength/>"
    "<d:getcontenttype/><d:getetag/><d:getlastmodified/></d:prop></d:propfind>";

// UTF-8 percent-encoding of every character but ASCII letters, digits and - _ . ! ~ * ' ( ).
QString encodeUriComponent(const QString &text);
// The same of text already in UTF-8.
QString encodeUriBytes(QByteArrayView utf8);
// The reverse; none for a malformed escape or bytes that are not UTF-8.
std::optional<QString> decodeUriComponent(const QString &text);
// The bytes the escapes of `text` stand for; none for a malformed escape.
std::optional<QByteArray> percentDecoded(QByteArrayView text);
// UTF-8 bytes as text (a byte order mark kept); none when they are not UTF-8.
std::optional<QString> utf8Text(QByteArrayView bytes);

// The entries of a 207 answer to a PROPFIND of `folderUrl` (depth 1), without the folder's own
// entry, each path once (in the order first listed). Hrefs may be paths or absolute addresses;
// paths are made relative to `serverUrl`. Throws WebDavError (Protocol) for XML that cannot be read.
// FolderListingReader (sync/folderlisting.h) reads the same while the answer arrives.
QList<WebDavEntry> parseFolderListing(const QByteArray &body, const QUrl &serverUrl, const QUrl &folderUrl);

// Runs job(0) to job(count - 1), started in that order, with at most `width` of them under way at
// once, and ends when all have ended. Gives each job's failure, null where it succeeded.
QCoro::Task<QList<std::exception_ptr>> runInFlight(qsizetype count, int width,
                                                   std::function<QCoro::Task<void>(qsizetype)> job);

// A WebDAV client over QNetworkAccessManager for the few requests the synchronisation makes.
// Paths are relative to the server address and already encoded ("/tiderest_zizoz/media/%D0%A4.jpg").
// Credentials (Basic or Digest, in UTF-8) go only to the server address's origin, once the server
// asked for them; from then on every request carries them. A refused login ends the request at once. Redirects are not followed, except one same-origin
// redirect of readBytes.
// No server can hold a request for ever or flood the memory: every request ends after the transfer
// timeout without progress and at an overall deadline (a base plus its bytes at a floor rate: the
// bytes it sends, the size this side expects back and what arrived, never a declared length);
// a body read into memory has a size cap, a download goes straight to its file, and a body that
// the request does not use is never waited for.
// The requests of one run share what the server already told: OPTIONS is asked of the run's
// folder once, before the first read or write, and a folder that the run made, listed or wrote
// into is not made again. Several requests may be under way at once (the network layer keeps up
// to six kept-alive connections to the server); see runInFlight and kTransfersInFlight.
// Owned by a shared_ptr: a request keeps the client alive until it ends.
class WebDavClient : public QObject, public std::enable_shared_from_this<WebDavClient> {
    Q_OBJECT
public:
    static constexpr int kDefaultTransferTimeoutMs = 30000;
    // The overall deadline: this base plus the request's bytes (sent and received) at the floor
    // rate, so that a trickle of a byte now and then ends.
    static constexpr int kDefaultDeadlineBaseMs = 60000;
    static constexpr qint64 kDefaultFloorBytesPerSecond = 32 * 1024;
    // The most that readBytes (the manifest) and a listing keep in memory.
    static constexpr qint64 kReadLimit = 4 * 1024 * 1024;
    static constexpr qint64 kListingLimit = 128 * 1024 * 1024;
    // The most that a download writes.
    static constexpr qint64 kDownloadLimit = 4LL * 1024 * 1024 * 1024;
    // Transfers a run keeps under way at once: one for each connection the network layer keeps to a
    // server, so that the next request on each goes as soon as its answer is in.
    static constexpr int kTransfersInFlight = 6;

    WebDavClient(const QString &serverUrl, QString user, QString password);
    ~WebDavClient() override;

    void setTransferTimeout(int ms) { m_timeoutMs = ms; }
    void setDeadline(int baseMs, qint64 floorBytesPerSecond) {
        m_deadlineBaseMs = baseMs;
        m_floorBytesPerSecond = floorBytesPerSecond;
    }
    // Starts a run in `folder` (a path below the server address): what an earlier run learnt is
    // forgotten, so OPTIONS is asked of the folder again and folders are made again when missing.
    // A new client starts as if a run in the cloud folder began.
    void beginRun(const QString &folder = kCloudFolder);
    // Ends the requests of the current run that are under way and fails its later ones at once
    // (WebDavError Aborted, with `reason`), until the next beginRun.
    void abortRun(const QString &reason);
    // The server address without user info, query or fragment.
    QUrl serverUrl() const { return m_server; }
    // The address of a path; throws WebDavError for "." and ".." segments.
    QUrl urlOf(const QString &path) const;
    // The server asked for Basic authentication over http:// to a host other than this computer.
    bool passwordSentUnencrypted() const { return m_unencrypted; }

    // MKCOL of the collection (with its trailing slash); 201 and 405 (exists) succeed, any other
    // answer fails with the status and the folder's name.
    QCoro::Task<void> createFolder(QString path);
    // OPTIONS of the run's folder (200, once per run), MKCOL of the parent folders not known to
    // exist, PUT (200, 201, 204) under the precondition.
    QCoro::Task<void> writeBytes(QString path, QByteArray bytes, WritePrecondition pre = {});
    // As writeBytes, the body streamed from the file.
    QCoro::Task<void> uploadFile(QString localFile, QString path, WritePrecondition pre = {});
    // OPTIONS (once per run), GET: 200 gives the body, at most `limit` bytes (its deadline is that
    // of `limit` bytes); a 3xx answer is followed once to the same origin.
    QCoro::Task<QByteArray> readBytes(QString path, qint64 limit = kReadLimit);
    // OPTIONS (once per run), GET (200) streamed into the local file, which is replaced only when
    // complete. A body over `limit` bytes (the size a listing gave, say) ends it as TooLarge;
    // `expected` is the size this side knows the file to have (0: unknown), for the deadline.
    QCoro::Task<void> downloadFile(QString path, QString localFile, qint64 limit = kDownloadLimit,
                                   qint64 expected = 0);
    // PROPFIND with depth 1; 207 gives the entries below the folder, read while the answer arrives.
    QCoro::Task<QList<WebDavEntry>> listFolder(QString path);

signals:
    // Once per client, when passwordSentUnencrypted becomes true.
    void unencryptedPasswordRequested();
    // abortRun was called: the requests of the aborted run end.
    void runAborted();

private:
    // What becomes of an answer's body.
    enum class Body {
        Ignore, // never waited for
        Keep,   // kept in memory, up to the request's limit
        Sink,   // written to the request's file
        Stream, // handed to the request's reader as it arrives, up to the request's limit
    };
    struct Answer {
        int status = 0;
        QByteArray body;
        QUrl url;
        QByteArray location;
        QByteArray challenge; // WWW-Authenticate
    };
    struct Request {
        Request(QByteArray v, QUrl u) : verb(std::move(v)), url(std::move(u)) {}
        QByteArray verb;
        QUrl url;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray bytes;
        QIODevice *device = nullptr; // streamed body
        // The body of an answer with `bodyStatus` is kept, written to `sink` or given to `reader`,
        // at most `limit` bytes; any other is ignored.
        Body body = Body::Ignore;
        int bodyStatus = 200;
        qint64 limit = 0;
        QFile *sink = nullptr;
        // Takes each piece of a streamed body; what it throws ends the request with that failure.
        std::function<void(QByteArrayView)> reader;
        // The answer's size as this side knows it (the listing's, say); 0 when unknown. The
        // deadline grows with it and with what arrives, never with a declared length.
        qint64 expected = 0;
    };
    // What one run learnt; requests still under way from an earlier run keep theirs.
    struct RunState {
        QString folder;
        bool optionsAnswered = false;
        QSet<QString> knownFolders;                   // encoded paths of folders that exist
        QHash<QString, QFuture<void>> pending;        // steps under way that others wait for
        std::optional<QString> aborted;               // why abortRun ended the run
    };

    QNetworkRequest networkRequest(const QUrl &url) const;
    // One request, with the credentials the server asked for (learning them at its first 401).
    // A request whose connection closes before its answer begins (a kept-alive connection the
    // server had given up, say) is sent once more, its body read again.
    QCoro::Task<Answer> send(Request request);
    // One exchange on the network, as given.
    QCoro::Task<Answer> exchange(Request request);
    qint64 deadlineMs(qint64 bytes) const;
    // Runs `step` unless another caller of the same run is running the step of that key: then waits
    // for that one instead. Both see its failure.
    static QCoro::Task<void> sharedStep(std::shared_ptr<RunState> run, QString key,
                                        std::function<QCoro::Task<void>()> step);
    QCoro::Task<void> requireOptions();
    QCoro::Task<void> ensureParents(QString path);
    QUrl folderUrl(const QString &path) const;
    QCoro::Task<void> makeFolder(QUrl url);
    QCoro::Task<void> put(QString path, QByteArray bytes, QIODevice *device, WritePrecondition pre);
    void noteFolder(const QUrl &url);
    bool sameOrigin(const QUrl &url) const;
    [[noreturn]] void fail(const Answer &answer, const QByteArray &verb) const;

    QUrl m_server;
    HttpCredentials m_credentials;
    int m_timeoutMs = kDefaultTransferTimeoutMs;
    int m_deadlineBaseMs = kDefaultDeadlineBaseMs;
    qint64 m_floorBytesPerSecond = kDefaultFloorBytesPerSecond;
    bool m_unencrypted = false;
    QNetworkAccessManager *m_nam;
    std::shared_ptr<RunState> m_run;
};

} // namespace tz::sync
