/*
 * Keeps one QLockFile in a function-local static, whose destructor at process exit releases the
 * lock. lockPidFile() polls that object and, after the last failed attempt, asks it for the
 * owner's process id to put in the log.
 */
#include "core/PidLock.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QLockFile>
#include <QThread>

#include <memory>

namespace VT {

namespace {
constexpr int kLockAttempts = 20;
constexpr int kRetryDelayMs = 1000;

std::unique_ptr<QLockFile> &pidLock()
{
    static std::unique_ptr<QLockFile> lock;
    return lock;
}
} // namespace

int lockPidFile(const QString &path)
{
    std::unique_ptr<QLockFile> &lock = pidLock();
    if (!lock)
        lock = std::make_unique<QLockFile>(path);
    // tryLock() returns false for a lock this object already holds, so a repeated call has to
    // succeed here.
    if (lock->isLocked())
        return 0;
    const qint64 ownPid = QCoreApplication::applicationPid();
    for (int attempt = 1; attempt <= kLockAttempts; ++attempt) {
        // A zero timeout returns at once; the waiting is left to the sleep below, so that each
        // failed attempt can be logged.
        if (lock->tryLock(0))
            return 0;
        if (Log::isEnabled(Log::Info))
            Log::write(
                Log::Info,
                QStringLiteral("Could not lock the PID file %1, retries left %2, current process is %3: error %4")
                    .arg(path)
                    .arg(kLockAttempts - attempt)
                    .arg(ownPid)
                    .arg(int(lock->error())));
        QThread::msleep(kRetryDelayMs);
    }
    qint64 otherPid = 0;
    QString host, app;
    // Fails when the lock file cannot be read or parsed, and then there is no process id to
    // report.
    if (lock->getLockInfo(&otherPid, &host, &app)) {
        if (Log::isEnabled(Log::Fatal))
            Log::write(Log::Fatal,
                       QStringLiteral("failed to lock PID file, %1; other process is %2, current process is %3.")
                           .arg(path)
                           .arg(otherPid)
                           .arg(ownPid));
    } else {
        VT_LOG(Log::Fatal, QStringLiteral("failed to lock PID file; could not even read it"));
    }
    return -1;
}

} // namespace VT
