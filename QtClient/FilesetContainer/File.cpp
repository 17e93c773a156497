/*
 * Compares a file on disk with its stored record and creates the links that belong to it. The
 * checks decide whether an existing file may stay, either because its verification flags protect
 * it or because its size and checksum agree with the record. They report their finding and leave
 * the file itself alone. activeFileMatchesExactly remembers a match in m_recentSuccess, so that a
 * later call can do without the checksum. replaceSymlink puts a symbolic link at the target path,
 * while makeLink gives the target file a second name at its legacy fork path.
 */
#include "QtClient/FilesetContainer/File.h"

#include "QtClient/FilesetContainer/ContainerRecords.h"
#include "QtClient/FilesetContainer/FilesetStorePaths.h"
#include "QtClient/FilesetContainer/Folder.h"
#include "core/FileHelpers.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/ProcessFlags.h"
#include "core/TextHelpers.h"
#include "core/VTFileMetadata.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace VT {

namespace {

// Only selects the wording of the log message in ownershipAndModeMatch: an owner or group of 100
// or more gets the longer text.
constexpr quint32 kHighestSystemId = 99;

// Gives an empty string when the path is missing, is no symbolic link or cannot be read. The
// error_code overload reports these cases without throwing, so callers can simply compare the
// text.
QString readLinkText(const QByteArray &path)
{
    std::error_code error;
    const std::filesystem::path target =
        std::filesystem::read_symlink(std::filesystem::path(path.toStdString()), error);
    return error ? QString() : QFile::decodeName(QByteArray::fromStdString(target.string()));
}

} // namespace

// A folder ID below the root folder's is raised to it, so the file always has a folder at or above
// that number.
File::File(const FileRecordFixed &record, quint32 revisionId, QString name, QByteArray securityDescriptor)
    : FileSystemObject(record.verificationFlags)
    , m_revisionId(revisionId)
    , m_fileId(record.fileId)
    , m_folderId(qMax(record.folderId, Folder::kRootFolderId))
    , m_creationDate(record.creationDate)
    , m_modificationDate(record.modificationDate)
    , m_fileType(record.fileType)
    , m_creator(record.creator)
    , m_dataForkSize(record.dataForkSize)
    , m_resourceForkSize(record.resourceForkSize)
    , m_dataForkCrc(record.dataForkCrc)
    , m_resourceForkCrc(record.resourceForkCrc)
    , m_ownerId(record.ownerId)
    , m_groupId(record.groupId)
    , m_mode(record.mode)
    , m_fourthOwnershipWord(record.fourthOwnershipWord)
    , m_attributes(record.attributes)
    , m_name(std::move(name))
    , m_securityDescriptor(std::move(securityDescriptor))
{ }

// Equal times count as newer. With a record created at 1000, files dated 1000 or 1001 are kept and
// one dated 999 is not. Without the matching verification flag the answer is always false.
bool File::existingFileIsNewer(quint32 changeTime) const
{
    return skipsOverwritingNewerFiles() && changeTime >= m_creationDate;
}

// Files with neither flag are answered without looking at the disk. Otherwise existing is
// refreshed here, so the caller can go on using its values after a call that got that far. A
// missing file never has to be kept.
bool File::mustKeepExistingFile(VTFileMetadata &existing) const
{
    if (!isNeverOverwrite() && !skipsOverwritingNewerFiles())
        return false;
    existing.refresh();
    if (!existing.exists)
        return false;
    if (isNeverOverwrite())
        return true;
    return existingFileIsNewer(existing.creationTime);
}

// Only reports and logs a mismatch; the correction the messages speak of is left to the caller.
// Paths and files exempt from the check count as matching. Owner and mode are both examined, so
// one call can log two differences.
bool File::ownershipAndModeMatch(const QString &path, bool ignoreOwner) const
{
    if (Paths::isClientOwnedPath(path) || isVerificationSkipped() || isDownloadIfMissing() || isSymbolicLink()
        || imagingMode())
        return true;
    VTFileMetadata actual(path);
    actual.refresh();
    bool matches = true;
    if (!ignoreOwner && (actual.ownerId != m_ownerId || actual.groupId != m_groupId)) {
        matches = false;
        if (actual.ownerId > kHighestSystemId || actual.groupId > kHighestSystemId)
            VT_LOG(Log::Info, QStringLiteral("Owner and group don't match db on %1, attempting to set them to %2:%3.  "
                                             "If this message persists, consider setting the ownership on this "
                                             "file to root:admin")
                                  .arg(path)
                                  .arg(m_ownerId)
                                  .arg(m_groupId));
        else
            VT_LOG(Log::Info, QStringLiteral("Owner and group set incorrectly on %1, setting them to %2:%3")
                                  .arg(path)
                                  .arg(m_ownerId)
                                  .arg(m_groupId));
    }
    // Only the access bits are compared, so other bits in the mode, such as the file type, cannot
    // cause a mismatch.
    if ((actual.mode & kAccessBitsMask) != (m_mode & kAccessBitsMask)) {
        // The mode is printed in base 8, so a stored value of 420 appears as 644.
        VT_LOG(Log::Info,
               QStringLiteral("access set incorrectly on %1, setting mode to %2").arg(path).arg(m_mode, 0, 8));
        matches = false;
    }
    return matches;
}

