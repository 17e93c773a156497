#pragma once

#include "core/ActionExecutor.h"

#include <QString>

#include <memory>
#include <vector>

namespace VT {

// Runs actions on a fixed pool of executor threads so that all actions given
// with the same key run one after another, in order, on the same thread,
// while actions with different keys may run in parallel.
//
// The owner starts the executors (start) and stops them (stop); the
// destructor stops them too. Any thread may dispatch. An action that blocks
// holds up every later action whose key maps to the same executor. Actions
// still queued when an executor stops are dropped.
class ActionDispatcher
{
public:
    using Executor = ActionExecutor;

    // Throws std::invalid_argument for zero executors: a dispatcher without
    // executors could not run anything.
    ActionDispatcher(const QString &name, int executorCount);
    ~ActionDispatcher();

    ActionDispatcher(const ActionDispatcher &) = delete;
    ActionDispatcher &operator=(const ActionDispatcher &) = delete;

    // Hands the action to the executor at key modulo the executor count.
    void dispatch(unsigned key, Action action);

    // Starts every executor thread that is not running yet.
    void start();
    // Requests every executor to stop, wakes it and waits for it to end.
    void stop();

    const QString &name() const { return m_name; }
    int executorCount() const { return int(m_executors.size()); }
    Executor *executorForTest(int index) const { return m_executors.at(size_t(index)).get(); }

private:
    QString m_name;
    std::vector<std::unique_ptr<Executor>> m_executors;
};

} // namespace VT
