#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The output side of ZstdFilesetCompressor: a pool of buffers that the
// compressor fills and hands back to be written out. Thread-safe: every
// operation holds the provider's mutex; a waiter is woken at each release.
// A write failure is kept as the first error and thrown by the next
// acquisition or finish. Configured, then used, then finished once.
class AbstractZstdBufferProvider
{
public:
    using Buffer = std::string;
    static constexpr int kWaitLimitMs = 300000; // 5 minutes

    virtual ~AbstractZstdBufferProvider();

    // A free buffer of the configured size; waits up to kWaitLimitMs for
    // one. Throws std::runtime_error while the daemon terminates, on time-out
    // or with a stored write error, std::logic_error before setMemoryConfig.
    Buffer acquireBuffer();
    // Writes a non-empty buffer, returns it to the pool and, with `next`,
    // puts a fresh one (acquireBuffer) in its place.
    virtual void releaseBuffer(Buffer &buffer, bool next);
    // Only while every buffer is in the pool (std::logic_error otherwise).
    void setMemoryConfig(std::uint64_t bufferSize, std::uint64_t bufferCount);
    // Waits until every buffer is back, flushes the output and throws any
    // stored error; a second call is a std::logic_error.
    void finish();

protected:
    // Writes one buffer's bytes to the output; false on failure.
    virtual bool writeOutput(const Buffer &buffer) = 0;
    // Called after a buffer went back to the pool; nothing by default.
    virtual void bufferReturned();
    virtual bool flushOutput() = 0;

private:
    Buffer acquireLocked(std::unique_lock<std::mutex> &lock);

    std::mutex m_mutex;
    std::condition_variable m_available;
    std::vector<Buffer> m_bufferPool;
    std::uint64_t m_bufferSize = 0;
    std::uint64_t m_bufferCount = 0;
    std::string m_firstError;
    bool m_finished = false;
};
