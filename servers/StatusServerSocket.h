#pragma once

#include <QObject>

class QTcpServer;
class BonjourServiceRegister;

namespace VT {

// The imaging-mode status listener: a TCP server on all addresses that
// answers one status request per connection, advertised through DNS-SD as
// "_vtcld._tcp" under the client name.
//
// Lives in the status thread. The port is unauthenticated, so a connection
// never holds the thread: each one keeps its own state, must deliver its
// header and payload within kRequestDeadlineMs and may declare at most
// kMaxStatusRequestPayload bytes; otherwise, or with another magic, it is
// closed unanswered.
class StatusServerSocket : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRequestDeadlineMs = 10000;
    static constexpr const char *kServiceType = "_vtcld._tcp";

    explicit StatusServerSocket(int port, QObject *parent = nullptr);
    ~StatusServerSocket() override;

    // Listens and registers the DNS-SD service; call in the object's thread.
    void start();
    bool isListening() const;

private:
    void handleNewConnection();

    const int m_port;
    QTcpServer *m_server;
    BonjourServiceRegister *m_bonjour;
};

} // namespace VT
