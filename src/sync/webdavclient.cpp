#include "sync/webdavclient.h"

#include "sync/folderlisting.h"

#include "core/filesystem.h"
#include "core/logging.h"
#include "core/loopback.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <vector>

#ifdef Q_OS_LINUX
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#endif

namespace tz::sync {

namespace {

// How much of an answer the network layer holds before this process takes it.
constexpr qint64 kReadBufferBytes = 1 << 20;
// What the window's thread takes of an answer in one turn of its event loop.
constexpr qint64 kSliceBytes = 256 * 1024;
// A body the request does not use: how long it may follow its status, and how much of it is read
// before the connection is given up (a small one is read, so the connection stays open).
constexpr int kIgnoredBodyGraceMs = 250;
constexpr qint64 kIgnoredBodyBytes = 64 * 1024;

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const {
        reply->disconnect();
        reply->deleteLater();
    }
};

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           QByteArrayView("-_.!~*'()").contains(c);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A size limit as the error texts give it: whole megabytes, or bytes below one.
QString sizeText(qint64 bytes) {
    const QLocale russian(QLocale::Russian);
    if (bytes >= 1048576 && bytes % 1048576 == 0)
        return russian.toString(bytes / 1048576) + QStringLiteral(" МБ");
    return russian.toString(bytes) + QStringLiteral(" байт");
}

QString describe(const QByteArray &verb, const QUrl &url) { return QString::fromLatin1(verb) + QLatin1Char(' ') + url.path(); }

// The name of the file or folder an address points at.
QString lastSegment(const QUrl &url) {
    const QStringList parts = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? url.path() : parts.last();
}

WebDavError loginRefused(const QString &what) {
    return WebDavError(WebDavError::Kind::Authentication, 401,
                       QStringLiteral("Сервер WebDAV не принял логин или пароль (%1)").arg(what));
}

#ifdef Q_OS_LINUX
// Sends small writes at once on this process's TCP connections to `port`. The network layer
// writes a request's headers and its body separately and leaves Nagle's algorithm on, so a body
// smaller than a segment waits for the acknowledgement of the headers, which the server delays
// by about 40 ms: every PUT of a photograph took that long. The network layer does not give its
// sockets away; they are found among the open files.
void sendSmallWritesAtOnce(quint16 port) {
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        return;
    while (const dirent *e = readdir(fds)) {
        char *end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == dirfd(fds))
            continue;
        struct stat st {};
        if (fstat(int(fd), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (getpeername(int(fd), reinterpret_cast<sockaddr *>(&peer), &length) != 0)
            continue;
        quint16 peerPort = 0;
        if (peer.ss_family == AF_INET)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in &>(peer).sin_port);
        else if (peer.ss_family == AF_INET6)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port);
        else
            continue;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (peerPort != port || getsockopt(int(fd), SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM)
            continue;
        const int on = 1;
        setsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    closedir(fds);
}
#else
void sendSmallWritesAtOnce(quint16) {}
#endif

// No answer began before the connection closed: nothing of the request was acted on that the
// client could know of, and the same request may go again.
class ClosedBeforeAnswer : public WebDavError {
public:
    using WebDavError::WebDavError;
};

bool isTransportFailure(QNetworkReply::NetworkError error) {
    const int code = int(error);
    return (code > 0 && code < 200) || error == QNetworkReply::ProtocolFailure ||
           error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolInvalidOperationError;
}

} // namespace

bool isPreconditionFailed(const std::exception &e) {
    const auto *dav = dynamic_cast<const WebDavError *>(&e);
    return dav && dav->kind() == WebDavError::Kind::Status && dav->httpStatus() == 412;
}

QString encodeUriBytes(QByteArrayView utf8) {
    static const char hex[] = "0123456789ABCDEF";
    QString out(utf8.size() * 3, Qt::Uninitialized);
    QChar *to = out.data();
    for (const char c : utf8) {
        if (isUnreserved(c)) {
            *to++ = QLatin1Char(c);
        } else {
            const auto b = static_cast<unsigned char>(c);
            *to++ = QLatin1Char('%');
            *to++ = QLatin1Char(hex[b >> 4]);
            *to++ = QLatin1Char(hex[b & 0xF]);
        }
    }
    out.truncate(to - out.constData());
    return out;
}

QString encodeUriComponent(const QString &text) { return encodeUriBytes(text.toUtf8()); }

std::optional<QByteArray> percentDecoded(QByteArrayView in) {
    QByteArray bytes(in.size(), Qt::Uninitialized);
    char *to = bytes.data();
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in.at(i) != '%') {
            *to++ = in.at(i);
            continue;
        }
        if (i + 2 >= in.size())
            return std::nullopt;
        const int hi = hexValue(in.at(i + 1)), lo = hexValue(in.at(i + 2));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        *to++ = char(hi * 16 + lo);
        i += 2;
    }
    bytes.truncate(to - bytes.constData());
    return bytes;
}

