/*
 * Owns the acceptor and the functor it points to, and counts rejected connections. The functor
 * must outlive the acceptor, so init installs it first and shutdown destroys it last.
 * m_acceptorMutex guards the acceptor pointer against onSocketDestroyed, which can run in any
 * thread through the hook in SslSocket.
 */
#include "servers/SslServer.h"

#include "core/Log.h"
#include "core/Singleton.h"
#include "servers/Acceptor.h"
#include "servers/ServerStatistics.h"

#include <QMutexLocker>

namespace VT {

SslServer *SslServer::instance()
{
    static SslServer server;
    moveSingletonToMainThread(&server);
    return &server;
}

SslServer::SslServer() = default;

SslServer::~SslServer()
{
    // The hook reaches this object through instance(), so it must not fire once the object is
    // gone.
    SslSocket::setDestroyedHook(nullptr);
}

void SslServer::onSocketDestroyed()
{
    SslServer *server = instance();
    QMutexLocker lock(&server->m_acceptorMutex);
    // Emitted with the mutex held, so shutdown cannot take the acceptor away in between.
    if (server->m_acceptor)
        emit server->m_acceptor->needCheckNotifiers();
}

bool SslServer::init(int ordinaryThreads, int highPriorityThreads, std::unique_ptr<VtFunctorBase> functor, quint16 port,
                     quint16 highPriorityPort, SslSocketMode mode)
{
    // Checked before shutdown, so a call without a functor leaves a running acceptor as it was.
    if (!functor) {
        VT_LOG(Log::Fatal, QStringLiteral("Calling SslServer::init() with no functor set"));
        return false;
    }
    shutdown();
    m_functor = std::move(functor);
    auto acceptor = std::make_unique<Acceptor>(ordinaryThreads, highPriorityThreads, mode, m_functor.get());
    // Direct, so onRejected runs in the emitting thread; hence the atomic counter there.
    connect(acceptor.get(), &Acceptor::sslConnectionRejected, this, &SslServer::onRejected, Qt::DirectConnection);
    {
        QMutexLocker lock(&m_acceptorMutex);
        m_acceptor = std::move(acceptor);
    }
    SslSocket::setDestroyedHook(&SslServer::onSocketDestroyed);
    return m_acceptor->listen(port, highPriorityPort);
}

bool SslServer::listen(quint16 port, quint16 highPriorityPort)
{
    return m_acceptor ? m_acceptor->listen(port, highPriorityPort) : false;
}

bool SslServer::setPaused(bool paused)
{
    return m_acceptor ? m_acceptor->setPaused(paused) : false;
}

void SslServer::shutdown()
{
    std::unique_ptr<Acceptor> acceptor;
    {
        QMutexLocker lock(&m_acceptorMutex);
        // Moved out so that the acceptor is destroyed without the mutex held; a hook call waiting
        // for the mutex then finds no acceptor.
        acceptor = std::move(m_acceptor);
    }
    if (acceptor) {
        SslSocket::setDestroyedHook(nullptr);
        acceptor->setPaused(true);
        acceptor.reset();
    }
    m_functor.reset();
}

void SslServer::onRejected()
{
    ++m_rejectedConnections;
    ServerStatistics::instance().countRejectedConnection();
    emit sslConnectionRejected();
}

} // namespace VT
