#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

namespace vornelle::test {

// A web server on this machine's loopback address that serves nothing and counts who tries
// to reach it: the proof that a page stayed off the network.
class WebServerProbe : public QObject
{
public:
    WebServerProbe()
    {
        m_ok = m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            ++m_connections;
            delete m_server.nextPendingConnection();
        });
    }
    bool listening() const { return m_ok; }
    // "http://127.0.0.1:PORT", for pages to point at.
    QByteArray origin() const
    {
        return "http://127.0.0.1:" + QByteArray::number(m_server.serverPort());
    }
    int connections() const { return m_connections; }

private:
    QTcpServer m_server;
    bool m_ok = false;
    int m_connections = 0;
};

} // namespace vornelle::test
