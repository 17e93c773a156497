/*
 * Lends out buffers from a pool of fixed count and writes each non-empty one through the
 * subclass's writeOutput before it goes back. The write happens in releaseBuffer with the mutex
 * held, so buffers reach the output one at a time, in the order of their release. A failed write
 * is only stored in m_firstError there; it surfaces at the next acquisition, including the one
 * releaseBuffer makes for `next`, or in finish.
 */
#include "transfer/AbstractZstdBufferProvider.h"

#include "core/Termination.h"

#include <chrono>
#include <stdexcept>

AbstractZstdBufferProvider::~AbstractZstdBufferProvider() = default;

void AbstractZstdBufferProvider::bufferReturned() { }

AbstractZstdBufferProvider::Buffer AbstractZstdBufferProvider::acquireBuffer()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return acquireLocked(lock);
}

AbstractZstdBufferProvider::Buffer AbstractZstdBufferProvider::acquireLocked(std::unique_lock<std::mutex> &lock)
{
    if (VT::isTerminationRequested())
        throw std::runtime_error("S3 sync in progress, but application is going down");
    if (m_bufferSize == 0 || m_bufferCount == 0)
        throw std::logic_error("AbstractZstdBufferProvider memory configuration was not initialized");
    // The wait gives up the mutex while it sleeps, which lets releaseBuffer in to refill the pool.
    if (!m_available.wait_for(lock, std::chrono::milliseconds(kWaitLimitMs), [this] { return !m_bufferPool.empty(); }))
        throw std::runtime_error("AbstractZstdBufferProvider buffer acquisition timeout");
    // Tested before the pop, so a throw leaves the buffer in the pool and the count that finish
    // and setMemoryConfig compare still adds up.
    if (!m_firstError.empty())
        throw std::runtime_error(m_firstError);
    Buffer buffer = std::move(m_bufferPool.back());
    m_bufferPool.pop_back();
    buffer.resize(m_bufferSize);
    return buffer;
}

void AbstractZstdBufferProvider::releaseBuffer(Buffer &buffer, bool next)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!buffer.empty() && !writeOutput(buffer) && m_firstError.empty())
        m_firstError = "ZstdFileBufferProvider::releaseBuffer: Failed to write compressed data to file";
    m_bufferPool.push_back(std::move(buffer));
    // A moved-from string has an unspecified value; emptying it also settles what the caller holds
    // if acquireLocked throws below.
    buffer = Buffer();
    bufferReturned();
    m_available.notify_one();
    if (next)
        buffer = acquireLocked(lock);
}

void AbstractZstdBufferProvider::setMemoryConfig(std::uint64_t bufferSize, std::uint64_t bufferCount)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bufferPool.size() != m_bufferCount)
        throw std::logic_error("AbstractZstdBufferProvider::setMemoryConfig: cannot set another config while the "
                               "compression is in progress.");
    m_bufferPool.resize(bufferCount);
    m_bufferSize = bufferSize;
    m_bufferCount = bufferCount;
}

void AbstractZstdBufferProvider::finish()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_finished)
        throw std::logic_error("AbstractZstdBufferProvider is already finished");
    // A stored error ends the wait too, even with buffers still out.
    if (!m_available.wait_for(lock, std::chrono::milliseconds(kWaitLimitMs),
                              [this] { return m_bufferPool.size() == m_bufferCount || !m_firstError.empty(); }))
        throw std::runtime_error(
            "AbstractZstdBufferProvider::finish: timeout waiting for all the buffers to get flushed");
    if (!m_firstError.empty())
        throw std::runtime_error(m_firstError);
    if (!flushOutput() && m_firstError.empty())
        m_firstError = "ZstdFileBufferProvider::releaseBuffer: Failed to write compressed data to file";
    if (!m_firstError.empty())
        throw std::runtime_error(m_firstError);
    // Reached only on success: after a failed write or flush, another call throws the stored error
    // again instead of the logic_error.
    m_finished = true;
}
