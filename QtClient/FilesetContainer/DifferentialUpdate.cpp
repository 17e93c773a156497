// The update of an installed revision to a newer version: records of the two
// versions matched by ID, only the differences carried out on disk.

#include "QtClient/FilesetContainer/AllUsers.h"
#include "QtClient/FilesetContainer/ContainerCatalog.h"
#include "QtClient/FilesetContainer/Executables.h"
#include "QtClient/FilesetContainer/FileSystemPrimitives.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "core/FileHelpers.h"
#include "core/FilesetPropertyKeys.h"
#include "core/Log.h"
#include "core/PlatformHooks.h"
#include "core/SecurityDescriptor.h"
#include "core/StatusDisplay.h"
#include "core/VTFileMetadata.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace VT {

namespace {

// Obsolete folders with a smaller ID stay on disk: 199 is kept, 200 may go.
constexpr quint32 kFirstDeletableFolderId = 200;
// A file whose new record has this bit counts as an attribute change on each update, even when
// both versions carry equal attributes.
constexpr quint32 kLockedBit = 1u << 24;
const QString kPlaceholderName = QStringLiteral(".vtplaceholder");
const QString kDeleteListActiveKey = QStringLiteral("deleteListActive");
const QString kDeleteAtVerifyKey = QStringLiteral("deleteAtVerify");
const QString kDeleteListKey = QStringLiteral("deleteList");

// Tallies one pass for the log. An entry can count more than once: a file that is both moved and
// renamed adds 2 to the total. A total of 0 suppresses the summary line.
struct PassCounts
{
    quint32 moved = 0;
    quint32 renamed = 0;
    quint32 added = 0;
    quint32 attributes = 0;
    quint32 acls = 0;
    quint32 total() const { return moved + renamed + added + attributes + acls; }
    QString text(const QString &what) const
    {
        return QStringLiteral("%1 modifications: %2 (moved: %3, renamed: %4, added %5, attributes: %6, acls: %7)")
            .arg(what)
            .arg(total())
            .arg(moved)
            .arg(renamed)
            .arg(added)
            .arg(attributes)
            .arg(acls);
    }
};

void applySecurityDescriptorTo(const QString &path, const QByteArray &block)
{
    VTFileMetadata metadata(path);
    metadata.setSecurityDescriptor(readSecurityRecord(block));
}

// Takes folder and name separately so that a file can be addressed where it is at the moment, for
// example under its old name in its new folder, which neither version's own target path describes.
QString pathInFolder(const Folder &folder, const QString &name)
{
    return QFileInfo(folder.targetPath() + QLatin1Char('/') + name).absoluteFilePath();
}

// One all-users end is enough to send the move through the user copies; only when both ends are
// ordinary paths is the single file or folder moved directly.
bool moveEntry(const QString &source, const QString &destination)
{
    AllUsers &allUsers = AllUsers::instance();
    if (allUsers.isAllUsersPath(source) || allUsers.isAllUsersPath(destination))
        return allUsers.moveUserCopies(source, destination);
    return moveFileIntoPlace(source, destination);
}

} // namespace

bool Folder::existsOnDisk() const
{
    return folderExists(m_targetPath);
}

// The path is a parameter because an earlier folder move may have taken the file away from its own
// target path. Returns 0 when the file was removed and -1 when it was not. If the lock cannot be
// lifted, nothing is deleted, neither the user copies nor the file.
int File::deleteActiveFile(const QString &path)
{
    if (isFileLocked(path) && !unlockFile(path)) {
        VT_LOG(Log::Info, QStringLiteral("file %1 was locked, and the vtcld failed to unlock it before attempting to "
                                         "delete it")
                              .arg(path));
        return -1;
    }
    VT_LOG(Log::Debug, QStringLiteral("Deleting active file %1 %2").arg(m_fileId).arg(path));
    AllUsers &allUsers = AllUsers::instance();
    // The user copies go in addition to the file at the path itself; the return value tells only
    // about the latter.
    if (allUsers.isAllUsersPath(path))
        allUsers.deleteUserCopies(path, false);
    return removeFile(path) ? 0 : -1;
}

bool File::keepsExistingTarget() const
{
    VTFileMetadata existing(m_targetPath);
    return mustKeepExistingFile(existing);
}

// The answer comes from this container's own properties, so the old and the new version can differ
// about the same ID. The update relies on that to find files that have become executable.
bool FilesetContainer::isExecutableFile(quint32 fileId)
{
    return legacyExecutables(properties()).contains(fileId);
}

