#pragma once

#include "core/Clock.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

struct archive;

// Building blocks for upgrading an installed component from a downloaded
// archive: a lock file that keeps two upgraders apart, a per-version retry
// record with an exponential back-off, and a safe extraction of ZIP archives.
namespace VT {

// A lock file older than this is taken to be left behind by a dead upgrader.
constexpr qint64 kUpgradeLockTimeoutSecs = 300;

// Retry record of one upgrade target. Not persisted; the owner keeps it.
struct UpgradeRetryState
{
    qint32 attempts = 0;   // failed attempts for the version below
    QDateTime lastAttempt; // UTC; null after a reset
    QString version;       // target version the counters belong to

    void reset();
};

// Creates the lock file exclusively (O_EXCL), first removing one that is
// stale. False when another upgrader holds a fresh lock or creation fails.
// In QA mode it returns true at once and touches nothing.
bool acquireUpgradeLock(const QString &lockPath, bool qaMode = false, const Clock &clock = Clock::current());
void releaseUpgradeLock(const QString &lockPath);
// True when there is no lock file or it is older than kUpgradeLockTimeoutSecs.
bool isUpgradeLockStale(const QString &lockPath, const Clock &clock = Clock::current());

// Whether an attempt at version may start now: freeAttempts go at once,
// then each escalation waits baseDelaySecs doubled per escalation, capped at
// maxDelaySecs, until maxEscalations have been used up. A new version resets
// the record.
bool shouldAttemptUpgrade(UpgradeRetryState &state, const QString &version, qint32 freeAttempts, qint64 baseDelaySecs,
                          qint64 maxDelaySecs, quint32 maxEscalations, const Clock &clock = Clock::current());
void recordUpgradeResult(UpgradeRetryState &state, const QString &version, bool success,
                         const Clock &clock = Clock::current());
// After an indeterminate installer result: later decisions for version count
// from the given attempts and from now.
void deferUpgrade(UpgradeRetryState &state, const QString &version, qint32 attempts,
                  const Clock &clock = Clock::current());

// Extracts a ZIP archive into destination. Never writes outside it: entries
// with absolute names or names that leave it are refused, and no entry is
// written through a symbolic link (neither one on disk nor one the archive
// made). With skipMetadata, "__MACOSX" folders and ".DS_Store" files are
// skipped. On failure errorText is set and everything this call created is
// removed again (files it overwrote keep their new content).
bool extractZipArchive(const QString &archivePath, const QString &destination, bool skipMetadata, QString *errorText);

// The last error of a libarchive handle, or "unknown libarchive error".
QString libarchiveErrorText(struct archive *handle);

} // namespace VT
