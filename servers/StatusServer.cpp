/*
 * Keeps the state that the client displays and runs the thread that carries the status
 * connections. restart() creates the thread with its socket and listener and hands both objects
 * over to it. When that thread finishes, workerThreadFinished() deletes them there, and
 * stopThread() then deletes the thread object. The time of the last successful connection outlives
 * the process: it is read from the settings at construction and written back at destruction.
 */
#include "servers/StatusServer.h"

#include "core/Log.h"
#include "core/PlatformHooks.h"
#include "core/Singleton.h"
#include "servers/StatusServerSocket.h"
#include "servers/UpdateControllerListener.h"

#include <QMutexLocker>
#include <QSettings>
#include <QThread>

#include <ctime>
#include <memory>

namespace VT {

namespace {

const QString kLastSuccessfulConnectionKey = QStringLiteral("LastSuccessfulConnection");

std::unique_ptr<QSettings> statusSettings()
{
    return std::unique_ptr<QSettings>(createSettings(QSettings::UserScope, QString(), QString()));
}

} // namespace

// The static is built by whichever thread calls first, hence the move to the main thread.
StatusServer *StatusServer::instance()
{
    static StatusServer server;
    moveSingletonToMainThread(&server);
    return &server;
}

StatusServer::StatusServer()
{
    bool ok = false;
    const qulonglong stored = statusSettings()->value(kLastSuccessfulConnectionKey).toULongLong(&ok);
    // A missing or unreadable stored value counts as 0. The stored copy below lets the destructor
    // skip the write when nothing has changed.
    m_lastSuccessfulConnection = ok ? qint64(stored) : 0;
    m_storedLastSuccessfulConnection = m_lastSuccessfulConnection;
}

StatusServer::~StatusServer()
{
    // Comes first because the finishing thread still uses this object's mutex and pointers.
    stopThread(kStopWaitMs);
    if (m_lastSuccessfulConnection != m_storedLastSuccessfulConnection)
        statusSettings()->setValue(kLastSuccessfulConnectionKey, qulonglong(m_lastSuccessfulConnection.load()));
}

void StatusServer::setStatusText(const QString &text)
{
    QMutexLocker lock(&mutex);
    m_statusText = text;
}

void StatusServer::setDetailText(const QString &text)
{
    QMutexLocker lock(&mutex);
    m_detailText = text;
}

void StatusServer::setFileName(const QString &name)
{
    QMutexLocker lock(&mutex);
    m_fileName = name;
}

QString StatusServer::statusText() const
{
    QMutexLocker lock(&mutex);
    return m_statusText;
}

QString StatusServer::detailText() const
{
    QMutexLocker lock(&mutex);
    return m_detailText;
}

QString StatusServer::fileName() const
{
    QMutexLocker lock(&mutex);
    return m_fileName;
}

// The count and the flag are shared by all callers. Reads 1, 2 and 3 return detail, main, main and
// leave the count at 3; read 4 resets both and returns the detail line again.
QString StatusServer::currentStatus()
{
    if (m_statusReadCount == 3) {
        m_statusReadCount = 0;
        m_detailShown = false;
    }
    ++m_statusReadCount;
    if (!m_detailShown.exchange(true))
        return detailText();
    return statusText();
}

void StatusServer::setProgressMax(qint32 steps)
{
    m_progressMax = steps;
}

void StatusServer::setProgressCurrent(qint32 steps)
{
    m_progressCurrent = steps;
}

void StatusServer::incrementProgress()
{
    ++m_progressCurrent;
}

double StatusServer::progressFraction() const
{
    // Read once, so the zero check and the division use the same value even if another thread sets
    // the maximum in between.
    const qint32 max = m_progressMax;
    return max == 0 ? 0.0 : double(m_progressCurrent) / double(max);
}

void StatusServer::refreshLastConnectionAttempt()
{
    m_lastConnectionAttempt = qint64(std::time(nullptr));
}

void StatusServer::refreshLastSuccessfulConnection()
{
    // A success is also an attempt, so both times move forward.
    m_lastSuccessfulConnection = qint64(std::time(nullptr));
    refreshLastConnectionAttempt();
}

void StatusServer::connectToUpdateController(const QString &hostName, ushort port)
{
    // Held until the call is posted, so the finishing thread cannot delete the listener between
    // the check and the post.
    QMutexLocker lock(&mutex);
    if (!listener)
        return;
    UpdateControllerListener *target = listener;
    QMetaObject::invokeMethod(
        target, [target, hostName, port] { target->connectToUpdateController(hostName, port); }, Qt::QueuedConnection);
}

void StatusServer::workerThreadFinished()
{
    // Runs in the finishing status thread, which owns both objects.
    QMutexLocker lock(&mutex);
    delete statusSocket;
    // Cleared under the mutex so that connectToUpdateController() finds null instead of a deleted
    // object.
    statusSocket = nullptr;
    delete listener;
    listener = nullptr;
}

void StatusServer::stopThread(int timeoutMs)
{
    // Null before the first restart().
    if (!thread)
        return;
    if (thread->isRunning()) {
        thread->quit();
        if (!thread->wait(timeoutMs)) {
            // Destroying a running QThread would end the process; its work
            // only waits on bounded socket operations, so it ends.
            VT_LOG(Log::Warn,
                   QStringLiteral("[StatusServer] the status thread did not stop within %1 ms; waiting for it")
                       .arg(timeoutMs));
            thread->wait();
        }
    }
    // The directly connected finished slot has run by the time wait() returns, so the thread's
    // socket and listener are already gone.
    delete thread;
    thread = nullptr;
}

void StatusServer::restart(int port)
{
    // The old socket must be gone before a new one listens, possibly on the same port.
    stopThread(kStopWaitMs);
    m_port = port;
    thread = new QThread;
    thread->setObjectName(QStringLiteral("StatusServer"));
    // Direct, so the slot runs in the finishing thread. A queued call would go to the main thread,
    // which may be blocked in wait() at that moment.
    connect(thread, &QThread::finished, this, &StatusServer::workerThreadFinished, Qt::DirectConnection);

    StatusServerSocket *socket = nullptr;
    if (port != 0) {
        socket = new StatusServerSocket(port);
        socket->moveToThread(thread);
        // Listens and registers once the thread's event loop runs, so that
        // every object it makes belongs to that thread.
        QMetaObject::invokeMethod(socket, &StatusServerSocket::start, Qt::QueuedConnection);
    }
    auto *newListener = new UpdateControllerListener;
    newListener->moveToThread(thread);
    {
        QMutexLocker lock(&mutex);
        // Normally null by now, as the old thread cleared both holders when it finished; deleting
        // null does nothing.
        delete statusSocket;
        delete listener;
        statusSocket = socket;
        listener = newListener;
    }
    thread->start(QThread::InheritPriority);
}

} // namespace VT
