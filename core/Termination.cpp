/*
 * Holds the termination flag and the descriptor that links the signal handler to its receiver.
 * Storing a descriptor of 0 or more arms the handler, and -1 disarms it. Both values are lock-free
 * atomics because the handler can interrupt any thread at any point.
 */
#include "core/Termination.h"

#include "core/Log.h"

#include <QString>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "core/Termination_p.h"

namespace VT {

namespace {
std::atomic<bool> terminationRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
std::atomic<int> handoverFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the descriptor is read in a signal handler");
} // namespace

bool isTerminationRequested()
{
    return terminationRequested.load();
}
void setTerminationRequested()
{
    terminationRequested.store(true);
}

void setTerminationHandoverFd(int fd)
{
    handoverFd.store(fd);
}

int installSignalHandler(int signum, SignalHandler handler)
{
    if (signum == 0)
        return 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, signum);
    const int result = sigaction(signum, &action, nullptr);
    if (result != 0)
        VT_LOG(Log::Fatal, QStringLiteral("failed to set up signal handler for signum: %1").arg(signum));
    return result;
}

void onTerminationSignal(int signum)
{
    // Loaded once, so that the test and the write use the same descriptor even if the receiver
    // withdraws it in between.
    const int fd = handoverFd.load();
    if (fd < 0)
        return;
    // Set before the write, so that whoever is woken by the byte already sees the flag.
    setTerminationRequested();
    // The interrupted code may be about to read errno, which write() can change.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signum);
    // A full pipe already holds a pending hand-over; dropping this byte only
    // drops a repeated quit request.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    errno = savedErrno;
}

} // namespace VT
