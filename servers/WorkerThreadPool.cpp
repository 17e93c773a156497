/*
 * Hands each request to an idle worker thread or to the loader. submitRequest() turns a header
 * into a work item, asks the acceptor if the loader is meant, and calls dispatchWorkItem(), which
 * creates the threads on first use through init(). Nothing is queued: with no idle worker the
 * caller gets kNoFreeWorker back and the socket has not been touched. One mutex guards the thread
 * lists, the size and the functors, but the acceptor, the loader functor and the waits of
 * shutdown() run outside it.
 */
#include "servers/WorkerThreadPool.h"

#include "core/Log.h"
#include "servers/WorkerThread.h"
#include "transfer/ServerTls.h"
#include "transfer/SslSocket.h"
#include "transfer/TornelRequest.h"

#include <QMutexLocker>

#include <sys/resource.h>

namespace VT {

namespace {

constexpr int kStopWaitMs = 5000;

quint64 currentOpenFileLimit()
{
    rlimit limits{};
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0)
        return 0;
    return quint64(limits.rlim_cur);
}

void stopThread(QThread *thread)
{
    thread->requestInterruption();
    thread->quit();
    if (!thread->wait(kStopWaitMs)) {
        VT_LOG(Log::Fatal, QStringLiteral("WorkerThreadPool: %1 did not finish in time, waiting for it to end")
                               .arg(thread->objectName()));
        // This wait has no limit, because destroying a QThread that still runs aborts the process.
        thread->wait();
    }
}

} // namespace

WorkerThreadPool &WorkerThreadPool::instance()
{
    static WorkerThreadPool pool;
    return pool;
}

WorkerThreadPool::~WorkerThreadPool()
{
    shutdown();
}

void WorkerThreadPool::shutdown()
{
    QList<WorkerThread *> workers;
    std::unique_ptr<LoaderThread> loader;
    {
        // The threads are taken out under the lock and stopped without it, so callers of the other
        // methods do not block for the seconds this may last.
        QMutexLocker lock(&m_mutex);
        workers.swap(m_workers);
        loader = std::move(m_loader);
    }
    for (WorkerThread *worker : std::as_const(workers)) {
        stopThread(worker);
        delete worker;
    }
    if (loader)
        stopThread(loader.get());
}

ServerWorkItem WorkerThreadPool::workItemFor(const TornelRequest &header, SslSocket *socket)
{
    ServerWorkItem item;
    item.requestCode = header.requestType;
    item.fileNumber = header.param1;
    item.fork = char(header.fork);
    // param2 has two meanings: the version for fork 'F', a CRC for the others.
    if (item.fork == 'F')
        item.version = header.param2;
    else
        item.crc = header.param2;
    // param3 is the low half. The cast to quint32 keeps a negative param3 from filling the high
    // half with ones: param4 = 1 and param3 = -1 give 0x1FFFFFFFF.
    item.word = (quint64(quint32(header.param4)) << 32) | quint32(header.param3);
    item.replyMarker = header.needsVersion2Reply() ? ServerWorkItem::kReplyVersion2 : ServerWorkItem::kReplyVersion1;
    item.socket = socket;
    if (socket)
        item.socketId = quint64(socket->socketId());
    return item;
}

quint16 WorkerThreadPool::poolSizeForLimit(quint16 poolSize, quint64 openFileLimit)
{
    // For a size of 128, a limit of 256 gives 51 workers, while 1024 / 5 = 204 leaves the 128. The
    // comparison comes first, so the quotient fits into quint16.
    if (openFileLimit / kFilesPerWorker < poolSize)
        return quint16(openFileLimit / kFilesPerWorker);
    return poolSize;
}

int WorkerThreadPool::submitRequest(const TornelRequest &header, SslSocket *socket, bool toLoader)
{
    const ServerWorkItem item = workItemFor(header, socket);
    if (toLoader) {
        LoaderAcceptor acceptor;
        {
            // Copied under the lock and called without it, so an acceptor that calls back into the
            // pool does not deadlock on the non-recursive mutex.
            QMutexLocker lock(&m_mutex);
            acceptor = m_loaderAcceptor;
        }
        if (acceptor && !acceptor(item))
            return kRefusedByLoader;
        return dispatchWorkItem(item, Loader);
    }
    return dispatchWorkItem(item, Worker);
}