std::optional<QString> utf8Text(QByteArrayView bytes) {
    // A byte order mark is part of a name: dropped, the name would no longer be the file's.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> decodeUriComponent(const QString &text) {
    const std::optional<QByteArray> bytes = percentDecoded(text.toUtf8());
    return bytes ? utf8Text(*bytes) : std::nullopt;
}

QCoro::Task<QList<std::exception_ptr>> runInFlight(qsizetype count, int width,
                                                   std::function<QCoro::Task<void>(qsizetype)> job) {
    struct Shared {
        qsizetype next = 0;
        QList<std::exception_ptr> failures;
    };
    auto shared = std::make_shared<Shared>();
    shared->failures.resize(count);
    const auto worker = [](std::shared_ptr<Shared> s, qsizetype total,
                           std::function<QCoro::Task<void>(qsizetype)> run) -> QCoro::Task<void> {
        while (s->next < total) {
            const qsizetype index = s->next++;
            try {
                QCoro::Task<void> running = run(index);
                co_await running;
            } catch (...) {
                s->failures[index] = std::current_exception();
            }
        }
    };
    // The workers start at once and take the next job as each one ends.
    std::vector<QCoro::Task<void>> workers;
    for (int i = 0; i < std::max(1, width) && i < count; ++i)
        workers.push_back(worker(shared, count, job));
    for (QCoro::Task<void> &w : workers)
        co_await w;
    co_return shared->failures;
}

WebDavClient::WebDavClient(const QString &serverUrl, QString user, QString password)
    : m_credentials(user, password), m_nam(new QNetworkAccessManager(this)) {
    QUrl url(serverUrl.trimmed(), QUrl::TolerantMode);
    // Credentials travel only as answers to the server's challenge, never inside the address.
    url.setUserInfo(QString());
    url.setQuery(QString());
    url.setFragment(QString());
    m_server = url;
    beginRun();
}

WebDavClient::~WebDavClient() = default;

void WebDavClient::beginRun(const QString &folder) {
    m_run = std::make_shared<RunState>();
    m_run->folder = folder;
}

void WebDavClient::abortRun(const QString &reason) {
    m_run->aborted = reason;
    emit runAborted();
}

