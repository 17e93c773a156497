/*
 * Decides when an upgrade may run, keeps two upgraders apart and unpacks the ZIP archive; these
 * three parts do not call one another, so the caller joins them. shouldAttemptUpgrade reads the
 * UpgradeRetryState that recordUpgradeResult and deferUpgrade write, and the caller passes the
 * same record to all three. The lock is nothing more than the existence of a file. Extraction
 * moves entries from a libarchive reader to a libarchive disk writer, checks names against the
 * destination on the way and notes new paths in CreatedPaths for the clean-up after a failure.
 */
#include "core/UpgradeControl.h"

#include "core/ArchiveHandles_p.h"
#include "core/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace VT {

namespace {

constexpr int kZipBlockSize = 10240; // bytes

QString tr(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

// The age of a lock file counts from its birth; file systems without birth
// times fall back to the last modification, which equals the birth of an
// empty lock file that nobody wrote to.
QDateTime lockBirthTime(const QFileInfo &info)
{
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.lastModified();
}

using detail::ArchiveReader;
using detail::ArchiveWriter;

enum class PathKind {
    Missing,
    Directory,
    SymbolicLink,
    Other
};

// Uses lstat, so a link to a folder is reported as SymbolicLink and not as Directory. Every lstat
// failure counts as Missing, not just an absent entry.
PathKind pathKind(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return PathKind::Missing;
    if (S_ISLNK(st.st_mode))
        return PathKind::SymbolicLink;
    return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::Other;
}

// What one extraction created, so that a failure can take it back. Paths are
// all inside the destination; folders are removed only when empty.
class CreatedPaths
{
public:
    void add(const QString &path) { m_paths.push_back(path); }

    void removeAll()
    {
        // Newest first, so that a folder's contents are gone before rmdir, which fails on a folder
        // that is not empty, reaches it.
        for (auto it = m_paths.rbegin(); it != m_paths.rend(); ++it) {
            const QByteArray native = QFile::encodeName(*it);
            if (pathKind(*it) == PathKind::Directory)
                ::rmdir(native.constData());
            else
                ::unlink(native.constData());
        }
        m_paths.clear();
    }

private:
    std::vector<QString> m_paths;
};

enum class DirResult {
    Ok,
    SymbolicLink,
    Failed
};

// Creates folder (below root, which exists) one component at a time without
// following symbolic links; a component that is a link stops the walk.
DirResult makeDirectories(const QString &root, const QString &folder, CreatedPaths &created)
{
    // With root "/opt/app" and folder "/opt/app/a/b" this leaves "/a/b", so "/opt/app/a" and then
    // "/opt/app/a/b" are examined. When folder equals root nothing is left and the result is Ok.
    const QString relative = folder.mid(root.size());
    QString path = root;
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        switch (pathKind(path)) {
        case PathKind::Directory:
            // Goes on to the next component without recording this one: a folder that was already
            // there must survive a failed extraction.
            continue;
        case PathKind::SymbolicLink:
            return DirResult::SymbolicLink;
        case PathKind::Other:
            return DirResult::Failed;
        case PathKind::Missing:
            if (::mkdir(QFile::encodeName(path).constData(), 0755) != 0)
                return DirResult::Failed;
            created.add(path);
            break;
        }
    }
    return DirResult::Ok;
}

QString entryName(struct archive_entry *entry)
{
    // The raw bytes are the fallback when libarchive cannot give the name as UTF-8. With no name
    // at all the result is empty, which extractZipArchive refuses because the target is then the
    // destination itself.
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    const char *raw = archive_entry_pathname(entry);
    return raw ? QFile::decodeName(raw) : QString();
}

// Both paths must be cleaned and prefix must end in a slash. Without the slash, "/opt/app-old/x"
// would pass as being inside "/opt/app".
bool isInside(const QString &target, const QString &prefix)
{
    return target.startsWith(prefix);
}

} // namespace

