#pragma once

#include <QString>

namespace VT {

// Takes the process-wide PID lock on the file. The first call creates the
// lock object for its path; later calls reuse it whatever path they pass.
// A lock left by a process that no longer runs is taken over. When another
// process holds it, tries 20 times one second apart (blocking the caller for
// about 20 s, logging each failure) before giving up. The lock is released and
// the file removed when the process exits.
// Returns 0 when this process holds the lock, -1 otherwise. Main thread only.
int lockPidFile(const QString &path);

} // namespace VT
