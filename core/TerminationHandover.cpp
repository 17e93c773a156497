/*
 * Turns signal numbers arriving through a pipe into quit events on the event loop. The constructor
 * connects the reading side and then publishes the write end to the signal handler; the destructor
 * withdraws it.
 */
#include "core/TerminationHandover.h"

#include "core/Log.h"
#include "core/Termination_p.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace VT {

namespace {
// One pipe for the whole process, never closed: a signal handler that read
// the descriptor just before the receiver went away still writes into a
// valid pipe.
struct HandoverPipe
{
    int readFd = -1;
    int writeFd = -1;
    HandoverPipe()
    {
        int fds[2];
        // Non-blocking on both ends: the handler never waits on a full pipe, and the read loop
        // ends when the pipe is empty. On failure both descriptors stay -1.
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            readFd = fds[0];
            writeFd = fds[1];
        }
    }
};

HandoverPipe &handoverPipe()
{
    static HandoverPipe p;
    return p;
}
} // namespace

TerminationHandover::TerminationHandover(QObject *parent)
    : QObject(parent)
{
    HandoverPipe &p = handoverPipe();
    if (p.readFd < 0) {
        VT_LOG(Log::Fatal, QStringLiteral("[TerminationHandover] cannot create the signal pipe"));
        return;
    }
    m_notifier = new QSocketNotifier(qintptr(p.readFd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationHandover::readSignals);
    // Published last, so that a byte can only be written once the notifier is there to see it.
    setTerminationHandoverFd(p.writeFd);
}

TerminationHandover::~TerminationHandover()
{
    if (m_notifier)
        setTerminationHandoverFd(-1);
}

void TerminationHandover::readSignals()
{
    unsigned char buffer[16];
    ssize_t n;
    // Drains the pipe: 20 pending bytes take reads of 16 and 4, and the next read fails and ends
    // the loop.
    while ((n = ::read(handoverPipe().readFd, buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            VT_LOG(Log::Fatal,
                   QStringLiteral("Received signal (%1): triggering process termination.").arg(int(buffer[i])));
            // postEvent takes ownership of the event.
            if (QCoreApplication *app = QCoreApplication::instance())
                QCoreApplication::postEvent(app, new QEvent(QEvent::Quit));
        }
    }
}

} // namespace VT
