/*
 * Resolves queued forks on a background thread: enqueue puts an entry in a mutex-guarded map,
 * takePending hands it to run, and run checks the disk and records the result in ServedFileMap. An
 * entry is removed before its lookup, so the disk is read without the mutex and a fork asked for
 * meanwhile is queued again.
 */
#include "servers/ServerFileMapWorker.h"

#include "QtClient/FilesetContainer/FilesetStorePaths.h"
#include "servers/ServedFileMap.h"

#include <QFileInfo>
#include <QMutexLocker>

namespace VT {

ServerFileMapWorkerThread::ServerFileMapWorkerThread(ServerFileMapWorker &worker)
    : m_worker(worker)
{
    setObjectName(QStringLiteral("ServerFileMapWorkerThread"));
}

void ServerFileMapWorkerThread::run()
{
    ServerFileMapWorker::Pending entry;
    while (m_worker.takePending(entry)) {
        const quint64 key = ServedFileMap::key(entry.fileNumber, entry.fork);
        const QFileInfo info(filesetForkFilePath(qint32(entry.fileNumber), entry.fork, entry.storeRoot));
        // QFileInfo follows links, so a link to a regular file passes isFile; the second test
        // makes it count as absent.
        if (info.isFile() && !info.isSymLink())
            ServedFileMap::addPresent(key, quint64(info.size()));
        else
            ServedFileMap::addAbsent(key);
    }
}

ServerFileMapWorker &ServerFileMapWorker::instance()
{
    static ServerFileMapWorker worker;
    return worker;
}

ServerFileMapWorker::ServerFileMapWorker(QObject *parent)
    : QObject(parent)
    , m_thread(*this)
{
    m_clearTimer.setInterval(kClearMissingIntervalMs);
    connect(&m_clearTimer, &QTimer::timeout, this, [] { ServedFileMap::clearMissingFiles(); });
    m_clearTimer.start();
    // Started last, because the thread calls takePending on this object at once.
    m_thread.start();
}

ServerFileMapWorker::~ServerFileMapWorker()
{
    stop();
    m_thread.wait();
}

void ServerFileMapWorker::stop()
{
    QMutexLocker lock(&m_mutex);
    // Set under the mutex, so the thread cannot test the flag and then miss the wake-up before it
    // waits.
    m_stopping = true;
    m_thread.requestInterruption();
    m_wake.wakeAll();
}

void ServerFileMapWorker::enqueue(quint32 fileNumber, char fork, const QString &storeRoot)
{
    QMutexLocker lock(&m_mutex);
    m_pending.try_emplace(ServedFileMap::key(fileNumber, fork), Pending{fileNumber, fork, storeRoot});
    m_wake.wakeOne();
}

int ServerFileMapWorker::pendingCountForTest()
{
    QMutexLocker lock(&m_mutex);
    return int(m_pending.size());
}

bool ServerFileMapWorker::takePending(Pending &entry)
{
    QMutexLocker lock(&m_mutex);
    while (m_pending.empty() && !m_stopping)
        m_wake.wait(&m_mutex);
    // Stopping wins over pending entries, which are then dropped.
    if (m_stopping)
        return false;
    // The lowest key goes first, not the oldest request: file 3 overtakes file 9 of the same fork.
    auto first = m_pending.begin();
    entry = first->second;
    m_pending.erase(first);
    return true;
}

} // namespace VT
