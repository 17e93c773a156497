#include "core/ActionDispatcher.h"

#include "core/Log.h"

#include <stdexcept>

namespace VT {

ActionDispatcher::Executor::~Executor()
{
    requestStop();
    wait();
}

void ActionDispatcher::Executor::enqueue(Action action)
{
    std::unique_lock<std::mutex> locker(m_mutex);
    const bool wasEmpty = m_queue.empty();
    m_queue.push_back(std::move(action));
    locker.unlock();
    if (wasEmpty)
        m_wake.notify_one();
}

void ActionDispatcher::Executor::requestStop()
{
    // The flag is set under the mutex so that a loop between its check and
    // its wait cannot miss the wake-up.
    std::lock_guard<std::mutex> locker(m_mutex);
    requestInterruption();
    m_wake.notify_all();
}

void ActionDispatcher::Executor::run()
{
    std::unique_lock<std::mutex> locker(m_mutex);
    while (!isInterruptionRequested()) {
        while (m_queue.empty() && !isInterruptionRequested())
            m_wake.wait(locker);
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

ActionDispatcher::ActionDispatcher(const QString &name, int executorCount)
    : m_name(name)
{
    if (executorCount <= 0)
        throw std::invalid_argument("ActionDispatcher needs at least one executor");
    m_executors.reserve(size_t(executorCount));
    for (int i = 0; i < executorCount; ++i) {
        auto executor = std::make_unique<Executor>();
        executor->setObjectName(QStringLiteral("%1[%2]").arg(name).arg(i));
        m_executors.push_back(std::move(executor));
    }
}

ActionDispatcher::~ActionDispatcher()
{
    stop();
}

void ActionDispatcher::dispatch(unsigned key, Action action)
{
    m_executors[key % m_executors.size()]->enqueue(std::move(action));
}

void ActionDispatcher::start()
{
    for (auto &executor : m_executors) {
        if (!executor->isRunning() && !executor->isFinished())
            executor->start();
    }
}

void ActionDispatcher::stop()
{
    for (auto &executor : m_executors)
        executor->requestStop();
    for (auto &executor : m_executors)
        executor->wait();
}

} // namespace VT
