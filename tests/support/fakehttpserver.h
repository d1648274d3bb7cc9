#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace tz::test {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as the fake server received it.
struct FakeHttpRequest {
    QByteArray method;
    QByteArray target; // path and query, exactly as sent
    HttpHeaders headers;
    QByteArray body;

    // The first header of that name (case-insensitive), or a null array.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    QString path() const;       // decoded path without the query
    QUrlQuery query() const;
};

// What the fake server does with one request.
struct FakeHttpResponse {
    enum class Action {
        Respond, // send the status, headers and body (after delayMs)
        Drop,    // close the connection without a reply (after delayMs)
        Hang,    // keep the connection open and never answer
        Stream,  // send the status and headers, then the body in chunks over time
    };

    int status = 200;
    QByteArray body;
    HttpHeaders headers;
    int delayMs = 0;
    Action action = Action::Respond;
    // Kept back until the test calls FakeHttpServer::releaseHeld(), so that a test waits for its
    // own events rather than for a span of time.
    bool held = false;
    // Stream: `body` is sent as one chunk every `everyMs`, `chunks` times (for ever when
    // negative); an empty body is never sent at all, the answer's end never comes. With a
    // Content-Length among the headers the pieces go unchunked, whatever the length says.
    int everyMs = 0;
    int chunks = -1;

    static FakeHttpResponse withBody(int status, const QByteArray &body, const QByteArray &contentType);
    static FakeHttpResponse json(int status, const QByteArray &body);
    static FakeHttpResponse text(int status, const QByteArray &body);
    static FakeHttpResponse drop(int delayMs = 0);
    static FakeHttpResponse hang();
    // A chunked answer whose body comes `chunk` by `chunk`, one every `everyMs`: endless, slow, or
    // (with an empty chunk) never.
    static FakeHttpResponse stream(int status, const QByteArray &chunk, int everyMs, int chunks = -1);
    // The same response, held until released.
    FakeHttpResponse heldBack() const;
};

// A small HTTP/1.1 server on 127.0.0.1 with a random port. It records every request and answers
// from a script: first the handler (when it returns a response), then the queued responses in
// order, then the fallback (404 unless set). Every reply closes its connection.
class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<std::optional<FakeHttpResponse>(const FakeHttpRequest &)>;

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    // Starts listening; false when no port could be bound.
    bool listen();
    quint16 port() const;
    // "http://127.0.0.1:<port>/"
    QUrl baseUrl() const;

    void enqueue(FakeHttpResponse response);
    void setFallback(FakeHttpResponse response);
    void setHandler(Handler handler);
    int pendingResponses() const { return int(m_queue.size()); }
    // Replies held back so far and not released yet.
    int heldReplies() const { return int(m_held.size()); }
    // Sends every held reply (each after its delayMs), in the order the requests came.
    void releaseHeld();

    const QList<FakeHttpRequest> &requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    FakeHttpRequest lastRequest() const;
    // Body bytes of streamed answers written so far.
    qint64 bytesStreamed() const { return m_streamed; }
    void clearRequests() { m_requests.clear(); }

signals:
    void requestReceived(const tz::test::FakeHttpRequest &request);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    std::optional<FakeHttpRequest> takeRequest(QByteArray &buffer, bool &malformed);
    FakeHttpResponse nextResponse(const FakeHttpRequest &request);
    void answer(QTcpSocket *socket, const FakeHttpRequest &request, const FakeHttpResponse &response);
    void stream(QTcpSocket *socket, const FakeHttpResponse &response);

    QTcpServer *m_server;
    QList<FakeHttpResponse> m_queue;
    FakeHttpResponse m_fallback;
    Handler m_handler;
    QList<FakeHttpRequest> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers; // unanswered bytes per open connection
    QList<std::function<void()>> m_held;
    qint64 m_streamed = 0;
};

// A FakeHttpServer that works on a thread of its own, so that what it writes is not counted as
// the time of the thread under test. Its handler runs on that thread and answers every request.
class FakeHttpServerThread {
public:
    explicit FakeHttpServerThread(FakeHttpServer::Handler handler);
    ~FakeHttpServerThread();
    bool isListening() const { return !m_url.isEmpty(); }
    QUrl baseUrl() const { return m_url; }

private:
    QThread m_thread;
    QUrl m_url;
};

} // namespace tz::test

Q_DECLARE_METATYPE(tz::test::FakeHttpResponse)
Q_DECLARE_METATYPE(tz::test::FakeHttpRequest)
