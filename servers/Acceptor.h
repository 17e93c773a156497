#pragma once

#include "servers/AcceptorTcpServer.h"
#include "transfer/SslSocket.h"

#include <QObject>

namespace VT {

class IOThreadMgr;

// The engine's listeners: the TLS port, which stops accepting while 100 or
// more TLS sockets are open, and the dedicated high-priority TLS port, which
// is never paused for that. Accepted descriptors go to the I/O threads.
// Lives in the thread that created it, which must run an event loop.
class Acceptor : public QObject
{
    Q_OBJECT
public:
    using TcpServer = AcceptorTcpServer;

    static constexpr int kMaxConnections = 100;

    // Starts the I/O threads at once. The functor is not owned.
    Acceptor(int ordinaryThreads, int highPriorityThreads, SslSocketMode mode, VtFunctorBase *functor,
             QObject *parent = nullptr);
    ~Acceptor() override;

    // Listens on the settings' address (any address) at the TLS port and, only when that worked, at
    // the high-priority port; the last result. Port 0 takes a free port.
    bool listen(quint16 port, quint16 highPriorityPort);
    quint16 port() const { return m_server.serverPort(); }
    quint16 highPriorityPort() const { return m_highPriorityServer.serverPort(); }
    bool isAccepting() const { return m_accepting; }

    // Pauses or resumes both listeners (when they listen).
    bool setPaused(bool paused);
    // Marks the calling I/O thread busy or idle.
    void setThreadBusy(bool busy);
    IOThreadMgr *threadManager() const { return m_threads; }

public slots:
    // Resumes or pauses the TLS port by the count of open TLS sockets.
    void checkListening();

signals:
    void needCheckNotifiers();
    void sslConnectionRejected();

private:
    void onSocket(qintptr descriptor);
    void onHighPrioritySocket(qintptr descriptor);

    SslSocketMode m_mode;
    VtFunctorBase *m_functor;
    TcpServer m_server;
    TcpServer m_highPriorityServer;
    IOThreadMgr *m_threads;
    bool m_accepting = true;
};

} // namespace VT
