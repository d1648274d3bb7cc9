/*
 * Serves scripted HTTP answers on loopback and keeps the requests it parsed. Incoming bytes gather
 * per socket in m_buffers until takeRequest() finds a whole request; the entry is then removed,
 * which marks the connection as used. The request is recorded and signalled before nextResponse()
 * picks the answer, and answer() sends it at once, after a delay, or when releaseHeld() runs.
 * Sockets can vanish during such a wait, so the deferred steps go through a QPointer or use the
 * socket as their context. FakeHttpServerThread sets the same server up and then moves it to a
 * thread with its own event loop.
 */
#include "fakehttpserver.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <utility>

namespace tz::test {

namespace {

// Bytes a connection may send without finishing its headers before it is treated as malformed.
constexpr qsizetype kMaxHeaderBytes = 1 << 20;

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 207: return "Multi-Status";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool hasHeaderIn(const HttpHeaders &headers, const QByteArray &name) {
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Decodes a chunked body starting at `pos`; sets `end` past the last trailer. False while incomplete.
bool decodeChunked(const QByteArray &buffer, qsizetype pos, QByteArray &body, qsizetype &end, bool &malformed) {
    // Decoding starts over from the first chunk on each call, so nothing of an earlier incomplete
    // attempt may remain in the body.
    body.clear();
    for (;;) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return false;
        QByteArray sizeText = buffer.mid(pos, lineEnd - pos);
        // A chunk size may be followed by extensions after a semicolon; "1a;x" is cut to "1a" and
        // read as hexadecimal, 26 bytes.
        if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0)
            sizeText.truncate(semicolon);
        bool ok = false;
        const qsizetype size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) {
            // The flag separates the two meanings of false: broken input ends the connection,
            // while incomplete input waits for more bytes.
            malformed = true;
            return false;
        }
        pos = lineEnd + 2;
        // The zero chunk ends the body. Either the closing empty line follows directly, or trailer
        // lines come first and end with an empty line; the trailers are skipped, not stored.
        if (size == 0) {
            if (buffer.mid(pos, 2) == "\r\n") {
                end = pos + 2;
                return true;
            }
            const qsizetype trailerEnd = buffer.indexOf("\r\n\r\n", pos);
            if (trailerEnd < 0)
                return false;
            end = trailerEnd + 4;
            return true;
        }
        // The chunk counts as arrived only together with its closing line break, hence the 2.
        if (buffer.size() < pos + size + 2)
            return false;
        body += buffer.mid(pos, size);
        pos += size + 2;
    }
}

} // namespace

QByteArray FakeHttpRequest::header(const QByteArray &name) const {
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

bool FakeHttpRequest::hasHeader(const QByteArray &name) const { return hasHeaderIn(headers, name); }

// The query is split off before decoding, so an encoded question mark (%3F) in the path stays part
// of the path.
QString FakeHttpRequest::path() const {
    const qsizetype q = target.indexOf('?');
    return QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
}

QUrlQuery FakeHttpRequest::query() const {
    const qsizetype q = target.indexOf('?');
    return q < 0 ? QUrlQuery() : QUrlQuery(QString::fromUtf8(target.mid(q + 1)));
}

FakeHttpResponse FakeHttpResponse::withBody(int status, const QByteArray &body, const QByteArray &contentType) {
    FakeHttpResponse r;
    r.status = status;
    r.body = body;
    r.headers = {{"Content-Type", contentType}};
    return r;
}

FakeHttpResponse FakeHttpResponse::json(int status, const QByteArray &body) {
    return withBody(status, body, "application/json; charset=UTF-8");
}

FakeHttpResponse FakeHttpResponse::text(int status, const QByteArray &body) {
    return withBody(status, body, "text/plain; charset=UTF-8");
}

FakeHttpResponse FakeHttpResponse::drop(int delayMs) {
    FakeHttpResponse r;
    r.action = Action::Drop;
    r.delayMs = delayMs;
    return r;
}

FakeHttpResponse FakeHttpResponse::hang() {
    FakeHttpResponse r;
    r.action = Action::Hang;
    return r;
}

FakeHttpResponse FakeHttpResponse::stream(int status, const QByteArray &chunk, int everyMs, int chunks) {
    FakeHttpResponse r;
    r.action = Action::Stream;
    r.status = status;
    r.body = chunk;
    r.everyMs = everyMs;
    r.chunks = chunks;
    return r;
}

FakeHttpResponse FakeHttpResponse::heldBack() const {
    FakeHttpResponse r = *this;
    r.held = true;
    return r;
}

FakeHttpServer::FakeHttpServer(QObject *parent) : QObject(parent), m_server(new QTcpServer(this)) {
    m_fallback = FakeHttpResponse::text(404, "no scripted response");
    connect(m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
}

FakeHttpServer::~FakeHttpServer() = default;

bool FakeHttpServer::listen() { return m_server->listen(QHostAddress::LocalHost, 0); }

quint16 FakeHttpServer::port() const { return m_server->serverPort(); }

QUrl FakeHttpServer::baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port())); }

