#pragma once

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

namespace vttest {

// A server program that a test starts as a child: its two output channels
// are merged, and the kernel sends it `deathSignal` when the test process
// dies, so that it never outlives the test.
inline void prepareServerProcess(QProcess &process, int deathSignal = SIGTERM)
{
    process.setChildProcessModifier([deathSignal] { prctl(PR_SET_PDEATHSIG, deathSignal); });
    process.setProcessChannelMode(QProcess::MergedChannels);
}

// Stops such a server: SIGTERM, then SIGKILL when it has not ended within
// `waitMs`.
inline void stopServerProcess(QProcess &process, int waitMs = 10000)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(waitMs)) {
        process.kill();
        process.waitForFinished(waitMs);
    }
}

} // namespace vttest
