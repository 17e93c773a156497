#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace msg::nats {

// One thread that runs the controller's blocking library work (connects,
// drains of replaced connections) in the order it was posted, so that the
// controller's own thread never waits on the network. Shared by the
// controller and by the deleters of its connections, so a connection released
// after the controller went is still drained. Its destruction runs what is
// still queued, then joins the thread.
class ConnectionWorker
{
public:
    ConnectionWorker();
    ~ConnectionWorker();
    ConnectionWorker(const ConnectionWorker &) = delete;
    ConnectionWorker &operator=(const ConnectionWorker &) = delete;

    void post(std::function<void()> job);
    // Blocks until nothing is queued or running.
    void waitIdle();

private:
    struct Queue
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable idle;
        std::deque<std::function<void()>> jobs;
        bool running = false;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<Queue> &queue);

    std::shared_ptr<Queue> m_queue;
    std::thread m_thread;
};

} // namespace msg::nats