QUrl WebDavClient::urlOf(const QString &path) const {
    QString relative = path;
    if (!relative.startsWith(QLatin1Char('/')))
        relative.prepend(QLatin1Char('/'));
    for (const QString &raw : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (const QString s = decodeUriComponent(raw).value_or(raw);
            s == QLatin1String(".") || s == QLatin1String(".."))
            throw WebDavError(WebDavError::Kind::Protocol, 0, QStringLiteral("Недопустимый путь на сервере: ") + path);
    // Every slash at the end goes, the root's too: "https://host/" + "/a" is "https://host/a".
    QByteArray base = m_server.toEncoded();
    while (base.endsWith('/'))
        base.chop(1);
    return QUrl::fromEncoded(base + relative.toUtf8(), QUrl::TolerantMode);
}

bool WebDavClient::sameOrigin(const QUrl &url) const {
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    const int serverDefault = m_server.scheme() == QLatin1String("https") ? 443 : 80;
    return url.scheme() == m_server.scheme() && url.host() == m_server.host() &&
           url.port(defaultPort) == m_server.port(serverDefault);
}

// The request line's target, as the network layer writes it: Digest signs it.
QByteArray requestTarget(const QUrl &url) {
    QUrl copy = url;
    QUrl::FormattingOptions format = QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::FullyEncoded |
                                     QUrl::RemoveScheme | QUrl::RemoveAuthority;
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    return copy.toEncoded(format);
}

QCoro::Task<WebDavClient::Answer> WebDavClient::send(Request request) {
    // Credentials go only to the server's own origin, and only once it asked for them.
    const bool ours = sameOrigin(request.url);
    bool retried = false;
    bool resent = false; // a connection that closed before the answer began
    for (;;) {
        Request attempt = request;
        const bool signed_ = ours && m_credentials.known();
        if (signed_)
            attempt.headers.emplace_back("Authorization",
                                         m_credentials.authorization(request.verb, requestTarget(request.url)));
        if (attempt.device && !attempt.device->seek(0))
            throw AppException(QStringLiteral("Не удалось прочитать файл для отправки (%1)").arg(describe(request.verb, request.url)));
        std::optional<Answer> got;
        std::exception_ptr closed;
        try {
            auto exchanging = exchange(attempt);
            got = co_await exchanging;
        } catch (const ClosedBeforeAnswer &) {
            closed = std::current_exception();
        }
        if (closed) {
            // Sent once more on a new connection, its body read again from the start (above);
            // a sink has received nothing yet.
            if (std::exchange(resent, true) || (attempt.sink && !attempt.sink->resize(0)))
                std::rethrow_exception(closed);
            logLine(lcSync, QStringLiteral("WebDAV: the connection closed before the answer, sent again: ") +
                                describe(request.verb, request.url));
            continue;
        }
        Answer answer = std::move(*got);
        if (answer.status != 401 || !ours || !m_credentials.takeChallenge(answer.challenge))
            co_return answer;
        if (m_credentials.isBasic() && m_server.scheme() == QLatin1String("http") && !isLoopbackHost(m_server.host()) &&
            !std::exchange(m_unencrypted, true))
            emit unencryptedPasswordRequested();
        // A refusal of the credentials themselves ends the request: they are offered once, never
        // again (only an expired Digest nonce is answered anew).
        if (retried || (signed_ && !m_credentials.nonceWasStale()))
            throw loginRefused(describe(request.verb, request.url));
        retried = true;
    }
}

QNetworkRequest WebDavClient::networkRequest(const QUrl &url) const {
    QNetworkRequest req(url);
    req.setTransferTimeout(m_timeoutMs);
    // Redirects are followed by hand, where an operation allows one.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return req;
}

qint64 WebDavClient::deadlineMs(qint64 bytes) const {
    return m_deadlineBaseMs + bytes * 1000 / std::max<qint64>(1, m_floorBytesPerSecond);
}

QCoro::Task<WebDavClient::Answer> WebDavClient::exchange(Request request) {
    const std::shared_ptr<RunState> run = m_run;
    const auto abortedError = [&run, &request] {
        return WebDavError(WebDavError::Kind::Aborted, 0,
                           *run->aborted + QStringLiteral(" (") + describe(request.verb, request.url) + QLatin1Char(')'));
    };
    if (run->aborted)
        throw abortedError();
    QNetworkRequest req = networkRequest(request.url);
    for (const auto &[name, value] : std::as_const(request.headers))
        req.setRawHeader(name, value);
    const qint64 sent = request.device ? request.device->size() : request.bytes.size();

    // Declared before the reply and the context of every connection below: both go before these.
    struct Exchange {
        enum class Stop { None, IgnoredBody, TooLarge, Deadline, SinkFailed, Unreadable, Aborted };
        bool headers = false;
        int status = 0;
        bool takeBody = false;
        qint64 length = -1; // Content-Length of the answer
        qint64 received = 0;
        qint64 allowedBytes = 0; // what the deadline was last set for
        bool sliceQueued = false;
        QByteArray body; // a streamed body's piece while its reader takes it
        Stop stop = Stop::None;
        std::exception_ptr unreadable; // what the reader threw
    } ex;
    QTimer deadline;
    deadline.setSingleShot(true);
    QTimer grace;
    grace.setSingleShot(true);
    QElapsedTimer clock;
    clock.start();
    QObject scope;

    QNetworkReply *raw = nullptr;
    if (request.verb == "GET")
        raw = m_nam->get(req);
    else if (request.device)
        raw = m_nam->sendCustomRequest(req, request.verb, request.device);
    else if (!request.bytes.isNull())
        raw = m_nam->sendCustomRequest(req, request.verb, request.bytes);
    else
        raw = m_nam->sendCustomRequest(req, request.verb);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(raw);
    // Data waits in the network layer, not in this process, while it is being written out.
    raw->setReadBufferSize(kReadBufferBytes);

    // Aborted from the event loop, not inside the signal that found the reason: the abort ends
    // this coroutine, and with it the timers and the state the signal's sender may still touch.
    const auto stopAs = [raw, &ex](Exchange::Stop why) {
        if (ex.stop != Exchange::Stop::None)
            return;
        ex.stop = why;
        QTimer::singleShot(0, raw, [raw] {
            if (!raw->isFinished())
                raw->abort();
        });
    };
    // The deadline follows the size this side expects (what it sends, what it knows the answer
    // to be) and what really arrived, never a length the server declares.
    const qint64 expected = std::max<qint64>(0, request.expected);
    const auto extendDeadline = [this, &ex, &deadline, &clock, sent, expected] {
        const qint64 bytes = sent + std::max(expected, ex.received);
        if (deadline.isActive() && bytes - ex.allowedBytes < m_floorBytesPerSecond)
            return;
        ex.allowedBytes = bytes;
        deadline.start(int(std::clamp<qint64>(deadlineMs(bytes) - clock.elapsed(), 0, INT_MAX)));
    };
    const qint64 limit = request.limit;
    const auto onHeaders = [&] {
        ex.headers = true;
        ex.status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        ex.length = length.isValid() ? length.toLongLong() : -1;
        ex.takeBody = request.body != Body::Ignore && ex.status == request.bodyStatus;
        if (ex.takeBody && ex.length > limit) {
            stopAs(Exchange::Stop::TooLarge);
            return;
        }
        if (!ex.takeBody) {
            // The status is all this request needs: a body that does not follow at once (a
            // server that promises one and never sends it) is not waited for.
            grace.start(kIgnoredBodyGraceMs);
            return;
        }
        if (request.body == Body::Keep && ex.length > 0)
            ex.body.reserve(ex.length);
        extendDeadline();
    };
    // One slice of what arrived; the rest in later turns of the event loop, so that a long answer
    // that came at once does not hold the window.
    std::function<void()> onData = [&] {
        if (!ex.headers)
            onHeaders();
        const qint64 n = std::min(raw->bytesAvailable(), kSliceBytes);
        if (n <= 0 || ex.stop != Exchange::Stop::None) {
            raw->skip(raw->bytesAvailable());
            return;
        }
        if (raw->bytesAvailable() > n && !std::exchange(ex.sliceQueued, true))
            QTimer::singleShot(0, &scope, [&] {
                ex.sliceQueued = false;
                onData();
            });
        ex.received += n;
        if (!ex.takeBody) {
            raw->skip(n);
            if (ex.received > kIgnoredBodyBytes)
                stopAs(Exchange::Stop::IgnoredBody);
            return;
        }
        if (ex.received > limit) {
            stopAs(Exchange::Stop::TooLarge);
            return;
        }
        if (request.body == Body::Keep) {
            const qsizetype had = ex.body.size();
            ex.body.resize(had + n);
            ex.body.resize(had + std::max<qint64>(0, raw->read(ex.body.data() + had, n)));
        } else if (request.body == Body::Stream) {
            ex.body.resize(n);
            const qint64 got = std::max<qint64>(0, raw->read(ex.body.data(), n));
            try {
                request.reader(QByteArrayView(ex.body.constData(), got));
            } catch (...) {
                ex.unreadable = std::current_exception();
                stopAs(Exchange::Stop::Unreadable);
                return;
            }
        } else {
            const QByteArray chunk = raw->read(n);
            if (request.sink->write(chunk) != chunk.size()) {
                stopAs(Exchange::Stop::SinkFailed);
                return;
            }
        }
        extendDeadline();
    };
    const quint16 port = quint16(request.url.port(request.url.scheme() == QLatin1String("https") ? 443 : 80));
    connect(raw, &QNetworkReply::socketStartedConnecting, &scope, [port] { sendSmallWritesAtOnce(port); });
    connect(raw, &QNetworkReply::metaDataChanged, &scope, onHeaders);
    connect(raw, &QNetworkReply::readyRead, &scope, onData);
    connect(&deadline, &QTimer::timeout, &scope, [&] { stopAs(Exchange::Stop::Deadline); });
    connect(&grace, &QTimer::timeout, &scope, [&] { stopAs(Exchange::Stop::IgnoredBody); });
    connect(this, &WebDavClient::runAborted, &scope, [&] {
        if (run->aborted)
            stopAs(Exchange::Stop::Aborted);
    });
    extendDeadline();

    co_await raw;
    grace.stop();
    // What came with the end, a slice at a time.
    while (ex.stop == Exchange::Stop::None && ex.headers && raw->bytesAvailable() > 0) {
        onData();
        if (raw->bytesAvailable() > 0) {
            auto yielding = QCoro::sleepFor(std::chrono::milliseconds(0));
            co_await yielding;
        }
    }
    deadline.stop();

    Answer answer;
    answer.url = request.url;
    const QString what = describe(request.verb, request.url);
    switch (ex.stop) {
    case Exchange::Stop::TooLarge: {
        const QString text = request.verb == "PROPFIND"
                                 ? QStringLiteral("Список файлов папки «%1» на сервере WebDAV больше %2 (%3)")
                                 : QStringLiteral("Файл «%1» на сервере WebDAV больше %2 (%3)");
        throw WebDavError(WebDavError::Kind::TooLarge, ex.status, text.arg(lastSegment(request.url), sizeText(limit), what));
    }
    case Exchange::Stop::Deadline:
        throw WebDavError(WebDavError::Kind::Timeout, ex.status,
                          QStringLiteral("Сервер WebDAV передаёт данные слишком медленно: запрос не завершён за %1 с (%2)")
                              .arg(QLocale(QLocale::Russian).toString(std::round(clock.elapsed() / 100.0) / 10.0))
                              .arg(what));
    case Exchange::Stop::SinkFailed:
        throw AppException(QStringLiteral("Не удалось записать файл %1: %2")
                               .arg(request.sink->fileName(), request.sink->errorString()));
    case Exchange::Stop::Unreadable:
        std::rethrow_exception(ex.unreadable);
    case Exchange::Stop::Aborted:
        throw abortedError();
    case Exchange::Stop::IgnoredBody:
        break; // the status stands
    case Exchange::Stop::None: {
        const QNetworkReply::NetworkError error = raw->error();
        if (isTransportFailure(error) || !ex.headers || ex.status == 0) {
            if (error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError)
                throw WebDavError(WebDavError::Kind::Timeout, 0,
                                  QStringLiteral("Сервер WebDAV не ответил за %1 с (%2)")
                                      .arg(QLocale(QLocale::Russian).toString(m_timeoutMs / 1000.0), what));
            const QString text = QStringLiteral("Нет связи с сервером WebDAV (%1): %2").arg(what, raw->errorString());
            if (!ex.headers && ex.received == 0 && error == QNetworkReply::RemoteHostClosedError)
                throw ClosedBeforeAnswer(WebDavError::Kind::Network, 0, text);
            throw WebDavError(WebDavError::Kind::Network, 0, text);
        }
        // A connection closed at the end of a slice can end the reply without an error: a body
        // shorter than its stated length is a cut transfer, not a smaller file.
        if (ex.takeBody && ex.length >= 0 && ex.received < ex.length && !raw->hasRawHeader("Content-Encoding"))
            throw WebDavError(WebDavError::Kind::Network, 0,
                              QStringLiteral("Нет связи с сервером WebDAV (%1): ответ оборван (%2 из %3 байт)")
                                  .arg(what)
                                  .arg(ex.received)
                                  .arg(ex.length));
        break;
    }
    }
    answer.status = ex.status;
    answer.location = raw->rawHeader("Location");
    for (const auto &[name, value] : raw->rawHeaderPairs())
        if (name.compare("WWW-Authenticate", Qt::CaseInsensitive) == 0)
            answer.challenge += (answer.challenge.isEmpty() ? "" : ", ") + value;
    if (request.body != Body::Stream)
        answer.body = std::move(ex.body);
    co_return answer;
}

void WebDavClient::fail(const Answer &answer, const QByteArray &verb) const {
    const QString what = describe(verb, answer.url);
    if (answer.status == 401)
        throw loginRefused(what);
    if (answer.status >= 300 && answer.status < 400)
        throw WebDavError(WebDavError::Kind::Redirect, answer.status,
                          QStringLiteral("Сервер WebDAV перенаправил запрос (%1, %2)").arg(answer.status).arg(what));
    throw WebDavError(WebDavError::Kind::Status, answer.status,
                      QStringLiteral("Сервер WebDAV ответил %1 (%2)").arg(answer.status).arg(what));
}

QCoro::Task<void> WebDavClient::sharedStep(std::shared_ptr<RunState> run, QString key,
                                           std::function<QCoro::Task<void>()> step) {
    if (const auto it = run->pending.constFind(key); it != run->pending.cend()) {
        const QFuture<void> other = *it;
        co_await other;
        co_return;
    }
    auto promise = std::make_shared<QPromise<void>>();
    const QFuture<void> done = promise->future();
    promise->start();
    run->pending.insert(key, done);
    try {
        QCoro::Task<void> stepping = step();
        co_await stepping;
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
    run->pending.remove(key);
    co_await done; // its failure, if any
}

QCoro::Task<void> WebDavClient::requireOptions() {
    const std::shared_ptr<RunState> run = m_run;
    if (run->optionsAnswered)
        co_return;
    QString folder = run->folder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QUrl url = urlOf(folder);
    auto asking = sharedStep(run, QStringLiteral("OPTIONS"), [this, run, url]() -> QCoro::Task<void> {
        if (run->optionsAnswered)
            co_return;
        const Request request("OPTIONS", url);
        auto sending = send(request);
        const Answer answer = co_await sending;
        if (answer.status != 200)
            fail(answer, "OPTIONS");
        run->optionsAnswered = true;
    });
    co_await asking;
}

void WebDavClient::noteFolder(const QUrl &url) {
    QString key = url.path(QUrl::FullyEncoded);
    while (key.size() > 1 && key.endsWith(QLatin1Char('/')))
        key.chop(1);
    m_run->knownFolders.insert(key);
}

// A collection is named with its trailing slash: servers that keep to the letter (nginx) answer a
// MKCOL without it with 409.
QUrl WebDavClient::folderUrl(const QString &path) const {
    return urlOf(path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'));
}

QCoro::Task<void> WebDavClient::makeFolder(QUrl url) {
    const Request request("MKCOL", url);
    auto sending = send(request);
    const Answer answer = co_await sending;
    if (answer.status == 401)
        fail(answer, "MKCOL");
    if (answer.status != 201 && answer.status != 405)
        throw WebDavError(WebDavError::Kind::Status, answer.status,
                          QStringLiteral("Сервер WebDAV не создал папку «%1»: ответ %2 (%3)")
                              .arg(lastSegment(url))
                              .arg(answer.status)
                              .arg(describe("MKCOL", url)));
    noteFolder(url);
}

QCoro::Task<void> WebDavClient::createFolder(QString path) {
    const auto self = shared_from_this();
    auto making = makeFolder(folderUrl(path));
    co_await making;
}

QCoro::Task<void> WebDavClient::ensureParents(QString path) {
    const std::shared_ptr<RunState> run = m_run;
    QString prefix;
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        prefix += QLatin1Char('/') + segments.at(i);
        const QString key = urlOf(prefix).path(QUrl::FullyEncoded);
        if (run->knownFolders.contains(key))
            continue;
        const QUrl url = folderUrl(prefix);
        auto making = sharedStep(run, QStringLiteral("MKCOL ") + key, [this, run, url, key]() -> QCoro::Task<void> {
            if (run->knownFolders.contains(key))
                co_return;
            auto creating = makeFolder(url);
            co_await creating;
        });
        co_await making;
    }
}

QCoro::Task<void> WebDavClient::put(QString path, QByteArray bytes, QIODevice *device, WritePrecondition pre) {
    const QUrl url = urlOf(path);
    auto asking = requireOptions();
    co_await asking;
    auto making = ensureParents(path);
    co_await making;
    Request request("PUT", url);
    request.headers.emplace_back("Content-Type", "application/octet-stream");
    if (!pre.ifMatch.isEmpty())
        request.headers.emplace_back("If-Match", pre.ifMatch);
    else if (pre.onlyIfAbsent)
        request.headers.emplace_back("If-None-Match", "*");
    if (device) {
        request.headers.emplace_back("Content-Length", QByteArray::number(device->size()));
        request.device = device;
    } else {
        request.bytes = bytes.isNull() ? QByteArray("") : bytes;
    }
    auto sending = send(request);
    const Answer answer = co_await sending;
    if (answer.status != 200 && answer.status != 201 && answer.status != 204)
        fail(answer, "PUT");
    noteFolder(url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash));
}

QCoro::Task<void> WebDavClient::writeBytes(QString path, QByteArray bytes, WritePrecondition pre) {
    const auto self = shared_from_this();
    auto putting = put(path, bytes, nullptr, pre);
    co_await putting;
}

QCoro::Task<void> WebDavClient::uploadFile(QString localFile, QString path, WritePrecondition pre) {
    const auto self = shared_from_this();
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("Не удалось открыть файл %1: %2").arg(localFile, file.errorString()));
    const QByteArray streamed;
    auto putting = put(path, streamed, &file, pre);
    co_await putting;
}