void FakeHttpServer::enqueue(FakeHttpResponse response) { m_queue.append(std::move(response)); }

void FakeHttpServer::setFallback(FakeHttpResponse response) { m_fallback = std::move(response); }

void FakeHttpServer::setHandler(Handler handler) { m_handler = std::move(handler); }

void FakeHttpServer::releaseHeld() {
    // The list is emptied first, so a reply held back while these start lands in a fresh list and
    // waits for the next release.
    const QList<std::function<void()>> held = std::exchange(m_held, {});
    for (const auto &start : held)
        start();
}

FakeHttpRequest FakeHttpServer::lastRequest() const { return m_requests.isEmpty() ? FakeHttpRequest() : m_requests.last(); }

void FakeHttpServer::onNewConnection() {
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // An entry in m_buffers means that this connection still owes a request; onReadyRead()
        // ignores sockets without one.
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The key is a bare pointer whose address a later socket may reuse, so the entry must not
        // outlive the socket.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
        // Bytes may have come in before readyRead was connected, and no further signal is certain
        // for them.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void FakeHttpServer::onReadyRead(QTcpSocket *socket) {
    const QByteArray data = socket->readAll();
    auto it = m_buffers.find(socket);
    if (it == m_buffers.end())
        return; // already answered or answering: one request per connection
    it.value() += data;

    bool malformed = false;
    std::optional<FakeHttpRequest> request = takeRequest(it.value(), malformed);
    if (malformed) {
        m_buffers.remove(socket);
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (!request)
        return;
    // Removing the entry first makes later bytes on this connection ignored. The signal comes
    // before nextResponse(), so a directly connected slot can still enqueue the answer to this
    // very request.
    m_buffers.remove(socket);
    m_requests.append(*request);
    emit requestReceived(*request);
    answer(socket, *request, nextResponse(*request));
}

// Returns nullopt both for an incomplete and for a broken request; `malformed` tells them apart.
// The buffer is left as it is until a whole request is there, so each new arrival is parsed from
// the start.
std::optional<FakeHttpRequest> FakeHttpServer::takeRequest(QByteArray &buffer, bool &malformed) {
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        malformed = buffer.size() > kMaxHeaderBytes;
        return std::nullopt;
    }
    // Splitting at the line feed leaves a carriage return on the lines, which trimmed() removes.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1.")) {
        malformed = true;
        return std::nullopt;
    }
    FakeHttpRequest request;
    request.method = requestLine.at(0);
    request.target = requestLine.at(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Covers a line without a colon as well as one with an empty name.
        if (colon <= 0) {
            malformed = true;
            return std::nullopt;
        }
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    const qsizetype bodyStart = headerEnd + 4;
    qsizetype end = bodyStart;
    if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
        if (!decodeChunked(buffer, bodyStart, request.body, end, malformed))
            return std::nullopt;
    } else {
        bool ok = true;
        const QByteArray lengthText = request.header("Content-Length");
        // A missing header gives a null array and means no body; text that is not a number, or a
        // negative one, makes the request malformed.
        const qsizetype length = lengthText.isNull() ? 0 : lengthText.toLongLong(&ok);
        if (!ok || length < 0) {
            malformed = true;
            return std::nullopt;
        }
        if (buffer.size() - bodyStart < length)
            return std::nullopt;
        request.body = buffer.mid(bodyStart, length);
        end = bodyStart + length;
    }
    buffer.remove(0, end);
    return request;
}

