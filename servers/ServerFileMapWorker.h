#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <map>

namespace VT {

class ServerFileMapWorker;

// The thread that resolves pending served-file keys on disk, one at a time.
class ServerFileMapWorkerThread : public QThread
{
    Q_OBJECT
public:
    explicit ServerFileMapWorkerThread(ServerFileMapWorker &worker);

protected:
    void run() override;

private:
    ServerFileMapWorker &m_worker;
};

// Looks up the forks that the engine asks about in the background and
// records them in the served-file map: a regular file as present with its
// size, anything else as absent. Once a day the absent table is emptied so
// that absent files are looked for again. Process-wide, created on first
// use; enqueue may be called from any thread.
class ServerFileMapWorker : public QObject
{
    Q_OBJECT
public:
    static constexpr int kClearMissingIntervalMs = 86400000; // 24 hours

    static ServerFileMapWorker &instance();

    explicit ServerFileMapWorker(QObject *parent = nullptr);
    // Asks the thread to stop, wakes it and waits for it.
    ~ServerFileMapWorker() override;

    // Adds the fork unless it is pending already, and wakes the thread.
    void enqueue(quint32 fileNumber, char fork, const QString &storeRoot);
    int pendingCountForTest();

private:
    friend class ServerFileMapWorkerThread;

    struct Pending
    {
        quint32 fileNumber;
        char fork;
        QString storeRoot;
    };

    // Blocks until an entry is pending or the thread is asked to stop;
    // false when it should stop.
    bool takePending(Pending &entry);
    void stop();

    QMutex m_mutex;
    QWaitCondition m_wake;
    // Keyed like the served-file map, so two forks never share a slot.
    std::map<quint64, Pending> m_pending;
    bool m_stopping = false;
    ServerFileMapWorkerThread m_thread;
    QTimer m_clearTimer;
};

} // namespace VT
