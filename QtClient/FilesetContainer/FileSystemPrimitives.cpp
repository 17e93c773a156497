/*
 * Changes and probes paths on disk with POSIX calls, using VTFileMetadata and Qt to look at what
 * is there. The folder setters check the path first and then hand over to the path setters.
 * Results do not share one meaning: the mode and owner setters return true on failure, while
 * setFileModificationTime() and the move functions return true on success. Removal of empty
 * directories recurses through the tree and deletes stray Finder files on the way through
 * removeFileOrDirectory().
 */
#include "QtClient/FilesetContainer/FileSystemPrimitives.h"

#include "QtClient/FilesetContainer/FilesetStorePaths.h"
#include "core/Log.h"
#include "core/RenameOrCopyFile.h"
#include "core/TextHelpers.h"
#include "core/VTFileMetadata.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VT {

namespace {

constexpr quint32 kHighestSystemId = 99;
constexpr quint32 kFallbackOwner = 0;
constexpr quint32 kFallbackGroup = 80;
const QString kFinderMetadataFile = QStringLiteral(".DS_Store");

void logOwnerSet(const QString &path, quint32 uid, quint32 gid)
{
    VT_LOG(Log::Debug, QStringLiteral("set ownership: %2:%3 on %1").arg(path).arg(uid).arg(gid));
}

} // namespace

bool setFileModificationTime(const QString &path, quint32 modificationTime)
{
    // utimensat() takes the access time in slot 0 and the modification time in slot 1; with
    // UTIME_OMIT the kernel ignores the seconds of slot 0.
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(modificationTime);
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

bool setPathMode(const QString &path, quint32 mode)
{
    if (::fchmodat(AT_FDCWD, QFile::encodeName(path).constData(), mode_t(mode), AT_SYMLINK_NOFOLLOW) != 0) {
        // Saved at once, because building the log text may make calls that overwrite errno.
        const int error = errno;
        VT_LOG(Log::Debug, QStringLiteral("failed setting mode: %2: for on %1 (could be a symlink), %3")
                               .arg(path)
                               .arg(mode, 0, 8)
                               .arg(errnoText(error)));
        return true;
    }
    VT_LOG(Log::Debug, QStringLiteral("set mode: %2 on %1").arg(path).arg(mode, 0, 8));
    return false;
}

bool setPathOwner(const QString &path, quint32 uid, quint32 gid)
{
    const QByteArray native = QFile::encodeName(path);
    if (::lchown(native.constData(), uid_t(uid), gid_t(gid)) == 0) {
        logOwnerSet(path, uid, gid);
        return false;
    }
    VT_LOG(Log::Debug, QStringLiteral("Couldn't set ownership %1:%2 on %3, trying 0:80").arg(uid).arg(gid).arg(path));
    // Each id is judged by itself: 501:20 is retried as 0:20, and 501:501 as 0:80.
    const quint32 fallbackUid = uid <= kHighestSystemId ? uid : kFallbackOwner;
    const quint32 fallbackGid = gid <= kHighestSystemId ? gid : kFallbackGroup;
    if (::lchown(native.constData(), uid_t(fallbackUid), gid_t(fallbackGid)) == 0) {
        logOwnerSet(path, fallbackUid, fallbackGid);
        return false;
    }
    VT_LOG(Log::Fatal,
           QStringLiteral("failed setting ownership: %2:%3 on %1").arg(path).arg(fallbackUid).arg(fallbackGid));
    return true;
}

bool folderExists(const QString &path)
{
    VTFileMetadata metadata(path);
    metadata.refresh();
    return metadata.exists && metadata.isDirectory;
}

namespace {

bool isUsableFolder(const QString &path)
{
    VTFileMetadata metadata(path);
    metadata.refresh();
    if (!metadata.exists) {
        VT_LOG(Log::Fatal, QStringLiteral("Folder %1 doesn't exist").arg(path));
        return false;
    }
    if (!metadata.isDirectory) {
        VT_LOG(Log::Fatal, QStringLiteral("Folder %1 is not a folder").arg(path));
        return false;
    }
    return true;
}

} // namespace

bool setFolderMode(const QString &path, quint32 mode)
{
    return isUsableFolder(path) && setPathMode(path, mode);
}

bool setFolderOwner(const QString &path, quint32 uid, quint32 gid)
{
    return isUsableFolder(path) && setPathOwner(path, uid, gid);
}

// Works depth first, so /a/b/c with all three paths in the set goes from c upwards. When /a/b is
// not in the set, the recursion stops there and c stays too, which in turn keeps /a.
void removeEmptyDirectories(const QString &path, const QSet<QString> &deletable)
{
    VTFileMetadata metadata(path);
    metadata.refresh();
    // The set is compared by exact text. The recursion passes absoluteFilePath(), so entries for
    // subdirectories must be absolute and have no trailing slash.
    if (!metadata.isDirectory || metadata.isSymLink || !deletable.contains(path))
        return;

    const QDir dir(path);
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &file : files) {
        // Another file ends the attempt before the subdirectories are visited, so a folder with
        // content of its own keeps its whole subtree.
        if (file.fileName() != kFinderMetadataFile || file.isDir())
            return;
        removeFileOrDirectory(file.absoluteFilePath(), true, false);
    }

    const QFileInfoList subdirectories =
        dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &subdirectory : subdirectories) {
        if (!subdirectory.isSymLink())
            removeEmptyDirectories(subdirectory.absoluteFilePath(), deletable);
    }

    // rmdir alone: the parents are not ours to remove.
    const QByteArray native = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    // rmdir() refuses a directory that still has entries, which is the last guard for content. A
    // failure is logged only if there were no subdirectories, since one that was kept is an
    // expected reason.
    if (QFileInfo::exists(path) && ::rmdir(native.constData()) != 0 && subdirectories.isEmpty())
        VT_LOG(Log::Info, QStringLiteral("Failed to delete empty directory %1, perhaps it is in use.").arg(path));
}

bool removeFileOrDirectory(const QString &path, bool checkDeletable, bool unlockParents)
{
    return removeDirectoryRecursively(path, checkDeletable, true, unlockParents);
}

bool moveFileIntoPlace(const QString &source, const QString &target)
{
    // Other platforms unlock locked folders around the move; Linux has none.
    return moveToTargetPath(source, target);
}

bool isReadablePath(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    if (info.isDir()) {
        // The filter lets "." and ".." through, so an empty folder still has a first entry;
        // hasNext() is false when the folder cannot be listed.
        QDirIterator it(path, QDir::Dirs | QDir::Files | QDir::Drives);
        return it.hasNext();
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly);
}

} // namespace VT

bool moveToTargetPath(const QString &source, const QString &target)
{
    if (renameOrCopyFile(source, target))
        return true;
    VT_LOG(VT::Log::Fatal, QStringLiteral("moveToTargetPath() renaming '%1' to '%2', failed").arg(source, target));
    return false;
}