// Writes the head at once and leaves the body to a repeating timer. The timer is a child of the
// socket, so the stream ends when the client goes away.
void FakeHttpServer::stream(QTcpSocket *socket, const FakeHttpResponse &response) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &h : response.headers)
        head += h.first + ": " + h.second + "\r\n";
    // With a declared length the pieces go as they are; otherwise as chunks.
    const bool declared = hasHeaderIn(response.headers, "Content-Length");
    head += declared ? "\r\n" : "Transfer-Encoding: chunked\r\n\r\n";
    socket->write(head);
    if (response.body.isEmpty())
        return; // the body never comes
    auto *timer = new QTimer(socket);
    // The countdown is shared because the lambda is not mutable and could not change an int
    // captured by value.
    auto left = std::make_shared<int>(response.chunks);
    // Chunked framing puts the size in hexadecimal before the data: a 26-byte piece is preceded by
    // "1a".
    const QByteArray chunk =
        declared ? response.body : QByteArray::number(response.body.size(), 16) + "\r\n" + response.body + "\r\n";
    connect(timer, &QTimer::timeout, socket, [this, socket, timer, left, chunk, declared, size = response.body.size()] {
        // The end takes a tick of its own: with 2 chunks, the first two ticks write and the third
        // sends the closing chunk and disconnects. A negative count never equals 0.
        if (*left == 0) {
            timer->stop();
            if (!declared)
                socket->write("0\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        // A client that stopped reading is not buffered for in this process.
        if (socket->bytesToWrite() > 4 * chunk.size())
            return;
        socket->write(chunk);
        // Counts body bytes without the chunk framing. A tick skipped above for a slow client adds
        // nothing and uses up none of the chunks.
        m_streamed += size;
        if (*left > 0)
            --*left;
    });
    timer->start(response.everyMs);
}

FakeHttpResponse FakeHttpServer::nextResponse(const FakeHttpRequest &request) {
    // A request answered by the handler leaves the queue untouched; an empty result passes it on
    // to the queue.
    if (m_handler) {
        if (std::optional<FakeHttpResponse> response = m_handler(request))
            return *response;
    }
    if (!m_queue.isEmpty())
        return m_queue.takeFirst();
    return m_fallback;
}

// Builds the reply as two nested steps: `send` does the action, `start` applies the delay. Hang
// returns before either, so it is never counted among the held replies.
void FakeHttpServer::answer(QTcpSocket *socket, const FakeHttpRequest &request, const FakeHttpResponse &response) {
    if (response.action == FakeHttpResponse::Action::Hang)
        return;
    const QPointer<QTcpSocket> guard(socket);
    // Everything is captured by value because the lambda may run long after the request and
    // response references are gone.
    auto send = [this, guard, method = request.method, response] {
        if (!guard)
            return;
        if (response.action == FakeHttpResponse::Action::Stream) {
            stream(guard, response);
            return;
        }
        if (response.action == FakeHttpResponse::Action::Drop) {
            guard->abort();
            guard->deleteLater();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
        for (const auto &h : response.headers)
            head += h.first + ": " + h.second + "\r\n";
        // These answers carry no body by the rules of HTTP. The headers of the script still go
        // out, but no length is added for them.
        const bool noBody = method == "HEAD" || response.status == 204 || response.status == 304 ||
                            (response.status >= 100 && response.status < 200);
        // A Content-Length set by the script wins, even when it differs from the real body size.
        if (!hasHeaderIn(response.headers, "Content-Length") && !noBody)
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        guard->write(head);
        if (!noBody)
            guard->write(response.body);
        // Closes only after the buffered bytes are written, unlike the abort() used for Drop.
        guard->disconnectFromHost();
    };
    // The delay begins when `start` runs, so for a held reply it counts from the release. The
    // socket is the timer's context: if it is deleted meanwhile, `send` is never called.
    auto start = [guard, delayMs = response.delayMs, send = std::move(send)] {
        if (delayMs > 0 && guard)
            QTimer::singleShot(delayMs, guard.data(), send);
        else
            send();
    };
    if (response.held)
        m_held.append(std::move(start));
    else
        start();
}

// Listening happens before the move, so the URL is known when the constructor returns and stays
// unchanged after the thread starts. The handler is also set before the start, so no request can
// meet the server without it. The server has no parent, as moveToThread() requires.
FakeHttpServerThread::FakeHttpServerThread(FakeHttpServer::Handler handler) {
    auto *server = new FakeHttpServer;
    // On failure the URL stays empty, which is what isListening() reports.
    if (server->listen())
        m_url = server->baseUrl();
    server->setHandler(std::move(handler));
    server->moveToThread(&m_thread);
    // The server belongs to the worker thread, so its deletion is tied to that thread's end.
    QObject::connect(&m_thread, &QThread::finished, server, &QObject::deleteLater);
    m_thread.start();
}

// quit() ends the event loop, and wait() blocks until the thread has finished, because a QThread
// must not be destroyed while running.
FakeHttpServerThread::~FakeHttpServerThread() {
    m_thread.quit();
    m_thread.wait();
}

} // namespace tz::test
