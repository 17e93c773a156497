/*
 * Gathers file operations in which a failure is reported through the return value. Checksums run
 * through one chunked loop that feeds zlib, whether the source is a device or a path. Replacing a
 * file goes through a temporary file and a rename, while handing over ownership works on the path
 * itself. Recursive removal deletes depth first and relies on the final rmdir to tell whether
 * anything remained.
 */
#include "core/FileHelpers.h"

#include "core/Log.h"
#include "core/PlatformHooks.h"
#include "core/TextHelpers.h"
#include "core/VTFileMetadata.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QSaveFile>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

namespace VT {

namespace {

constexpr qint64 kCrcChunkBytes = 51200;
const QString kDeletedSuffix = QStringLiteral("_deleted");

} // namespace

void crc32Update(quint32 &crc, const char *data, qint64 length)
{
    uLong value = crc;
    const Bytef *bytes = reinterpret_cast<const Bytef *>(data);
    // zlib takes at most a uInt per call.
    while (length > 0) {
        // The cap of 1 GiB fits a 32-bit uInt: 2.5 GiB goes in as two full chunks and one of half
        // a GiB.
        const uInt chunk = uInt(std::min<qint64>(length, 1 << 30));
        value = crc32(value, bytes, chunk);
        bytes += chunk;
        length -= chunk;
    }
    crc = quint32(value);
}

void updateCrc32FromDevice(QIODevice &device, quint32 &crc, quint64 limit)
{
    std::vector<char> buffer(kCrcChunkBytes);
    while (!device.atEnd() && limit != 0) {
        // With a limit of 120000 and full reads, the requests are 51200, 51200 and 17600 bytes.
        // The comparison is made unsigned because the default limit does not fit a qint64.
        const qint64 wanted = qint64(std::min<quint64>(limit, quint64(kCrcChunkBytes)));
        const qint64 got = device.read(buffer.data(), wanted);
        // Zero bytes count as a failure too, which also keeps the loop from spinning on a device
        // that delivers nothing. The running value passed in is lost.
        if (got <= 0) {
            crc = 0;
            return;
        }
        crc32Update(crc, buffer.data(), got);
        limit -= quint64(got);
    }
}

quint32 deviceCrc32(QIODevice &device)
{
    quint32 crc = 0;
    updateCrc32FromDevice(device, crc);
    return crc;
}

quint32 fileCrc32(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return 0;
    return deviceCrc32(file);
}

QByteArray readFileContents(const QString &path, bool *exists)
{
    QFile file(path);
    // Recorded before the open, so the caller learns of a file that exists but cannot be read.
    if (exists)
        *exists = file.exists();
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

qint64 availableDiskSpace(const QString &path)
{
    return qint64(diskSpace(path).second);
}

bool removeFile(const QString &path)
{
    if (isFileLocked(path))
        unlockFile(path);
    return QFile::remove(path);
}

bool writeFileWithPermissions(const QString &path, const QByteArray &bytes, int mode)
{
    // Refused before the file is touched, so an empty array cannot blank an existing file.
    if (bytes.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set on the open descriptor before any byte is written: the daemon runs
    // with umask 0, and the content must never be reachable with wider rights.
    if (fchmod(file.handle(), mode_t(mode)) != 0) {
        // Discards the temporary file; the target keeps its old content.
        file.cancelWriting();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    // The rename happens here, so an error at this last step also returns false.
    return file.commit();
}

bool setOwnerAndMode(const QString &path, quint32 mode)
{
    // The lambda runs on the first call and its result is kept, so an account added later is not
    // noticed until the process restarts. Initialisation of a function-local static is thread-safe
    // in C++.
    static const std::optional<std::pair<uid_t, gid_t>> account = []() -> std::optional<std::pair<uid_t, gid_t>> {
        std::vector<char> buffer(4096);
        struct passwd entry
        { };
        struct passwd *found = nullptr;
        // ERANGE means the buffer was too small for the entry: it grows from 4096 to 8192 and so
        // on until the lookup fits or ends otherwise.
        while (getpwnam_r("apache", &entry, buffer.data(), buffer.size(), &found) == ERANGE)
            buffer.resize(buffer.size() * 2);
        if (!found || found->pw_uid == 0)
            return std::nullopt;
        return std::make_pair(found->pw_uid, found->pw_gid);
    }();
    if (!account)
        return true;
    const QByteArray native = QFile::encodeName(path);
    // Ownership goes first because changing the owner can clear set-user-ID and set-group-ID bits,
    // which the mode set afterwards would then restore.
    if (::lchown(native.constData(), account->first, account->second) != 0) {
        VT_LOG(Log::Fatal, QStringLiteral("failed setting ownership: %2:%3 on %1, %4")
                               .arg(path)
                               .arg(account->first)
                               .arg(account->second)
                               .arg(errnoText()));
        return false;
    }
    if (::fchmodat(AT_FDCWD, native.constData(), mode_t(mode), AT_SYMLINK_NOFOLLOW) != 0) {
        VT_LOG(Log::Fatal,
               QStringLiteral("failed setting mode: %2 on %1, %3").arg(path).arg(mode, 0, 8).arg(errnoText()));
        // The new owner stays in place when just the mode fails; nothing is rolled back.
        return false;
    }
    return true;
}

bool makePathOwned(const QString &path, bool setOwner)
{
    constexpr quint32 kOwnedFolderMode = 0770;
    if (!QDir().mkpath(path))
        return false;
    return !setOwner || setOwnerAndMode(path, kOwnedFolderMode);
}

bool removeDirectoryRecursively(const QString &path, bool checkDeletable, bool unlockLockedFiles, bool unlockParents)
{
    VTFileMetadata metadata(path);
    metadata.refresh();
    if (!metadata.exists || path.endsWith(kDeletedSuffix))
        return false;
    if (checkDeletable && !removalAllowed())
        return false;
    // No folder is locked on Linux: unlocking the parents has nothing to do.
    Q_UNUSED(unlockParents);
    // Files are never locked on Linux, so unlocking them first changes nothing.
    Q_UNUSED(unlockLockedFiles);
    // A symbolic link to a folder is removed as a link, so the folder it points to keeps its
    // content.
    if (!metadata.isDirectory || metadata.isSymLink)
        return removeFile(path);
    const QStringList entries =
        QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    // Results of the children are ignored on purpose: an entry that stays makes the rmdir below
    // fail, and its siblings are still removed.
    for (const QString &entry : entries)
        removeDirectoryRecursively(path + QLatin1Char('/') + entry, checkDeletable, unlockLockedFiles, unlockParents);
    return ::rmdir(QFile::encodeName(path).constData()) == 0;
}

} // namespace VT
