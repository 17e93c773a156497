#pragma once

#include "servers/LoaderThread.h"
#include "servers/ServerWorkItem.h"

#include <QList>
#include <QMutex>

#include <functional>
#include <memory>

struct TornelRequest;

namespace VT {

class SslSocket;
class WorkerThread;

// The engine's workers and its loader, process-wide. Work items come from
// the I/O threads; a free worker takes the item's socket into its thread
// and answers it. The pool is sized by the open-file limit (a fifth of it at
// most) unless that management is switched off.
class WorkerThreadPool
{
public:
    static constexpr quint16 kDefaultPoolSize = 128;
    static constexpr int kFilesPerWorker = 5;

    // dispatchWorkItem results.
    static constexpr int kHandedOver = 1;
    static constexpr int kNoFreeWorker = 2;
    // submitRequest when the loader refuses the item.
    static constexpr int kRefusedByLoader = 5;

    enum ThreadType {
        Worker = 0,
        Loader = 1,
    };

    using LoaderAcceptor = std::function<bool(const ServerWorkItem &)>;

    static WorkerThreadPool &instance();
    ~WorkerThreadPool();

    // Fills a work item from the request header and dispatches it (to the
    // loader with toLoader, when its acceptor takes it).
    int submitRequest(const TornelRequest &header, SslSocket *socket, bool toLoader);
    int dispatchWorkItem(const ServerWorkItem &item, ThreadType type);

    void setLoaderAcceptor(LoaderAcceptor acceptor);
    void setLoaderFunctor(LoaderFunctor functor);
    void disableImplicitFileLimit();

    // The work item submitRequest builds from a header.
    static ServerWorkItem workItemFor(const TornelRequest &header, SslSocket *socket);
    // The pool size for an open-file limit: limit / 5 when that is below the
    // current size, else unchanged.
    static quint16 poolSizeForLimit(quint16 poolSize, quint64 openFileLimit);

    quint16 poolSize() const;
    int runningWorkerCount() const;
    // Asks every worker and the loader to stop and waits for them (5,000 ms
    // each, then logged and waited for until they end); the next dispatch
    // makes new ones.
    void shutdown();

private:
    WorkerThreadPool() = default;
    void init(ThreadType type);
    void adjustPoolSize();
    int runningWorkersLocked() const;

    mutable QMutex m_mutex;
    QList<WorkerThread *> m_workers;
    quint16 m_poolSize = kDefaultPoolSize;
    bool m_implicitFileLimit = true;
    quint64 m_lastOpenFileLimit = 0;
    std::unique_ptr<LoaderThread> m_loader;
    LoaderFunctor m_loaderFunctor;
    LoaderAcceptor m_loaderAcceptor;
};

} // namespace VT