// The file keeps its old name on the way, since a new name is given in a separate step afterwards.
// A failure is only logged and the update goes on.
void FilesetContainer::moveFileToFolder(const File &oldFile, const Folder &fromFolder, const Folder &toFolder)
{
    const QString source = pathInFolder(fromFolder, oldFile.name());
    const QString destination = pathInFolder(toFolder, oldFile.name());
    if (moveEntry(source, destination))
        VT_LOG(Log::Debug, QStringLiteral("Moved file %1 ID: %2 to new location %3")
                               .arg(source)
                               .arg(oldFile.fileId())
                               .arg(destination));
    else
        VT_LOG(Log::Info, QStringLiteral("Error moving file %1 ID: %2 to new location %3")
                              .arg(source)
                              .arg(oldFile.fileId())
                              .arg(destination));
}

// Both paths lie in the one folder given, so the file must already have been moved there when its
// folder changed as well. A failure is only logged.
void FilesetContainer::renameFile(const File &oldFile, const File &newFile, const Folder &folder)
{
    const QString source = pathInFolder(folder, oldFile.name());
    const QString destination = pathInFolder(folder, newFile.name());
    if (moveEntry(source, destination))
        VT_LOG(Log::Debug,
               QStringLiteral("Renamed file %1 ID: %2 to file %3").arg(source).arg(oldFile.fileId()).arg(destination));
    else
        VT_LOG(Log::Info, QStringLiteral("Error renaming file %1 ID: %2 to file %3")
                              .arg(source)
                              .arg(oldFile.fileId())
                              .arg(destination));
}

// Makes sure the new directory exists and then moves into it the files that the old version lists
// directly in this folder. Subfolders are not followed here, because each has a record of its own
// and gets its turn in the caller's loop. Returns false, with no file moved, when something other
// than a directory is at the new path or the directory cannot be made.
bool FilesetContainer::moveFolder(const Folder &newFolder, const Folder &oldFolder,
                                  const FilesetContainer &oldContainer)
{
    const QString &path = newFolder.targetPath();
    const QString parent = QFileInfo(path).absolutePath();
    VTFileMetadata existing(path);
    existing.refresh();
    if (existing.exists && !existing.isDirectory) {
        VT_LOG(Log::Info, QStringLiteral("Error creating moved folder ID: %1 at new location. A file already exists at "
                                         "this location (%2)")
                              .arg(newFolder.folderId())
                              .arg(parent));
        return false;
    }
    // A directory that is already there is accepted, for instance when the caller has just moved
    // the old one into place.
    if (!existing.exists && !QDir(rootPath()).mkpath(path)) {
        VT_LOG(Log::Info, QStringLiteral("Error creating moved folder ID: %1 at new location: %2")
                              .arg(newFolder.folderId())
                              .arg(parent));
        return false;
    }
    VT_LOG(Log::Debug, QStringLiteral("Moved folder %1 ID: %2 to new location %3")
                           .arg(oldFolder.targetPath())
                           .arg(newFolder.folderId())
                           .arg(parent));
    for (const FilePtr &file : oldContainer.files())
        if (file->folderId() == oldFolder.folderId())
            moveFileToFolder(*file, oldFolder, newFolder);
    return true;
}

// Brings a version that is not in effect up to date: only files with IDs unknown to the old
// version are fetched and activated, and the passive files whose IDs are gone are deleted. The
// fetch comes first, so when it fails its status is returned while the old files are still there.
int FilesetContainer::updateInactiveFileset(const FilesetContainerPtr &old)
{
    FileTable added;
    for (const FilePtr &file : std::as_const(m_files))
        if (!old->files().contains(file->fileId()))
            added.insert(file->fileId(), file);
    if (!added.isEmpty()) {
        const qint32 fetched = fetchFiles(added);
        if (fetched != 0)
            return fetched;
        for (const FilePtr &file : std::as_const(added))
            file->activate(*this);
    }
    for (const FilePtr &file : old->files())
        if (!m_files.contains(file->fileId()))
            file->deletePassiveFile();
    m_active = false;
    return 0;
}