// The tests run from cheap to costly: flags, dates, size and type, and only then the checksum,
// which needs the file's contents. A symbolic link never matches here; replaceSymlink compares its
// target instead.
bool File::activeFileMatchesExactly(const QString &path)
{
    if (isSymbolicLink())
        return false;
    VTFileMetadata existing(path);
    existing.refresh();
    if (existing.exists) {
        // The mere existence of the file is enough here; its size and contents are not compared.
        if (isNeverOverwrite()) {
            VT_LOG(Log::Debug, QStringLiteral("File::activeFileMatchesExactly( ID %1 ) target: %2 (verification set "
                                              "to kNeverOverwrite)")
                                   .arg(m_fileId)
                                   .arg(path));
            return true;
        }
        if (existingFileIsNewer(existing.creationTime)) {
            VT_LOG(Log::Debug, QStringLiteral("File::activeFileMatchesExactly( ID %1 ) target: %2 (skipping "
                                              "overwriting newer files. Existing creation: %3, vt creation: %4)")
                                   .arg(m_fileId)
                                   .arg(path)
                                   .arg(existing.creationTime)
                                   .arg(m_creationDate));
            return true;
        }
        // A folder is never the file, even for a record of size 0.
        if (existing.size == m_dataForkSize && !existing.isSymLink && !existing.isDirectory
            && existing.resourceSize == 0 && !existing.isPackage) {
            // An earlier call has already confirmed the contents, so the checksum is not computed
            // again. Size and type were still checked anew just above.
            if (m_recentSuccess) {
                VT_LOG(Log::Debug,
                       QStringLiteral("File::activeFileMatchesExactly( ID %1 ) target: %2 found recent success")
                           .arg(m_fileId)
                           .arg(path));
                return true;
            }
            // An empty file has no contents to compare, so the equal size of 0 settles it.
            if (m_dataForkSize == 0) {
                m_recentSuccess = true;
                return true;
            }
            const bool same = fileCrc32(path) == m_dataForkCrc;
            VT_LOG(Log::Debug,
                   QStringLiteral("File::activeFileMatchesExactly data fork ( ID %1 ) target: %2 result: %3")
                       .arg(m_fileId)
                       .arg(path, same ? QStringLiteral("true") : QStringLiteral("false")));
            if (same) {
                m_recentSuccess = true;
                return true;
            }
        }
    }
    VT_LOG(Log::Debug,
           QStringLiteral("File::activeFileMatchesExactly( ID %1 ) target: %2 result: 0").arg(m_fileId).arg(path));
    // Forgetting the earlier match makes the next call compute the checksum again once the size
    // agrees, for instance after the file has been replaced.
    m_recentSuccess = false;
    return false;
}

// Leaves a correct link untouched and otherwise tries to create it before removing anything, so a
// free path needs no deletion. The caller gets no result: a failure shows only in the log.
void File::replaceSymlink(const QString &target) const
{
    const QByteArray link = QFile::encodeName(m_targetPath);
    const QByteArray linkTarget = QFile::encodeName(target);
    if (readLinkText(link) == target) {
        VT_LOG(Log::Debug,
               QStringLiteral("Skipped link %1 with target %2 because it already exists an has the correct target")
                   .arg(m_targetPath, target));
        return;
    }
    if (::symlink(linkTarget.constData(), link.constData()) == 0)
        return;
    // The link may have appeared between the first check and the attempt, in which case there is
    // nothing left to replace.
    if (readLinkText(link) == target)
        return;
    // If unlink fails, as it can for a folder, the old object is moved aside instead: "/a/b"
    // becomes "/a/b_vt_deleted". Either way the path is free for the second attempt.
    if (::unlink(link.constData()) == 0
        || std::rename(link.constData(), (link + QByteArrayLiteral("_vt_deleted")).constData()) == 0) {
        VT_LOG(Log::Debug,
               QStringLiteral("Deleted path %1 to make room for new link in the same location").arg(m_targetPath));
    } else {
        // errno is saved first because the calls that build the message could change it. It
        // belongs to the rename, the last call that failed.
        const int error = errno;
        VT_LOG(Log::Info, QStringLiteral("Failed to delete or rename old link at path %1 to make room for the new "
                                         "link, err:%2 %3")
                              .arg(m_targetPath)
                              .arg(error)
                              .arg(errnoText(error)));
    }
    if (::symlink(linkTarget.constData(), link.constData()) != 0)
        VT_LOG(Log::Info,
               QStringLiteral("Could not create symbolic link %1 (a file exists already)").arg(m_targetPath));
}

// Gives the target file a second name at its legacy fork path. With a hard link both names share
// the same data; the fallback is a separate copy, which later changes to the target do not reach.
bool File::makeLink() const
{
    const QString link = legacyForkFilePath(m_fileId, 'D');
    const QByteArray linkPath = QFile::encodeName(link);
    VTFileMetadata existing(link);
    existing.refresh();
    // Neither link() nor QFile::copy replaces an existing file, so an old one has to be removed
    // before either can succeed.
    if (existing.exists && ::unlink(linkPath.constData()) != 0) {
        VT_LOG(Log::Warn, QStringLiteral("make link: file already exists but can't be removed!"));
        return false;
    }
    // A hard link cannot cross volumes, which is one case where the copy below takes over.
    if (::link(QFile::encodeName(m_targetPath).constData(), linkPath.constData()) == 0)
        return true;
    VT_LOG(Log::Trace, QStringLiteral("failure in link(). Copying %1 to %2").arg(m_targetPath, link));
    if (QFile::copy(m_targetPath, link))
        return true;
    VT_LOG(Log::Fatal, QStringLiteral("failed to create hard link from: %1 to %2").arg(m_targetPath, link));
    return false;
}

} // namespace VT
