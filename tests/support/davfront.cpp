/*
 * Relays loopback connections to an upstream port and breaks or delays chosen requests on the way.
 * relay() pairs an accepted socket with an upstream socket; client bytes gather in the link's
 * pending buffer, where pump() cuts them into heads and bodies, while answer bytes pass through a
 * lambda in relay(). The rule is checked once per request head, and a match is either acted on
 * there or noted in the Link for the moment when body or answer bytes come by. Acting means hit()
 * first, so the callback runs while the connection still stands, then cut() or a hold.
 */
#include "davfront.h"

#include <algorithm>

namespace tz::test {

// State of one relayed connection, shared by the socket lambdas and m_held. It holds the sockets
// through QPointer, so it neither owns them nor dangles: a deleted socket reads as null.
struct DavFront::Link {
    QPointer<QTcpSocket> client, server;
    QByteArray pending; // what the client sent that was not forwarded yet
    bool inBody = false;
    qint64 bodyLeft = 0;
    qint64 bodySent = 0;
    qint64 cutAfter = -1; // cutDuring: the body bytes the peer gets
    bool loseAnswer = false;
    qint64 answerLeft = -1; // answerCut: what the program still gets of the answer
    bool held = false;
    bool released = false; // the held request goes on without the rule
};

DavFront::DavFront(quint16 upstreamPort) : m_upstream(upstreamPort) {
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = m_server.nextPendingConnection())
            relay(client);
    });
}

DavFront::~DavFront() {
    m_armed = false;
    m_held.clear();
}

QString DavFront::origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

// A rule with times 0 leaves the front disarmed; a negative count never reaches zero in hit() and
// so stays armed. The hit counter carries on across rules.
void DavFront::arm(Rule rule) {
    m_rule = std::move(rule);
    m_armed = m_rule.times != 0;
}

void DavFront::disarm() { m_armed = false; }

// A held link whose client socket was deleted stays in m_held but no longer counts as waiting.
bool DavFront::holding() const {
    return std::any_of(m_held.cbegin(), m_held.cend(), [](const std::shared_ptr<Link> &l) { return l->client; });
}

// The list is taken out before the loop because pump() may reach a further request on the same
// link and hold it, which appends to m_held.
void DavFront::release() {
    const QList<std::shared_ptr<Link>> held = std::exchange(m_held, {});
    for (const std::shared_ptr<Link> &link : held) {
        link->held = false;
        link->released = true;
        pump(link);
    }
}

bool DavFront::matches(const QByteArray &method, const QByteArray &target) const {
    return m_armed && method == m_rule.method && target.contains(m_rule.target);
}

void DavFront::hit() {
    ++m_hits;
    if (m_rule.times > 0 && --m_rule.times == 0)
        m_armed = false;
    // The callback is copied and the count is settled before it runs, so onHit may itself call
    // arm() without destroying the function being executed or having its new rule disarmed
    // afterwards.
    if (const std::function<void()> onHit = m_rule.onHit)
        onHit();
}

void DavFront::cut(const std::shared_ptr<Link> &link) {
    if (link->client)
        link->client->abort();
    if (link->server)
        link->server->abort();
}

// Runs until the buffer holds no complete step, since one read may bring part of a request or
// several requests. inBody tells whether the next pending byte belongs to a head or a body.
void DavFront::pump(const std::shared_ptr<Link> &link) {
    while (link->client && link->server && !link->held) {
        if (!link->inBody) {
            const qsizetype end = link->pending.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = link->pending.left(end + 4);
            const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
            const QByteArray method = requestLine.value(0), target = requestLine.value(1);
            qint64 length = 0;
            for (const QByteArray &line : head.split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                    length = line.mid(colon + 1).trimmed().toLongLong();
            }
            // The exchange stands first so that the released mark is used up by exactly one
            // request; without it a released request would match the armed rule and be held again.
            const bool acted = !std::exchange(link->released, false) && matches(method, target);
            const At at = m_rule.at;
            if (acted && at == At::cutBefore) {
                hit();
                cut(link);
                return;
            }
            if (acted && at == At::hold) {
                // The head stays in pending, so release() makes pump() parse the same request from
                // its start. The link is listed before hit(), so onHit already sees holding() as
                // true.
                link->held = true;
                m_held << link;
                hit();
                return;
            }
            // With a negative `after`, a 10-byte body is cut after 5 bytes and a 1-byte body after
            // 1.
            if (acted && at == At::cutDuring)
                link->cutAfter = m_rule.after >= 0 ? m_rule.after : std::max<qint64>(1, length / 2);
            if (acted && at == At::answerCut)
                link->answerLeft = std::max<qint64>(0, m_rule.after);
            if (acted && at == At::answerLost)
                link->loseAnswer = true;
            link->server->write(head);
            link->pending.remove(0, head.size());
            link->inBody = length > 0;
            link->bodyLeft = length;
            link->bodySent = 0;
            continue;
        }
        // The piece is bounded by what has arrived, what the body still lacks and what the cut
        // allows. For a 10-byte body cut after 5: 3 bytes arrive and go out, then 7 arrive and
        // only 5 - 3 = 2 go out before the cut.
        qint64 n = std::min<qint64>(link->pending.size(), link->bodyLeft);
        if (link->cutAfter >= 0)
            n = std::min(n, link->cutAfter - link->bodySent);
        // With `after` at 0, n is 0 although bytes wait; that case must fall through to the cut
        // below.
        if (n <= 0 && link->pending.isEmpty())
            return;
        link->server->write(link->pending.left(n));
        link->pending.remove(0, n);
        link->bodySent += n;
        link->bodyLeft -= n;
        if (link->cutAfter >= 0 && link->bodySent >= link->cutAfter) {
            // abort() discards unsent data, so the peer would miss its share of the body without
            // this flush.
            link->server->flush();
            link->cutAfter = -1;
            hit();
            cut(link);
            return;
        }
        if (link->bodyLeft == 0)
            link->inBody = false;
    }
}

void DavFront::relay(QTcpSocket *client) {
    auto link = std::make_shared<Link>();
    link->client = client;
    // The upstream socket is a child of the client socket and is deleted with it.
    auto *server = new QTcpSocket(client);
    link->server = server;
    server->connectToHost(QHostAddress::LocalHost, m_upstream);
    connect(client, &QTcpSocket::readyRead, this, [this, link] {
        if (!link->client || !link->server)
            return;
        if (link->server->state() != QAbstractSocket::ConnectedState && !link->server->waitForConnected(2000))
            return;
        link->pending += link->client->readAll();
        pump(link);
    });
    connect(server, &QTcpSocket::readyRead, this, [this, link] {
        if (!link->client || !link->server)
            return;
        const QByteArray bytes = link->server->readAll();
        if (std::exchange(link->loseAnswer, false)) {
            hit();
            cut(link);
            return;
        }
        if (link->answerLeft >= 0) {
            // The cut comes with the first byte past the limit. With 10 allowed, a read of 4
            // passes and leaves 6; a following read of 8 gives the client 6 bytes and then the
            // cut.
            if (bytes.size() <= link->answerLeft) {
                link->answerLeft -= bytes.size();
                link->client->write(bytes);
                return;
            }
            link->client->write(bytes.left(link->answerLeft));
            link->client->flush();
            link->answerLeft = -1;
            hit();
            cut(link);
            return;
        }
        link->client->write(bytes);
    });
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    // disconnectFromHost() sends what is still buffered before closing, so the end of the answer
    // reaches the client when the peer closes first.
    connect(server, &QTcpSocket::disconnected, client, [link] {
        if (link->client)
            link->client->disconnectFromHost();
    });
}

} // namespace tz::test