// Runs a series of passes whose order matters. New files are downloaded first, so a failed fetch
// returns before the folder and file passes have touched the disk. Folders follow, because files
// are moved into them. Obsolete files are deleted next, then the remaining files are adjusted, and
// only then are old folders removed, since their files have left by that time. Executables run
// last, when the new version is in place. Returns 0 or the status of the step that stopped it.
int FilesetContainer::updateFromOldFileset(const FilesetContainerPtr &old)
{
    // Each comparison below needs the old version's records, so they are loaded on demand and a
    // failure to load them ends the update.
    if (!old->isLoaded()) {
        const int result = old->processFilesetContainer();
        if (result != 0)
            return result;
    }
    ContainerCatalog *catalog = catalogServices();
    // An old version with the skipped status takes the full update below even though it is not
    // active.
    if (!old->isActive() && old->status() != kStatusSkipped) {
        const int result = updateInactiveFileset(old);
        if (result != 0)
            return result;
        // The new version takes over the status of the old one, so an update alone does not put an
        // inactive fileset into effect.
        setStatus(old->status());
        if (catalog)
            catalog->sendFilesetStatus(old->status(), m_revisionId, m_version, 0, m_associationId);
        VT_LOG(Log::Info, QStringLiteral("%1, version %2 updated (it is in status: %3)")
                              .arg(displayName(true))
                              .arg(m_version)
                              .arg(old->status()));
        return 0;
    }

    VT_LOG(Log::Info, QStringLiteral("Update Container %1 from version %2 to version %3")
                          .arg(displayName(true))
                          .arg(old->version())
                          .arg(m_version));
    m_active = true;
    // When this gives a value, the fileset has been dealt with there and the value is the result
    // of the whole update; the passes below are for the other filesets.
    if (const std::optional<int> handled = putProfileOrDeviceManagedIntoEffect(true))
        return *handled;
    // The folder passes compare and use target paths, so these must be built before the first of
    // them.
    buildPathsForAllFolders();

    VT_LOG(Log::Info, QStringLiteral("Download all new files:"));
    FileTable added;
    // The ID alone decides: a file whose ID exists in both versions is not downloaded again,
    // whatever else in its record differs.
    for (const FilePtr &file : std::as_const(m_files))
        if (!old->files().contains(file->fileId()))
            added.insert(file->fileId(), file);
    // The fetch is asked also for no files, as the connection expects.
    const qint32 fetched = (added.isEmpty() && !m_fileFetcher) ? 0 : fetchFiles(added);
    if (fetched != 0)
        return fetched;
    VT_LOG(Log::Info, QStringLiteral("Done downloading %1 new files").arg(added.size()));
    if (isPolicyFileset())
        return kStatusError;

    for (const FolderPtr &folder : std::as_const(m_folders))
        folder->setCreated(false);
    VT_LOG(Log::Info, QStringLiteral("Create all new folders:"));
    int newFolders = 0;
    for (const FolderPtr &folder : std::as_const(m_folders)) {
        // Folders known to the old version are left to the next pass, which can move the existing
        // directory rather than make an empty one.
        if (old->folders().contains(folder->folderId()))
            continue;
        folder->createFolder(*this, false);
        ++newFolders;
    }
    VT_LOG(Log::Info, QStringLiteral("Done creating %1 new folders").arg(newFolders));

    VT_LOG(Log::Info, QStringLiteral("Check for folder modifications:"));
    const bool ignoreFolderPermissions = properties().value(FilesetProperty::kIgnoreFolderPermissions, false).toBool();
    PassCounts folders;
    for (const FolderPtr &folder : std::as_const(m_folders)) {
        const FolderPtr before = old->folders().value(folder->folderId());
        // A folder whose old directory has vanished from disk is treated like a new one: there is
        // nothing to move, and its remaining differences are not looked at.
        if (!before || !before->existsOnDisk()) {
            ++folders.added;
            folder->createFolder(*this, false);
            continue;
        }
        const bool sameName = folder->name() == before->name();
        // The path is compared besides the parent ID because a change higher up moves a folder
        // too. When A is renamed to C, the folder B inside it keeps its parent ID, but its path
        // goes from A/B to C/B.
        if (folder->parentFolderId() != before->parentFolderId() || folder->targetPath() != before->targetPath()) {
            if (!sameName)
                moveFileIntoPlace(before->targetPath(), folder->targetPath());
            ++folders.moved;
            moveFolder(*folder, *before, *old);
        } else if (!sameName && moveFileIntoPlace(before->targetPath(), folder->targetPath())) {
            ++folders.renamed;
        }
        // The property turns off owner, group, mode and security descriptor together; the
        // attributes below are compared regardless.
        if (!ignoreFolderPermissions) {
            // The two records are compared with each other, not with the disk. Permissions changed
            // locally are therefore left as they are when both versions agree.
            if (folder->ownerId() != before->ownerId() || folder->groupId() != before->groupId()
                || folder->mode() != before->mode()) {
                ++folders.attributes;
                folder->setFolderAccess(usersFilesOwner() != 0);
            }
            if (folder->securityDescriptor() != before->securityDescriptor()) {
                ++folders.acls;
                applySecurityDescriptorTo(folder->targetPath(), folder->securityDescriptor());
            }
        }
        if (folder->attributes() != before->attributes()) {
            ++folders.attributes;
            applyFileFlags(folder->attributes());
        }
    }
    if (folders.total() != 0)
        VT_LOG(Log::Info, folders.text(QStringLiteral("Folder")));
    VT_LOG(Log::Info, QStringLiteral("Done checking for folder modifications"));

    VT_LOG(Log::Info, QStringLiteral("Check for files to be deleted:"));
    int deleted = 0;
    bool sharedCollected = false;
    QSet<QString> shared;
    // Walks the old version's files and passes over those that are still in the new version, the
    // placeholder files and the files that are marked as skipped in verification.
    for (const FilePtr &file : old->files()) {
        if (file->name() == kPlaceholderName || m_files.contains(file->fileId()) || file->isVerificationSkipped())
            continue;
        // The folder moves above took the file along when its folder stays
        // in the new version: it is found there.
        const FolderPtr folderNow = m_folders.value(file->folderId());
        const QString path = folderNow ? pathInFolder(*folderNow, file->name()) : file->targetPath();
        VT_LOG(Log::Debug, QStringLiteral("Deleting obsolete file: ") + path);
        // The paths of the other filesets are asked for once, at the first file that is to be
        // deleted, so an update without obsolete files does not ask at all. Without a catalog the
        // set stays empty and only the two lists of this container protect a path.
        if (!sharedCollected) {
            if (catalog)
                catalog->getAllWaitingAndActivePaths(shared, m_revisionId);
            sharedCollected = true;
        }
        // The path must match as a whole string, which is why the current location worked out
        // above is tested and not the file's old one.
        if (shared.contains(path) || m_neverOverwritePaths.contains(path) || m_keepNewerPaths.contains(path)) {
            VT_LOG(Log::Debug, QStringLiteral("FilesetContainer::updateFromOldFileset() didn't delete file %1 because "
                                              "it is used by another fileset or has no-overwrite options")
                                   .arg(path));
            continue;
        }
        file->deleteActiveFile(path);
        ++deleted;
    }
    VT_LOG(Log::Info, QStringLiteral("Done deleting %1 obsolete files").arg(deleted));

    VT_LOG(Log::Info, QStringLiteral("Check for file modifications:"));
    PassCounts files;
    QList<quint32> toRun;
    // For a file in both versions the order is move, rename, then owner, mode and descriptor,
    // because these last ones work on the new target path, where the file arrives only with the
    // first two steps. File 12, a.txt in folder 300, becoming b.txt in folder 301 goes from
    // 300/a.txt to 301/a.txt and then to 301/b.txt, and counts once as moved and once as renamed.
    for (const FilePtr &file : std::as_const(m_files)) {
        const FilePtr before = old->files().value(file->fileId());
        // A new file is activated as a whole, so there are no differences to carry out. It is
        // queued to run only if the new version lists it as executable and what is at its target
        // need not be kept.
        if (!before) {
            ++files.added;
            file->activate(*this);
            if (!file->keepsExistingTarget() && isExecutableFile(file->fileId()))
                toRun.append(file->fileId());
            continue;
        }
        // Has to be asked before the move and the rename, while the file is still at the old
        // version's target path. It notes an executable of the old version whose existing target
        // was to be kept.
        const bool keptOld = old->isExecutableFile(file->fileId()) && before->keepsExistingTarget();
        // When the existing target must be kept, the file is left out entirely: no move, no
        // rename, no new permissions and no run.
        if (file->keepsExistingTarget())
            continue;
        const FolderPtr newFolder = folderById(file->folderId());
        if (file->folderId() != before->folderId()) {
            ++files.moved;
            const FolderPtr oldFolder = old->folderById(before->folderId());
            if (oldFolder && newFolder)
                moveFileToFolder(*before, *oldFolder, *newFolder);
        }
        if (file->name() != before->name()) {
            ++files.renamed;
            // After a move the file is in its new folder, so the rename is
            // made there.
            if (newFolder)
                renameFile(*before, *file, *newFolder);
        }
        if (file->ownerId() != before->ownerId() || file->groupId() != before->groupId()
            || file->mode() != before->mode()) {
            ++files.attributes;
            file->applyOwnerAndMode(usersFilesOwner() != 0);
        }
        if (file->securityDescriptor() != before->securityDescriptor()) {
            ++files.acls;
            applySecurityDescriptorTo(file->targetPath(), file->securityDescriptor());
        }
        // A change of these flags is only counted for the log; no step on disk follows from it
        // here.
        if (file->verificationFlags() != before->verificationFlags())
            ++files.attributes;
        if (file->attributes() != before->attributes() || (file->attributes() & kLockedBit) != 0) {
            ++files.attributes;
            applyFileFlags(file->attributes());
        }
        // A file in both versions runs when it has become executable with this version, or when
        // the old version kept an existing target in its place and the new one does not. An
        // executable listed in both versions without such a target is not run again.
        if (keptOld || (isExecutableFile(file->fileId()) && !old->isExecutableFile(file->fileId())))
            toRun.append(file->fileId());
    }
    if (files.total() != 0)
        VT_LOG(Log::Info, files.text(QStringLiteral("File")));
    VT_LOG(Log::Info, QStringLiteral("Done checking for file modifications"));

    VT_LOG(Log::Info, QStringLiteral("Check for folders to be deleted:"));
    int emptied = 0;
    // Spared are folders that the new version still has, those without a path or with a protected
    // one, those with a low ID and those with a placeholder. The call goes to the old container
    // because only that one has a record of the folder.
    for (const FolderPtr &folder : old->folders()) {
        if (m_folders.contains(folder->folderId()) || folder->targetPath().isEmpty()
            || isProtectedTargetPath(folder->targetPath()) || folder->folderId() < kFirstDeletableFolderId
            || folder->hasPlaceholder())
            continue;
        old->deleteEmptyFolder(folder->folderId());
        ++emptied;
    }
    VT_LOG(Log::Info, QStringLiteral("Done deleting %1 obsolete and empty folders").arg(emptied));

    bool scriptFailed = false;
    const bool is64BitReady = isWin64BitReady();
    // The files run after all passes, so an executable finds the other files of the new version
    // already moved, renamed or added. Each run is recorded with its exit code. A failed one does
    // not stop the rest, but a single nonzero code marks the whole update as a script failure.
    for (quint32 id : std::as_const(toRun)) {
        const FilePtr file = m_files.value(id);
        if (!file)
            continue;
        gpb_client::FileToExecute options;
        mergeExecutableOptions(id, properties(), options);
        file->set64BitReady(is64BitReady);
        const int exitCode = executeFile(*file, options);
        gpb_client::FilesetScriptStatus record;
        record.set_file_id(id);
        record.set_script_path(file->targetPath().toStdString());
        record.set_activation_state(kActivationScriptKind);
        record.set_execution_date(quint32(QDateTime::currentSecsSinceEpoch()));
        record.set_exit_code(exitCode);
        if (catalog)
            catalog->setFilesetScriptStatus(m_revisionId, record);
        if (exitCode != 0)
            scriptFailed = true;
    }

    // An installer package fileset only reports the status it already has; the result of the
    // executables does not change it. Other filesets become active or get the script failure
    // status, which is both sent and stored.
    if (isInstallerPackageFileset()) {
        if (catalog)
            catalog->sendFilesetStatus(m_status, m_revisionId, m_version, 0, m_associationId);
    } else {
        const FilesetStatusValue status = scriptFailed ? kStatusScriptFailure : kStatusActive;
        if (catalog)
            catalog->sendFilesetStatus(status, m_revisionId, m_version, 0, m_associationId);
        setStatus(status);
    }
    if (m_statusDisplay)
        m_statusDisplay->setStatusText(QCoreApplication::translate("VT::MainController", "Running..."));

    // An active delete list is carried out when it is set to run at each verification or when it
    // differs from the old version's. Going from [a] to [a, b] runs it, while [a] in both versions
    // does not. The lists are compared in order, so [b, a] after [a, b] counts as a difference
    // too.
    if (properties().value(kDeleteListActiveKey, false).toBool()) {
        if (properties().value(kDeleteAtVerifyKey, false).toBool()
            || old->properties().value(kDeleteListKey).toStringList()
                   != properties().value(kDeleteListKey).toStringList())
            executeDeleteList();
    }
    // Failed executables do not show in the return value, only in the status set above.
    return 0;
}

} // namespace VT
