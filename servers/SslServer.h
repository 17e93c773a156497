#pragma once

#include "transfer/SslSocket.h"

#include <QMutex>
#include <QObject>

#include <memory>

namespace VT {

class Acceptor;

// The file-serving engine's front: the acceptor with its I/O threads and the
// connection functor. The daemon never calls init, so it opens no port and
// starts no thread of the engine. Process-wide; init, listen, setPaused and
// shutdown belong to one thread with an event loop (the acceptor lives
// there).
class SslServer : public QObject
{
    Q_OBJECT
public:
    static SslServer *instance();
    ~SslServer() override;

    // Takes the functor over, replaces any acceptor, starts the I/O threads
    // and listens; false without a functor or when a port cannot be opened.
    bool init(int ordinaryThreads, int highPriorityThreads, std::unique_ptr<VtFunctorBase> functor, quint16 port,
              quint16 highPriorityPort, SslSocketMode mode);
    bool listen(quint16 port, quint16 highPriorityPort);
    bool setPaused(bool paused);
    // Pauses and destroys the acceptor (its threads stop), then the functor.
    void shutdown();

    VtFunctorBase *functor() const { return m_functor.get(); }
    // Null unless init succeeded and no shutdown followed.
    Acceptor *acceptor() const { return m_acceptor.get(); }
    int maxConnections() const { return m_maxConnections; }
    int rejectedConnections() const { return m_rejectedConnections.load(); }

signals:
    void sslConnectionRejected();

private:
    SslServer();
    void onRejected();
    // Tells a running acceptor that a socket went; any thread.
    static void onSocketDestroyed();

    mutable QMutex m_acceptorMutex;
    std::unique_ptr<Acceptor> m_acceptor;
    std::unique_ptr<VtFunctorBase> m_functor;
    int m_maxConnections = 100;
    std::atomic<int> m_rejectedConnections{0};
};

} // namespace VT
