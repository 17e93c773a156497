/*
 * Runs queued actions on one thread, with one mutex guarding the queue and the wait for work. The
 * lock is released while an action runs, so other threads, and the action itself, can enqueue
 * meanwhile.
 */
#include "core/ActionExecutor.h"

#include "core/Log.h"

namespace VT {

ActionExecutor::~ActionExecutor()
{
    // The thread must have ended before the queue, mutex and condition it uses are destroyed.
    requestStop();
    wait();
}

void ActionExecutor::enqueue(Action action)
{
    std::unique_lock<std::mutex> locker(m_mutex);
    const bool wasEmpty = m_queue.empty();
    m_queue.push_back(std::move(action));
    locker.unlock();
    // A non-empty queue means the loop is busy or already notified.
    if (wasEmpty)
        m_wake.notify_one();
}

void ActionExecutor::requestStop()
{
    // The flag is set under the mutex so that a loop between its check and
    // its wait cannot miss the wake-up.
    std::lock_guard<std::mutex> locker(m_mutex);
    requestInterruption();
    m_wake.notify_all();
}

void ActionExecutor::run()
{
    std::unique_lock<std::mutex> locker(m_mutex);
    while (!isInterruptionRequested()) {
        while (m_queue.empty() && !isInterruptionRequested())
            m_wake.wait(locker);
        // The stop flag is checked before each action, so a stop leaves the remaining ones unrun.
        while (!isInterruptionRequested() && !m_queue.empty()) {
            Action action = std::move(m_queue.front());
            m_queue.pop_front();
            locker.unlock();
            try {
                action();
            } catch (const std::exception &e) {
                VT_LOG(Log::Fatal, QStringLiteral("Exception propogated out to ActionDispatcher loop: what=%1")
                                       .arg(QString::fromLocal8Bit(e.what())));
            }
            locker.lock();
        }
    }
}

} // namespace VT
