/*
 * Runs two TCP listeners and hands each accepted descriptor to the I/O thread manager, together
 * with the TLS mode, the functor and a high-priority flag. The ordinary listener is paused or
 * resumed by comparing the count of live sockets with kMaxConnections, on each of its new
 * connections and whenever needCheckNotifiers is emitted. setPaused acts on both listeners
 * instead. Each of these decisions is recorded in m_accepting and in a monitoring gauge.
 */
#include "servers/Acceptor.h"

#include "core/Log.h"
#include "core/Monitoring.h"
#include "servers/FileServerSettings.h"
#include "servers/IOThreadMgr.h"

#include <QHostAddress>

#include <exception>

namespace VT {

namespace {

// A failure in monitoring is logged and goes no further, so it cannot disturb the accepting of
// connections.
void setListeningGauge(bool listening)
{
    try {
        Monitoring::gauge(Monitoring::MetricId::TcpIsListening).set(listening ? 1 : 0);
    } catch (const std::exception &error) {
        VT_LOG(Log::Info,
               QStringLiteral("Acceptor failed to update monitoring value: %1").arg(QString::fromUtf8(error.what())));
    }
}

} // namespace

Acceptor::Acceptor(int ordinaryThreads, int highPriorityThreads, SslSocketMode mode, VtFunctorBase *functor,
                   QObject *parent)
    : QObject(parent)
    , m_mode(mode)
    , m_functor(functor)
    , m_server(this)
    , m_highPriorityServer(this)
    , m_threads(new IOThreadMgr(ordinaryThreads, highPriorityThreads, this))
{
    // Registered so that values of these types can be carried as arguments of queued calls between
    // threads.
    qRegisterMetaType<VT::SslSocketMode>("VT::SslSocketMode");
    qRegisterMetaType<VT::VtFunctorBase *>("VT::VtFunctorBase*");
    connect(&m_server, &TcpServer::newSocket, this, &Acceptor::onSocket);
    connect(&m_highPriorityServer, &TcpServer::newSocket, this, &Acceptor::onHighPrioritySocket);
    // Sockets are destroyed on any thread; the check runs here.
    connect(this, &Acceptor::needCheckNotifiers, this, &Acceptor::checkListening, Qt::QueuedConnection);
    connect(m_threads, &IOThreadMgr::sslConnectionRejected, this, &Acceptor::sslConnectionRejected);
}

// The listeners close first, so no new descriptor can reach the manager while it is torn down.
// Left to QObject's child cleanup, the manager would outlive the members of this class.
Acceptor::~Acceptor()
{
    m_server.close();
    m_highPriorityServer.close();
    delete m_threads;
    m_threads = nullptr;
}

bool Acceptor::listen(quint16 port, quint16 highPriorityPort)
{
    const QHostAddress address = fileServerSettings().listenAddress;
    bool ok = m_server.listen(address, port);
    if (ok)
        ok = m_highPriorityServer.listen(address, highPriorityPort);
    return ok;
}

void Acceptor::checkListening()
{
    // With 99 live sockets the port goes on accepting; at 100 it pauses.
    const bool below = SslSocket::liveSocketCount() < kMaxConnections;
    if (below)
        m_server.resumeAccepting();
    else
        m_server.pauseAccepting();
    m_accepting = below;
    setListeningGauge(below);
}

bool Acceptor::setPaused(bool paused)
{
    setListeningGauge(!paused);
    for (TcpServer *server : {&m_server, &m_highPriorityServer}) {
        if (!server->isListening())
            continue;
        if (paused)
            server->pauseAccepting();
        else
            server->resumeAccepting();
    }
    m_accepting = !paused;
    return true;
}

void Acceptor::setThreadBusy(bool busy)
{
    if (m_threads)
        m_threads->setCurrentThreadBusy(busy);
}

void Acceptor::onSocket(qintptr descriptor)
{
    checkListening();
    VT_LOG(Log::Trace, QStringLiteral("Incoming connection on SSL port"));
    m_threads->assignSocket(int(descriptor), true, m_mode, false, m_functor);
}

void Acceptor::onHighPrioritySocket(qintptr descriptor)
{
    VT_LOG(Log::Trace, QStringLiteral("Incoming connection on dedicated high priority SSL port"));
    m_threads->assignSocket(int(descriptor), true, m_mode, true, m_functor);
}

} // namespace VT
