#pragma once

// A TCP proxy on 127.0.0.1 that holds every chunk it forwards for a fixed time in each direction,
// so that a request and its answer take a round trip of twice that: a slow link in front of a
// loopback server. It runs on a thread of its own, so the program it measures does not pay for it.

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QQueue>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <memory>

class DelayProxy {
public:
    DelayProxy(quint16 upstreamPort, int oneWayMs) : m_upstream(upstreamPort), m_delayMs(oneWayMs) {
        m_home.moveToThread(&m_thread);
        m_thread.start();
        QSemaphore listening;
        QMetaObject::invokeMethod(&m_home, [this, &listening] {
            m_server = new QTcpServer(&m_home);
            QObject::connect(m_server, &QTcpServer::newConnection, &m_home, [this] {
                while (QTcpSocket *down = m_server->nextPendingConnection())
                    pair(down);
            });
            m_server->listen(QHostAddress::LocalHost, 0);
            m_port = m_server->serverPort();
            listening.release();
        });
        listening.acquire();
    }
    ~DelayProxy() {
        QMetaObject::invokeMethod(&m_home, [this] {
            const auto children = m_home.children();
            for (QObject *c : children)
                delete c;
        }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    quint16 port() const { return m_port; }

private:
    // One direction of one connection: what came in, each chunk with the time it may go on.
    struct Lane {
        QTcpSocket *to = nullptr;
        QQueue<std::pair<qint64, QByteArray>> held;
        QTimer *timer = nullptr;
    };

    void pair(QTcpSocket *down) {
        auto *up = new QTcpSocket(&m_home);
        down->setParent(&m_home);
        // Without these, Nagle's algorithm and delayed acknowledgements add their own 40 ms.
        down->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(up, &QTcpSocket::connected, up, [up] { up->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
        auto toUp = std::make_shared<Lane>();
        auto toDown = std::make_shared<Lane>();
        toUp->to = up;
        toDown->to = down;
        hold(down, toUp);
        hold(up, toDown);
        auto close = [down, up] {
            down->disconnectFromHost();
            up->disconnectFromHost();
            down->deleteLater();
            up->deleteLater();
        };
        QObject::connect(down, &QTcpSocket::disconnected, up, close);
        QObject::connect(up, &QTcpSocket::disconnected, down, close);
        up->connectToHost(QHostAddress::LocalHost, m_upstream);
    }

    void hold(QTcpSocket *from, const std::shared_ptr<Lane> &lane) {
        lane->timer = new QTimer(from);
        lane->timer->setSingleShot(true);
        lane->timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(lane->timer, &QTimer::timeout, from, [this, lane] { release(*lane); });
        QObject::connect(from, &QTcpSocket::readyRead, from, [this, from, lane] {
            const bool idle = lane->held.isEmpty();
            lane->held.enqueue({m_clock.elapsed() + m_delayMs, from->readAll()});
            if (idle)
                lane->timer->start(m_delayMs);
        });
    }

    void release(Lane &lane) {
        const qint64 now = m_clock.elapsed();
        while (!lane.held.isEmpty() && lane.held.head().first <= now) {
            // A connection to the server that is not up yet takes the bytes once it is.
            lane.to->write(lane.held.dequeue().second);
        }
        if (!lane.held.isEmpty())
            lane.timer->start(int(std::max<qint64>(0, lane.held.head().first - now)));
    }

    quint16 m_upstream;
    int m_delayMs;
    QElapsedTimer m_clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    QThread m_thread;
    QObject m_home;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
};