// Clearing the version makes shouldAttemptUpgrade treat the next non-empty version as new, even if
// it is the same one again.
void UpgradeRetryState::reset()
{
    attempts = 0;
    lastAttempt = QDateTime();
    version.clear();
}

bool isUpgradeLockStale(const QString &lockPath, const Clock &clock)
{
    const QFileInfo info(lockPath);
    if (!info.exists())
        return true;
    const qint64 ageSecs = lockBirthTime(info).secsTo(clock.nowUtc());
    // An age of exactly 300 seconds is still fresh and 301 is stale. A birth time ahead of the
    // clock gives a negative age and also counts as fresh.
    if (ageSecs <= kUpgradeLockTimeoutSecs)
        return false;
    VT_LOG(Log::Info, QStringLiteral("Upgrade lock is stale (age: %1 minutes, timeout: %2 minutes)")
                          .arg(ageSecs / 60)
                          .arg(kUpgradeLockTimeoutSecs / 60));
    return true;
}

bool acquireUpgradeLock(const QString &lockPath, bool qaMode, const Clock &clock)
{
    if (qaMode)
        return true;
    if (QFileInfo::exists(lockPath)) {
        if (!isUpgradeLockStale(lockPath, clock)) {
            VT_LOG(Log::Info, QStringLiteral("Upgrade lock is held by another process, skipping upgrade"));
            return false;
        }
        VT_LOG(Log::Info, QStringLiteral("Removing stale upgrade lock"));
        QFile::remove(lockPath);
    }
    // Exclusive creation: of two upgraders that get here at once, one wins.
    QFile lock(lockPath);
    if (!lock.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // A file found now means that another upgrader created it in the meantime. No file means
        // that creation itself failed, for instance because the folder is missing.
        if (QFileInfo::exists(lockPath)) {
            VT_LOG(Log::Info, QStringLiteral("Upgrade lock is held by another process, skipping upgrade"));
        } else {
            VT_LOG(Log::Fatal, QStringLiteral("Failed to create upgrade lock file: %1").arg(lock.errorString()));
        }
        return false;
    }
    // The file stays behind as the lock; no open handle is needed. Nothing here renews it, so the
    // holder has to finish within kUpgradeLockTimeoutSecs.
    lock.close();
    VT_LOG(Log::Info, QStringLiteral("Successfully acquired upgrade lock"));
    return true;
}

// Removes whatever file has this path without checking who made it, so call it only after an
// acquireUpgradeLock that created the file.
void releaseUpgradeLock(const QString &lockPath)
{
    if (QFile::remove(lockPath))
        VT_LOG(Log::Info, QStringLiteral("Released upgrade lock"));
    else
        VT_LOG(Log::Debug, QStringLiteral("Upgrade lock file already removed"));
}

bool shouldAttemptUpgrade(UpgradeRetryState &state, const QString &version, qint32 freeAttempts, qint64 baseDelaySecs,
                          qint64 maxDelaySecs, quint32 maxEscalations, const Clock &clock)
{
    // A changed target may start at once, even when freeAttempts is 0.
    if (state.version != version) {
        state.attempts = 0;
        state.version = version;
        VT_LOG(Log::Debug, QStringLiteral("New version detected (%1), resetting retry counter").arg(version));
        return true;
    }
    if (state.attempts < freeAttempts)
        return true;
    // With freeAttempts 3 and maxEscalations 5, attempts 0 to 2 pass at once, 3 to 7 give
    // escalations 0 to 4, and 8 is refused until the version or the record changes.
    const qint64 escalation = qint64(state.attempts) - freeAttempts;
    if (escalation >= qint64(maxEscalations)) {
        VT_LOG(Log::Info, QStringLiteral("Upgrade retry limit reached for version %1 after %2 attempts; waiting "
                                         "for an explicit reschedule or target change")
                              .arg(version)
                              .arg(state.attempts));
        return false;
    }
    qint64 delay = baseDelaySecs;
    // With a base of 60 and a maximum of 600, escalations 0 to 4 wait 60, 120, 240, 480 and 600
    // seconds; the last is 960 before the cap. Stopping at the maximum also keeps a large
    // escalation from doubling the delay without end.
    for (qint64 i = 0; i < escalation && delay < maxDelaySecs; ++i)
        delay *= 2;
    delay = std::min(delay, maxDelaySecs);
    const qint64 elapsed = state.lastAttempt.isNull() ? 0 : state.lastAttempt.secsTo(clock.nowUtc());
    if (elapsed < delay) {
        VT_LOG(Log::Info, QStringLiteral("Upgrade backoff in effect for version %1 (attempt %2, escalation %3): "
                                         "%4s remaining of %5s")
                              .arg(version)
                              .arg(state.attempts)
                              .arg(escalation)
                              .arg(delay - elapsed)
                              .arg(delay));
        return false;
    }
    return true;
}

