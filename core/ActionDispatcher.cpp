/*
 * Spreads actions over a fixed set of executor threads by key. The set never changes after
 * construction, so a key keeps its thread and its order.
 */
#include "core/ActionDispatcher.h"

#include <stdexcept>

namespace VT {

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
    // With 4 executors, keys 1 and 5 both go to executor 1. Actions dispatched before start wait
    // in the queue.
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
    // All are signalled before the first wait, so they wind down together.
    for (auto &executor : m_executors)
        executor->requestStop();
    for (auto &executor : m_executors)
        executor->wait();
}

} // namespace VT
