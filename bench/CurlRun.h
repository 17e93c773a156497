#pragma once

#include "bench/ProcFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace vtbench {

// Runs curl to fetch url into path, trusting the CA at caPath: the seconds it
// took, or a negative value (with *error) when curl failed or the file does
// not have expectedSize bytes. *peakKb gets curl's peak resident memory,
// read while it runs (its own accounting would include this process's memory
// from before the exec).
inline double runCurl(const QUrl &url, const QString &caPath, const QString &path, qint64 expectedSize, qint64 *peakKb,
                      QString *error)
{
    constexpr int kPollMs = 2;
    const QByteArray ca = QFile::encodeName(caPath);
    const QByteArray out = QFile::encodeName(path);
    const QByteArray target = url.toEncoded();
    const char *argv[] = {"curl", "-sS",           "--fail",           "--cacert", ca.constData(),
                          "-o",   out.constData(), target.constData(), nullptr};
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
        *error = QStringLiteral("cannot run curl");
        return -1;
    }
    const QString statusPath = QStringLiteral("/proc/%1/status").arg(pid);
    int status = 0;
    *peakKb = 0;
    for (;;) {
        *peakKb = std::max(*peakKb, procValueKb(statusPath, "VmHWM"));
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        QThread::msleep(kPollMs);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || QFileInfo(path).size() != expectedSize) {
        *error = QStringLiteral("curl failed");
        return -1;
    }
    return seconds;
}

} // namespace vtbench