void recordUpgradeResult(UpgradeRetryState &state, const QString &version, bool success, const Clock &clock)
{
    if (success) {
        state.reset();
        VT_LOG(Log::Debug, QStringLiteral("Upgrade successful, retry state reset"));
        return;
    }
    // The count goes on whatever version the record held, so shouldAttemptUpgrade must have seen
    // this version first; it is what zeroes the counter on a change.
    ++state.attempts;
    state.lastAttempt = clock.nowUtc();
    state.version = version;
    VT_LOG(Log::Debug,
           QStringLiteral("Upgrade attempt failed for version %1 (attempt %2)").arg(version).arg(state.attempts));
}

void deferUpgrade(UpgradeRetryState &state, const QString &version, qint32 attempts, const Clock &clock)
{
    // Replaces the count instead of adding to it. Passing freeAttempts makes the next try wait the
    // base delay from now; passing freeAttempts plus maxEscalations blocks this version
    // altogether.
    state.attempts = attempts;
    state.lastAttempt = clock.nowUtc();
    state.version = version;
    VT_LOG(Log::Info, QStringLiteral("Deferring further upgrade attempts for version %1 after an indeterminate "
                                     "installer result")
                          .arg(version));
}

QString libarchiveErrorText(struct archive *handle)
{
    const char *text = handle ? archive_error_string(handle) : nullptr;
    return text ? QString::fromLocal8Bit(text) : tr("unknown libarchive error");
}