void WorkerThreadPool::adjustPoolSize()
{
    // The limit is raised before it is read, so the size follows the raised value.
    raiseOpenFilesLimit();
    const quint64 limit = currentOpenFileLimit();
    if (limit / kFilesPerWorker < m_poolSize) {
        m_lastOpenFileLimit = limit;
        const quint16 size = poolSizeForLimit(m_poolSize, limit);
        if (size != m_poolSize) {
            m_poolSize = size;
            VT_LOG(Log::Info, QStringLiteral("changed worker pool size: %1").arg(m_poolSize));
        }
    }
}

void WorkerThreadPool::init(ThreadType type)
{
    // The caller holds m_mutex. The file limit is looked at only while there are no workers, so a
    // later change does not resize a live pool.
    if (type == Worker) {
        if (!m_workers.isEmpty())
            return;
        if (m_implicitFileLimit)
            adjustPoolSize();
        for (int i = 0; i < m_poolSize; ++i)
            m_workers.append(new WorkerThread(i));
    } else if (!m_loader) {
        m_loader = std::make_unique<LoaderThread>(m_loaderFunctor);
        m_loader->start();
    }
}

int WorkerThreadPool::runningWorkersLocked() const
{
    int running = 0;
    for (const WorkerThread *worker : m_workers)
        running += worker->isRunning() ? 1 : 0;
    return running;
}

int WorkerThreadPool::dispatchWorkItem(const ServerWorkItem &item, ThreadType type)
{
    QMutexLocker lock(&m_mutex);
    VT_LOG(Log::Trace, QStringLiteral("WorkerThreadPool::dispatchWorkItem(). enter. nThreadType:%1").arg(int(type)));
    init(type);
    VT_LOG(Log::Trace, QStringLiteral("WorkerThreadPool::dispatchWorkItem(). after init(). nRunningWorkerThreads:%1")
                           .arg(runningWorkersLocked()));
    int result = kNoFreeWorker;
    if (type == Worker) {
        for (WorkerThread *worker : std::as_const(m_workers)) {
            if (worker->isRunning())
                continue;
            // A finished run may still be winding down; wait() returns at once
            // once it has.
            worker->wait();
            // Qt does not move an object that has a parent, and the move must be made from the
            // thread the socket lives in now. It comes before start(), so the worker finds the
            // socket already its own.
            if (item.socket) {
                // Out of the I/O thread's creator, into the worker's thread.
                item.socket->setParent(nullptr);
                item.socket->setOwnerHandler(nullptr);
                item.socket->moveToThread(worker);
            }
            worker->setWorkItem(item);
            worker->start();
            result = kHandedOver;
            break;
        }
    } else if (m_loaderFunctor) {
        // The functor gets a copy of the item and is itself copied, so setLoaderFunctor() may
        // replace the member while the call runs unlocked.
        ServerWorkItem copy = item;
        LoaderFunctor functor = m_loaderFunctor;
        LoaderThread *loader = m_loader.get();
        lock.unlock();
        result = functor(0, &copy, loader);
        lock.relock();
    }
    VT_LOG(Log::Trace, QStringLiteral("dispatchWorkItem(). exit. nRunningWorkerThreads:%1. nReturn:%2")
                           .arg(runningWorkersLocked())
                           .arg(result));
    return result;
}

void WorkerThreadPool::setLoaderAcceptor(LoaderAcceptor acceptor)
{
    QMutexLocker lock(&m_mutex);
    m_loaderAcceptor = std::move(acceptor);
}

void WorkerThreadPool::setLoaderFunctor(LoaderFunctor functor)
{
    QMutexLocker lock(&m_mutex);
    m_loaderFunctor = std::move(functor);
}

void WorkerThreadPool::disableImplicitFileLimit()
{
    QMutexLocker lock(&m_mutex);
    m_implicitFileLimit = false;
    VT_LOG(Log::Debug, QStringLiteral("WorkThreadPool: implicit file limit management disabled"));
}

quint16 WorkerThreadPool::poolSize() const
{
    QMutexLocker lock(&m_mutex);
    return m_poolSize;
}

int WorkerThreadPool::runningWorkerCount() const
{
    QMutexLocker lock(&m_mutex);
    return runningWorkersLocked();
}

} // namespace VT
