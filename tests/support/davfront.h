#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>

namespace tz::test {

// A loopback front between the program and a WebDAV peer. It forwards every connection as it is,
// reading the requests one by one (HTTP/1.1 with a Content-Length, as the program sends them),
// and, while armed, acts on the requests whose method is the rule's and whose target contains the
// rule's text:
//   - cutBefore: the connection is cut before the request reaches the peer;
//   - cutDuring: the peer gets the headers and `after` bytes of the body (half when negative),
//     then the connection is cut;
//   - answerLost: the peer gets the whole request, the connection is cut when its answer comes;
//   - answerCut: the program gets the first `after` bytes of the answer, then the cut;
//   - hold: the request waits in the front until release(), then goes on.
// `onHit` runs right when the rule acts (on the thread of the front, before the program sees
// anything): a test kills a computer there. A rule acts on `times` requests (all while armed
// when negative).
class DavFront : public QObject {
public:
    enum class At { cutBefore, cutDuring, answerLost, answerCut, hold };
    struct Rule {
        QByteArray method;
        QByteArray target;
        At at = At::cutBefore;
        std::function<void()> onHit;
        int times = -1;
        qint64 after = -1;
    };

    explicit DavFront(quint16 upstreamPort);
    ~DavFront() override;

    QString origin() const;
    void arm(Rule rule);
    void disarm();
    // How many requests the rule acted on.
    int hits() const { return m_hits; }
    // Whether a held request waits.
    bool holding() const;
    // Forwards the held requests.
    void release();

private:
    struct Link;
    void relay(QTcpSocket *client);
    void pump(const std::shared_ptr<Link> &link);
    void cut(const std::shared_ptr<Link> &link);
    bool matches(const QByteArray &method, const QByteArray &target) const;
    void hit();

    QTcpServer m_server;
    quint16 m_upstream;
    Rule m_rule;
    bool m_armed = false;
    int m_hits = 0;
    QList<std::shared_ptr<Link>> m_held;
};

} // namespace tz::test
