/*
 * Runs posted jobs one at a time on a single thread, fed by a queue that the object and the thread
 * own jointly. post() appends a job and wakes the loop in run(), while waitIdle() sleeps on a
 * second condition that the loop signals once it runs dry. The destructor only raises the stopping
 * flag; the loop decides when it is finished.
 */
#include "messaging/ConnectionWorker.h"

#include "core/Log.h"

#include <QString>

#include <exception>

namespace msg::nats {

ConnectionWorker::ConnectionWorker()
    : m_queue(std::make_shared<Queue>())
{
    // The thread gets the queue, not this, so the loop can outlive the object after a detach.
    m_thread = std::thread(&ConnectionWorker::run, m_queue);
}

ConnectionWorker::~ConnectionWorker()
{
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        m_queue->stopping = true;
    }
    m_queue->wake.notify_all();
    // A job that dropped the last reference would otherwise join its own
    // thread; the loop holds its queue and ends by itself.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

void ConnectionWorker::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        m_queue->jobs.push_back(std::move(job));
    }
    m_queue->wake.notify_one();
}

void ConnectionWorker::waitIdle()
{
    std::unique_lock<std::mutex> lock(m_queue->mutex);
    m_queue->idle.wait(lock, [this] { return m_queue->jobs.empty() && !m_queue->running; });
}

void ConnectionWorker::run(const std::shared_ptr<Queue> &queue)
{
    std::unique_lock<std::mutex> lock(queue->mutex);
    for (;;) {
        queue->wake.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
        // Stopping alone does not end the loop: with two jobs left, both run before the empty
        // queue returns here.
        if (queue->jobs.empty())
            return;
        std::function<void()> job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
        // Set before unlocking, or waitIdle() would take the emptied queue for idle while its last
        // job still runs.
        queue->running = true;
        lock.unlock();
        try {
            job();
        } catch (const std::exception &e) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("[NATS] connection worker job failed: %1").arg(e.what()));
        } catch (...) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("[NATS] connection worker job failed with an unknown exception"));
        }
        // Captures die here without the lock, because their destructors may call post() or destroy
        // the worker, which lock the same mutex.
        job = nullptr;
        lock.lock();
        queue->running = false;
        if (queue->jobs.empty())
            queue->idle.notify_all();
    }
}

} // namespace msg::nats
