#pragma once

#include "transfer/SslSocket.h"

#include <QList>
#include <QMutex>
#include <QObject>

#include <memory>

namespace VT {

class IOThread;
class SocketCreator;

// The engine's I/O threads: high-priority ones first, then ordinary ones.
// Each accepted descriptor goes to one of them, by descriptor and class,
// avoiding busy threads where an idle one exists. Lives in the acceptor's
// thread; the list and the busy flags are under one mutex.
class IOThreadMgr : public QObject
{
    Q_OBJECT
public:
    static constexpr int kStopWaitMs = 5000;

    // Starts every thread at once.
    IOThreadMgr(int ordinaryThreads, int highPriorityThreads, QObject *parent = nullptr);
    // Asks every thread to stop and waits for each; one that takes longer
    // than kStopWaitMs is logged and waited for until it ends.
    ~IOThreadMgr() override;

    // Hands the descriptor to the chosen thread's creator (queued into that
    // thread); without a thread the manager's own creator makes the socket
    // here.
    void assignSocket(int descriptor, bool isSsl, SslSocketMode mode, bool highPriority, VtFunctorBase *functor);
    // Null when the class has no thread.
    IOThread *threadForSocket(int descriptor, bool highPriority);
    // Marks the I/O thread that calls it; nothing from another thread.
    void setCurrentThreadBusy(bool busy);

    int threadCount() const;
    IOThread *threadAt(int index) const;
    void setThreadBusyForTest(int index, bool busy);

    // The pure choice of threadForSocket over the busy flags (index, or -1).
    static int chooseThread(const QList<bool> &busy, int highPriorityCount, int descriptor, bool highPriority);

signals:
    void sslConnectionRejected();

private:
    mutable QMutex m_mutex;
    QList<IOThread *> m_threads;
    int m_highPriorityCount;
    SocketCreator *m_ownCreator;
};

} // namespace VT
