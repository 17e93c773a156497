#pragma once

#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace VT {

// A task without arguments and result; start-up registers it as the
// meta-type "Action".
using Action = std::function<void()>;

// One thread of an ActionDispatcher: runs the actions it is given one after
// another, in order. A std::exception that leaves an action is logged at
// FATAL and the loop goes on. Any thread may enqueue.
class ActionExecutor : public QThread
{
    Q_OBJECT

public:
    ActionExecutor() = default;
    ~ActionExecutor() override;

    void enqueue(Action action);
    // Asks the loop to end after the running action and wakes it when it
    // waits for work.
    void requestStop();

protected:
    void run() override;

private:
    std::mutex m_mutex;
    std::deque<Action> m_queue;
    std::condition_variable m_wake;
};

} // namespace VT