QCoro::Task<QByteArray> WebDavClient::readBytes(QString path, qint64 limit) {
    const auto self = shared_from_this();
    const QUrl url = urlOf(path);
    auto asking = requireOptions();
    co_await asking;
    Request get("GET", url);
    get.body = Body::Keep;
    get.limit = limit;
    get.expected = limit;
    auto sending = send(get);
    Answer answer = co_await sending;
    if (answer.status >= 300 && answer.status <= 399) {
        if (answer.location.isEmpty())
            throw WebDavError(WebDavError::Kind::Redirect, answer.status,
                              QStringLiteral("Сервер WebDAV перенаправил запрос без адреса (GET %1)").arg(url.path()));
        const QUrl target = url.resolved(QUrl::fromEncoded(answer.location, QUrl::TolerantMode));
        if (!sameOrigin(target))
            throw WebDavError(WebDavError::Kind::Redirect, answer.status,
                              QStringLiteral("Сервер WebDAV перенаправил запрос на другой сервер (%1)")
                                  .arg(target.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                                                       QUrl::RemoveFragment)
                                           .toDisplayString()));
        Request again("GET", target);
        again.body = Body::Keep;
        again.limit = limit;
        again.expected = limit;
        auto resending = send(again);
        answer = co_await resending;
    }
    if (answer.status != 200)
        fail(answer, "GET");
    co_return answer.body;
}

