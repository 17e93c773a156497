/*
 * Spreads accepted sockets over threads that start in the constructor and are waited for in the
 * destructor. assignSocket asks threadForSocket, which copies the busy flags under m_mutex and
 * lets chooseThread pick an index; the socket then goes to that thread's creator or, without a
 * thread, to m_ownCreator. An I/O thread influences later choices by calling setCurrentThreadBusy.
 */
#include "servers/IOThreadMgr.h"

#include "core/Log.h"
#include "servers/IOThread.h"
#include "servers/SocketCreator.h"

#include <QMutexLocker>

namespace VT {

IOThreadMgr::IOThreadMgr(int ordinaryThreads, int highPriorityThreads, QObject *parent)
    : QObject(parent)
    , m_highPriorityCount(qMax(0, highPriorityThreads))
    , m_ownCreator(new SocketCreator(this))
{
    connect(m_ownCreator, &SocketCreator::sslConnectionRejected, this, &IOThreadMgr::sslConnectionRejected);
    // Negative counts become 0. With 2 high-priority and 3 ordinary threads, indices 0 and 1 are
    // high priority and 2 to 4 ordinary, named IOThread_1 to IOThread_5.
    const int total = m_highPriorityCount + qMax(0, ordinaryThreads);
    for (int i = 0; i < total; ++i) {
        auto *thread = new IOThread(i + 1);
        connect(thread->creator(), &SocketCreator::sslConnectionRejected, this, &IOThreadMgr::sslConnectionRejected);
        m_threads.append(thread);
        thread->start(QThread::InheritPriority);
    }
}

IOThreadMgr::~IOThreadMgr()
{
    QList<IOThread *> threads;
    {
        QMutexLocker lock(&m_mutex);
        for (IOThread *thread : std::as_const(m_threads)) {
            thread->requestInterruption();
            thread->quit();
        }
        threads = m_threads;
        // The list is emptied here and the waiting is done after the lock is released: an ending
        // thread may still call setCurrentThreadBusy, which needs this mutex.
        m_threads.clear();
    }
    for (IOThread *thread : std::as_const(threads)) {
        if (!thread->wait(kStopWaitMs)) {
            // Never terminated: its sockets and creator go only once it ended.
            VT_LOG(Log::Fatal, QStringLiteral("IOThreadMgr: %1 did not finish in time, waiting for it to end")
                                   .arg(thread->objectName()));
            thread->wait();
        }
        delete thread;
    }
}

// Ordinary sockets stay out of the first highPriorityCount threads, while high-priority ones may
// move on to ordinary threads. With 5 threads, 2 of them high priority, descriptor 7 as an
// ordinary socket starts at 2 + 7 % 3 = 3; if that is busy, 2 and then 4 are tried, and if those
// are busy too it stays at 3.
int IOThreadMgr::chooseThread(const QList<bool> &busy, int highPriorityCount, int descriptor, bool highPriority)
{
    const int n = int(busy.size());
    const int h = qBound(0, highPriorityCount, n);
    // Also keeps the divisor used below from being zero.
    if (n == 0 || (highPriority && h == 0) || (!highPriority && n == h))
        return -1;
    // Descriptors are not negative; take the magnitude all the same.
    const qint64 d = qAbs(qint64(descriptor));
    const int start = highPriority ? 0 : h;
    const int candidate = highPriority ? int(d % h) : h + int(d % (n - h));
    if (!busy[candidate])
        return candidate;
    for (int i = start; i < candidate; ++i) {
        if (!busy[i])
            return i;
    }
    for (int i = candidate + 1; i < n; ++i) {
        if (!busy[i])
            return i;
    }
    return candidate;
}

IOThread *IOThreadMgr::threadForSocket(int descriptor, bool highPriority)
{
    QMutexLocker lock(&m_mutex);
    QList<bool> busy;
    busy.reserve(m_threads.size());
    for (const IOThread *thread : std::as_const(m_threads))
        busy.append(thread->isBusy());
    const int index = chooseThread(busy, m_highPriorityCount, descriptor, highPriority);
    if (index < 0)
        return nullptr;
    const int n = int(busy.size());
    const int h = qMin(m_highPriorityCount, n);
    // Worked out again only to log a move; a non-negative index already proves that the divisor is
    // not zero.
    const int candidate =
        highPriority ? int(qAbs(qint64(descriptor)) % h) : h + int(qAbs(qint64(descriptor)) % (n - h));
    if (index != candidate)
        VT_LOG(
            Log::Trace,
            QStringLiteral("Thread for socket %1 is busy. Reassigning to idle thread %2.").arg(descriptor).arg(index));
    return m_threads[index];
}

void IOThreadMgr::assignSocket(int descriptor, bool isSsl, SslSocketMode mode, bool highPriority,
                               VtFunctorBase *functor)
{
    if (IOThread *thread = threadForSocket(descriptor, highPriority)) {
        emit thread->creator()->needSocket(descriptor, isSsl, mode, functor);
        return;
    }
    m_ownCreator->createSocket(descriptor, isSsl, mode, functor);
}

void IOThreadMgr::setCurrentThreadBusy(bool busy)
{
    QMutexLocker lock(&m_mutex);
    for (IOThread *thread : std::as_const(m_threads)) {
        if (thread == QThread::currentThread()) {
            thread->setBusy(busy);
            return;
        }
    }
}

int IOThreadMgr::threadCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_threads.size());
}

IOThread *IOThreadMgr::threadAt(int index) const
{
    QMutexLocker lock(&m_mutex);
    return index >= 0 && index < m_threads.size() ? m_threads[index] : nullptr;
}

void IOThreadMgr::setThreadBusyForTest(int index, bool busy)
{
    QMutexLocker lock(&m_mutex);
    if (index >= 0 && index < m_threads.size())
        m_threads[index]->setBusy(busy);
}

} // namespace VT