bool extractZipArchive(const QString &archivePath, const QString &destination, bool skipMetadata, QString *errorText)
{
    CreatedPaths created;
    // Returns false so that each error path can be a single return statement. The message is built
    // before the call, so it holds libarchive's error text before the clean-up starts.
    const auto fail = [&](const QString &text) {
        created.removeAll();
        if (errorText)
            *errorText = text;
        return false;
    };

    ArchiveReader reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), kZipBlockSize)
        != ARCHIVE_OK)
        return fail(libarchiveErrorText(reader.get()));

    ArchiveWriter writer(archive_write_disk_new());
    // The flag that forbids absolute paths is left out because the entries are given absolute
    // names below; it would refuse them all.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_ACL
                                                     | ARCHIVE_EXTRACT_FFLAGS | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                     | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    archive_write_disk_set_standard_lookup(writer.get());

    const QString cleanDestination = QDir::cleanPath(destination);
    const QString prefix =
        cleanDestination.endsWith(QLatin1Char('/')) ? cleanDestination : cleanDestination + QLatin1Char('/');
    if (pathKind(cleanDestination) == PathKind::Missing) {
        if (!QDir().mkpath(cleanDestination))
            return fail(tr("Failed to create directory %1").arg(cleanDestination));
        // Recorded before anything inside it, and therefore removed last.
        created.add(cleanDestination);
    }
    // The writer refuses paths that pass through symbolic links, so it needs a root with the links
    // already resolved. A destination that is a dangling link is not Missing above, gets an empty
    // canonical path here and fails.
    const QString writeRoot = QFileInfo(cleanDestination).canonicalFilePath();
    if (writeRoot.isEmpty() || pathKind(writeRoot) != PathKind::Directory)
        return fail(tr("Failed to create directory %1").arg(cleanDestination));

    for (;;) {
        struct archive_entry *entry = nullptr;
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        // Stricter than the checks further down: even a warning on a header ends the extraction.
        if (r != ARCHIVE_OK)
            return fail(tr("Failed to read %1: %2").arg(archivePath, libarchiveErrorText(reader.get())));

        const QString name = entryName(entry);
        const QString target = QDir::cleanPath(cleanDestination + QLatin1Char('/') + name);
        // For "/opt/app", the name "../x" cleans to "/opt/x" and is refused, while "a/../b"
        // becomes "/opt/app/b" and passes. An absolute "/etc/x" would clean to "/opt/app/etc/x",
        // inside the destination, hence the separate test for a leading slash.
        if (name.startsWith(QLatin1Char('/')) || !isInside(target, prefix))
            return fail(tr("Refusing to extract %1 outside of %2").arg(name, cleanDestination));

        if (skipMetadata
            && (target.contains(QLatin1String("/__MACOSX")) || target.contains(QLatin1String(".DS_Store")))) {
            archive_read_data_skip(reader.get());
            continue;
        }

        // Written below the destination's canonical path: links in the
        // caller's own destination path are the caller's business, links
        // below it are refused.
        const QString writeTarget = writeRoot + target.mid(cleanDestination.size());
        const QString parent = QFileInfo(writeTarget).path();
        // An archive may list a file without listing its folders, so the parents are made here for
        // each entry.
        switch (makeDirectories(writeRoot, parent, created)) {
        case DirResult::Ok:
            break;
        case DirResult::SymbolicLink:
            return fail(tr("Failed to extract file %1: %2").arg(target, tr("the path passes through a symbolic link")));
        case DirResult::Failed:
            return fail(tr("Failed to create directory %1").arg(QFileInfo(target).path()));
        }

        // A hard link may only point at something inside the destination.
        if (const char *link = archive_entry_hardlink(entry)) {
            const QString linkName = QFile::decodeName(link);
            const QString linkTarget = QDir::cleanPath(cleanDestination + QLatin1Char('/') + linkName);
            if (linkName.startsWith(QLatin1Char('/')) || !isInside(linkTarget, prefix))
                return fail(tr("Refusing to extract %1 outside of %2").arg(linkName, cleanDestination));
            const QString writeLink = writeRoot + linkTarget.mid(cleanDestination.size());
            // The link name in the archive is relative to the archive's root. Left as it is, it
            // would be resolved against the process's working directory.
            archive_entry_copy_hardlink(entry, QFile::encodeName(writeLink).constData());
        }

        // Noted before the write, so that a half-written file is removed too. A file that already
        // existed is not noted and is never deleted by the clean-up.
        if (pathKind(writeTarget) == PathKind::Missing)
            created.add(writeTarget);
        archive_entry_copy_pathname(entry, QFile::encodeName(writeTarget).constData());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            return fail(tr("Failed to extract file %1: %2").arg(target, libarchiveErrorText(writer.get())));

        for (;;) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            // The block belongs to the reader and is valid only until the next read, so it is
            // written out at once. The offset is passed on because blocks need not be contiguous
            // in a sparse file.
            const int rd = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (rd == ARCHIVE_EOF)
                break;
            if (rd < ARCHIVE_WARN)
                return fail(tr("Failed to write file data for %1: %2").arg(target, libarchiveErrorText(reader.get())));
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                return fail(tr("Failed to write file data for %1: %2").arg(target, libarchiveErrorText(writer.get())));
        }
        // Completes the entry, including metadata that can only be set after the data, so an error
        // here counts as a failed extraction.
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return fail(tr("Failed to extract file %1: %2").arg(target, libarchiveErrorText(writer.get())));
    }
    return true;
}

} // namespace VT