QCoro::Task<void> WebDavClient::downloadFile(QString path, QString localFile, qint64 limit, qint64 expected) {
    const auto self = shared_from_this();
    const QUrl url = urlOf(path);
    auto asking = requireOptions();
    co_await asking;
    const QString partial = localFile + kPartialCopySuffix;
    QFile sink(partial);
    if (!openPrivately(sink, QIODevice::WriteOnly | QIODevice::Truncate))
        throw AppException(QStringLiteral("Не удалось создать файл %1: %2").arg(partial, sink.errorString()));
    std::optional<Answer> answer;
    std::exception_ptr failure;
    try {
        Request request("GET", url);
        request.body = Body::Sink;
        request.sink = &sink;
        request.limit = std::clamp<qint64>(limit, 0, kDownloadLimit);
        request.expected = std::clamp<qint64>(expected, 0, request.limit);
        auto sending = send(request);
        answer = co_await sending;
        if (answer->status != 200)
            fail(*answer, "GET");
        if (!sink.flush())
            throw AppException(QStringLiteral("Не удалось записать файл %1: %2").arg(partial, sink.errorString()));
        sink.close();
        realFileSystem()->rename(partial, localFile);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        sink.close();
        QFile::remove(partial);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<QList<WebDavEntry>> WebDavClient::listFolder(QString path) {
    const auto self = shared_from_this();
    QString folder = path;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    Request request("PROPFIND", urlOf(folder));
    request.headers.emplace_back("Depth", "1");
    request.headers.emplace_back("Content-Type", "application/xml; charset=utf-8");
    request.bytes = kPropfindRequestBody;
    // Read a slice at a time as it arrives (a few milliseconds of the window's thread each), so
    // that little is left to do once the last byte is in.
    auto reader = std::make_shared<FolderListingReader>(m_server, request.url);
    request.body = Body::Stream;
    request.reader = [reader](QByteArrayView bytes) { reader->feed(bytes); };
    request.bodyStatus = 207;
    request.limit = kListingLimit;
    auto sending = send(request);
    const Answer answer = co_await sending;
    if (answer.status != 207)
        fail(answer, "PROPFIND");
    QList<WebDavEntry> entries = reader->finish();
    noteFolder(request.url);
    co_return entries;
}

} // namespace tz::sync
