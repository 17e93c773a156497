/*
 * Calls a function at a fixed interval on a separate thread. The timer object is created inside
 * run(), so its ticks belong to that thread's event loop, which the destructor stops before the
 * members go.
 */
#include "servers/StatusThread.h"

#include <QTimerEvent>

namespace VT {

StatusSignalHandler::StatusSignalHandler(std::function<void()> callback, int intervalMs)
    : m_callback(std::move(callback))
{
    startTimer(intervalMs, Qt::CoarseTimer);
}

void StatusSignalHandler::timerEvent(QTimerEvent *)
{
    if (m_callback)
        m_callback();
}

StatusThread::StatusThread(std::function<void()> callback, int intervalMs)
    : m_callback(std::move(callback))
    , m_intervalMs(intervalMs)
{
    setObjectName(QStringLiteral("Status"));
}

StatusThread::~StatusThread()
{
    quit();
    wait();
}

void StatusThread::run()
{
    StatusSignalHandler handler(m_callback, m_intervalMs);
    exec();
}

} // namespace VT
