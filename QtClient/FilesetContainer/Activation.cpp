// Activation of a revision: its folders, files and links put into place from
// the data store, the files that failed fetched again, the activation
// executables and the final status.

#include "QtClient/FilesetContainer/AllUsers.h"
#include "QtClient/FilesetContainer/ContainerCatalog.h"
#include "QtClient/FilesetContainer/FileSystemPrimitives.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/FilesetFileFetcher.h"
#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "core/FileHelpers.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/PlatformHooks.h"
#include "core/SecurityDescriptor.h"
#include "core/StatusDisplay.h"
#include "core/VTFileMetadata.h"

#include <QFile>
#include <QStringDecoder>

namespace VT {

namespace {

constexpr quint32 kDefaultFileMode = 0775;
constexpr quint32 kHomeFileMode = 0777;
// Progress goes to the kiosk when the number of remaining files is a multiple of this, or of a
// fifth of the total; revisions of at most kProgressSmallRevision files report each regular file.
constexpr qint64 kProgressEveryFiles = 500;
constexpr qint64 kProgressSmallRevision = 4;
constexpr qint64 kProgressFifths = 5;
const QString kNewPreferencesName = QStringLiteral("vtcld.newprefs.plist");
const QString kRegistryDifferenceName = QStringLiteral("regdiff.vantrell");
const QString kRegistryXmlName = QStringLiteral("RegDiff.xml");
const QString kBundleInfoName = QStringLiteral("PkgInfo");
const QString kInternalVersionKey = QStringLiteral("fsInternalVersionKey");
const QString kHomePrefix = QStringLiteral("/home/");

void applySecurityDescriptor(const File &file)
{
    // Most files carry none: nothing to read or apply for them.
    if (file.securityDescriptor().isEmpty())
        return;
    VTFileMetadata metadata(file.targetPath());
    metadata.setSecurityDescriptor(readSecurityRecord(file.securityDescriptor()));
}

// Registry data is passed over by the regular-file loop of activateAllFiles and is not counted as
// a finished step there.
bool isRegistryData(const File &file)
{
    return file.name() == kRegistryDifferenceName || file.name() == kRegistryXmlName;
}

} // namespace

QString File::passivePath() const
{
    return Paths::filesetFolder(m_fileId);
}

// Puts one file into place and returns 0, or -1 when the passive copy is missing or the target
// cannot be taken. The caller queues a failed regular file for fetching, so the early returns
// leave the target as it was. A symbolic link that does not match yet takes its own short path;
// other files go on to have owner, mode, time and flags set.
int File::activate(FilesetContainer &container)
{
    const QString source = passivePath();
    const QString &target = m_targetPath;
    const bool matched = targetMatchesExactly();
    if (matched) {
        // The target already has the right content, so the passive copy is surplus; the metadata
        // below may still be renewed.
        deletePassiveFile();
        m_recentSuccess = false;
    } else {
        VTFileMetadata passive(source);
        passive.refresh();
        if (!passive.exists) {
            VT_LOG(Log::Fatal, QStringLiteral("File to be activated not found, File ID: %1, was looking for path: %2")
                                   .arg(m_fileId)
                                   .arg(source));
            return -1;
        }
        if (passive.isDirectory) {
            VT_LOG(Log::Fatal, QStringLiteral("source path '%1' for File ID: %2 is a directory - cannot activate")
                                   .arg(source)
                                   .arg(m_fileId));
            return -1;
        }
        // Returns before the owner, mode and time steps. The security descriptor of a link is not
        // applied here either: activateAllFiles does that once the link has been placed.
        if (isSymbolicLink()) {
            const int result = activateSymlink(false);
            if (m_attributes != 0)
                applyFileFlags(m_attributes);
            return result;
        }
        VT_LOG(Log::Debug, QStringLiteral("Activating file %1 (%2) to %3").arg(m_fileId).arg(source, target));
        VTFileMetadata existing(target);
        existing.refresh();
        // A directory is never replaced by a file; the activation of this file fails instead.
        if (existing.exists && existing.isDirectory) {
            VT_LOG(Log::Fatal, QStringLiteral("target path '%1' for File ID: %2 is a directory - cannot activate")
                                   .arg(target)
                                   .arg(m_fileId));
            return -1;
        }
        // The passive copy replaces the old target in one step: a move that
        // fails leaves the old target where it was.
        if (existing.exists)
            VT_LOG(Log::Debug, QStringLiteral("File ID %1, %2 to be activated by overwriting target %3")
                                   .arg(m_fileId)
                                   .arg(source, target));
        if (!moveFileIntoPlace(source, target)) {
            VT_LOG(Log::Debug, QStringLiteral("Problem activating file %1, from path %2 to path %3")
                                   .arg(m_fileId)
                                   .arg(source, target));
            return -1;
        }
    }

    // Matched by the end of the name, so a prefix is allowed. The catalog takes over the file and
    // none of the metadata steps below run for it.
    if (m_name.endsWith(kNewPreferencesName)) {
        VT_LOG(Log::Debug, QStringLiteral("Processing %1").arg(target));
        if (ContainerCatalog *catalog = container.catalogServices())
            catalog->processNewPreferences(target);
        return 0;
    }
    // Metadata is left alone only when the target already matched and the file is also marked as
    // not to be overwritten. A matching file without such a mark still gets its owner, mode and
    // time set again.
    if (!(matched && (skipsOverwritingNewerFiles() || isNeverOverwrite()))) {
        applySecurityDescriptor(*this);
        applyPlatformFileInfo(m_fileType);
        applyPlatformFileInfo(m_creator);
        applyOwnerAndMode(container.usersFilesOwner() != 0);
        restoreModificationTime();
        if (m_attributes != 0)
            applyFileFlags(m_attributes);
        if (m_name == kBundleInfoName)
            applyPkgInfoFile(*this);
    }
    AllUsers &allUsers = AllUsers::instance();
    // On Linux isAllUsersPath answers false for every path, so this block is not entered there.
    if (allUsers.isAllUsersPath(target)) {
        allUsers.copyToUserFolders(*this, container.properties().contains(kInternalVersionKey));
        if (!m_securityDescriptor.isEmpty())
            allUsers.setAclForUserCopies(target, m_securityDescriptor);
    }
    return 0;
}

// The passive copy of a link holds the link's target as UTF-16 big-endian text, not file content.
// An unreadable copy gives -1 before anything at the target path changes. activateAllFiles does
// not rely on the 0 alone: it also checks the link with verifyOnDisk.
int File::activateSymlink(bool overwrite)
{
    const QString source = passivePath();
    VT_LOG(Log::Debug, QStringLiteral("sourcePath : %1").arg(source));
    QFile passive(source);
    if (!passive.open(QIODevice::ReadOnly)) {
        VT_LOG(Log::Info, QStringLiteral("Error reading data for symlink ID %1").arg(m_fileId));
        return -1;
    }
    const QByteArray bytes = passive.readAll();
    passive.close();
    QStringDecoder decoder(QStringDecoder::Utf16BE);
    const QString linkTarget = decoder.decode(bytes);

    if (overwrite) {
        // In overwrite mode whatever file is at the target path is removed first, except for etc,
        // tmp and var directly below the root, which are left for replaceSymlink.
        const QString root = rootPath();
        if (m_targetPath != root + QStringLiteral("etc") && m_targetPath != root + QStringLiteral("tmp")
            && m_targetPath != root + QStringLiteral("var")) {
            const bool removed = QFile::remove(m_targetPath);
            VT_LOG(Log::Debug, QStringLiteral("Activating symlink %1 in overwrite mode. File Removed = %2")
                                   .arg(m_targetPath)
                                   .arg(removed ? 1 : 0));
        }
    }
    replaceSymlink(linkTarget);
    // The link text is already in memory, so the passive copy is no longer needed.
    removeFile(source);
    return 0;
}

// Chooses owner and mode from the recorded values, the home folder and the location. With owner,
// group and mode all 0, only the mode is set: 0777 below /home/, 0775 elsewhere. If the home
// lookup gives uid 1000, that case no longer applies, and a recorded mode of 0 becomes 0775 with
// owner 1000.
void File::applyOwnerAndMode(bool ownerFromHome) const
{
    // The comparisons use the path below the fileset root, so they also hold when the root is not
    // "/".
    const QString systemPath = pathBelowRoot(m_targetPath);
    quint32 uid = m_ownerId;
    quint32 gid = m_groupId;
    if (ownerFromHome && systemPath.startsWith(kHomePrefix)) {
        quint32 homeUid = 0;
        quint32 homeGid = 0;
        // When the lookup fails, the recorded owner and group stay in force.
        if (getUserIDFromPath(m_targetPath, homeUid, homeGid)) {
            uid = homeUid;
            gid = homeGid;
        }
    }
    const quint32 mode = m_mode & kAccessBitsMask;
    // Files in the installers folder belong to root whatever owner was recorded or found.
    if (systemPath.startsWith(Paths::installersFolder())) {
        setPathOwner(m_targetPath, 0, 0);
        setPathMode(m_targetPath, mode == 0 ? kDefaultFileMode : mode);
        return;
    }
    if (uid == 0 && gid == 0 && mode == 0) {
        setPathMode(m_targetPath, systemPath.startsWith(kHomePrefix) ? kHomeFileMode : kDefaultFileMode);
        return;
    }
    setPathOwner(m_targetPath, uid, gid);
    setPathMode(m_targetPath, mode == 0 ? kDefaultFileMode : mode);
}

// Does nothing when the target is absent, as it can be after the catalog has handled it or a link
// has failed.
void File::restoreModificationTime() const
{
    VTFileMetadata existing(m_targetPath);
    existing.refresh();
    if (existing.exists)
        setFileModificationTime(m_targetPath, m_modificationDate);
}

// Thins out the progress messages. With 1000 files, a fifth is 200, so messages go out at 800,
// 600, 500, 400, 200 and 0 remaining. The fraction sent is done over steps, which counts folders
// as well as files.
void FilesetContainer::forwardKioskProgress(qint64 total, qint64 remaining, qint64 done, qint64 steps)
{
    ContainerCatalog *catalog = catalogServices();
    if (!catalog || steps <= 0)
        return;
    const qint64 fifth = total / kProgressFifths;
    // Fewer than five files make fifth 0; the first test accepts those, and the check on fifth
    // keeps the modulo from dividing by zero.
    if (total <= kProgressSmallRevision || remaining % kProgressEveryFiles == 0
        || (fifth > 0 && remaining % fifth == 0))
        catalog->setKioskProgress(double(done) / double(steps));
}

// Without a fetcher the files count as not found, and activateAllFiles returns that code to its
// caller.
qint32 FilesetContainer::fetchFiles(const FileTable &files)
{
    if (!m_fileFetcher) {
        VT_LOG(Log::Info,
               QStringLiteral("No connection to fetch %1 files of %2 from").arg(files.size()).arg(displayName(true)));
        return FilesetFileFetcher::kFilesNotFound;
    }
    return m_fileFetcher->downloadSubsetofFilesetFiles(m_revisionId, m_version, files);
}

// An empty result means an ordinary fileset whose files the caller must activate; a value is the
// final result and ends the activation.
std::optional<int> FilesetContainer::putProfileOrDeviceManagedIntoEffect(bool update)
{
    if (isProfileFileset())
        return update ? updateProfileFileset() : installProfiles();
    // The device-management service puts these into effect, not the files.
    if (isDdmAssetFileset() || isDdmConfigurationFileset()) {
        setActive();
        return 0;
    }
    return std::nullopt;
}

// Runs the whole activation in a fixed order: folders, regular files, links, one fetch for
// whatever failed, scripts, the delete list, and last the active status. Each stage relies on the
// ones before it, and an error from loading, fetching or a script returns at once, so the fileset
// is not marked active.
int FilesetContainer::activateAllFiles()
{
    if (!m_loaded) {
        const int result = processFilesetContainer();
        if (result != 0)
            return result;
    }
    if (const std::optional<int> handled = putProfileOrDeviceManagedIntoEffect(false))
        return *handled;
    // Refused before any folder, status or progress display is touched.
    if (isPolicyFileset())
        return kStatusError;

    AllUsers::instance().setReactivationRequested(false);
    // Folders count as steps too: with 10 folders and 40 files, the first regular file reports 11
    // of 50.
    const qint64 steps = qint64(m_folders.size()) + m_files.size();
    qint64 done = 0;
    if (m_statusDisplay) {
        m_statusDisplay->setProgressMax(qint32(steps));
        m_statusDisplay->setProgressCurrent(0);
    }
    announceReboot();

    VT_LOG(Log::Info,
           QStringLiteral("Create all folders of fileset ID %1, version %2").arg(displayName(true)).arg(m_version));
    createAllFolders();
    done += m_folders.size();

    VT_LOG(Log::Info, QStringLiteral("Activate all files of %1, version %2").arg(displayName(true)).arg(m_version));
    ContainerCatalog *catalog = catalogServices();
    if (catalog)
        catalog->sendFilesetStatus(kStatusActivating, m_revisionId, m_version, 0, m_associationId);
    setStatus(kStatusActivating, 0);

    const qint64 total = m_files.size();
    qint64 remaining = total;
    FileTable refetch;
    QList<FilePtr> refetchOrder;
    // The table is what the fetcher takes; the list holds each file id once in the order of
    // failure, so the retry again handles regular files before links.
    const auto queue = [&](const FilePtr &file) {
        if (!refetch.contains(file->fileId()))
            refetchOrder.append(file);
        refetch.insert(file->fileId(), file);
    };
    for (const FilePtr &file : std::as_const(m_files)) {
        if (isRegistryData(*file) || file->isSymbolicLink())
            continue;
        ++done;
        if (m_statusDisplay)
            m_statusDisplay->incrementProgress();
        --remaining;
        forwardKioskProgress(total, remaining, done, steps);
        // Verification runs only after a successful activation; a failure of either sends the file
        // to the fetch.
        if (file->activate(*this) != 0 || !file->verifyOnDisk(file->targetPath()))
            queue(file);
    }
    for (const FilePtr &file : std::as_const(m_files)) {
        if (!file->isSymbolicLink())
            continue;
        ++done;
        if (m_statusDisplay)
            m_statusDisplay->incrementProgress();
        // A link is queued on verification alone. One that is correct on disk although activate
        // failed is not fetched, but gets no security descriptor either.
        const bool activated = file->activate(*this) == 0;
        if (!file->verifyOnDisk(file->targetPath()))
            queue(file);
        else if (activated)
            applySecurityDescriptor(*file);
    }

    if (!refetch.isEmpty()) {
        VT_LOG(Log::Info, QStringLiteral("Need to download %1 files").arg(refetch.size()));
        // A failed fetch ends the activation before the scripts, which would otherwise run on an
        // incomplete revision.
        const qint32 fetched = fetchFiles(refetch);
        if (fetched != 0)
            return fetched;
        VT_LOG(Log::Info, QStringLiteral("Activating %1 downloaded files").arg(refetch.size()));
        // Regular files get their security descriptor inside activate; links get theirs here, as
        // in the loop above.
        for (const FilePtr &file : std::as_const(refetchOrder))
            if (file->activate(*this) == 0 && file->isSymbolicLink())
                applySecurityDescriptor(*file);
    }
    VT_LOG(Log::Info, QStringLiteral("Done activating all %1 files of %2, version %3")
                          .arg(m_files.size())
                          .arg(displayName(true))
                          .arg(m_version));

    // Scripts run only now because they may use the files just placed. A failure skips the delete
    // list and setActive.
    const int scripts = runAllExecutables(kActivationScriptKind);
    if (scripts != 0) {
        VT_LOG(Log::Debug,
               QStringLiteral("An activation script of %1 failed with error %2").arg(displayName(true)).arg(scripts));
        return kStatusScriptFailure;
    }
    executeDeleteList();
    setActive();
    return 0;
}

// Picks the final status from the kind of fileset, records it and reports it to the catalog. It is
// also the whole activation for device-management assets and configurations, which place no files.
void FilesetContainer::setActive()
{
    FilesetStatusValue status = kStatusActive;
    // The first match wins, so an installer package is reported as running even if a later test
    // would fit. A profile counts as handled by MDM when its group has installation type 2,
    // otherwise as installed.
    if (isInstallerPackageFileset() || filesetSubTypeIs44(properties()))
        status = kStatusInstallerRunning;
    else if (isProfileFileset())
        status = profileInstallationTypeIs2(isSystemProfile() ? kProfileGroupSystem : kProfileGroupSessionUser)
                     ? kStatusHandledViaMdm
                     : kStatusInstalled;
    else if (isWindowsProfileFileset() || isDdmAssetFileset() || isDdmConfigurationFileset())
        status = kStatusHandledViaMdm;
    setStatus(status, 0);
    m_active = true;
    if (ContainerCatalog *catalog = catalogServices())
        catalog->sendFilesetStatus(status, m_revisionId, m_version, 0, m_associationId);
    if (m_statusDisplay) {
        m_statusDisplay->setProgressCurrent(0);
        m_statusDisplay->setProgressMax(0);
    }
    VT_LOG(Log::Debug, QStringLiteral("Fileset set as Active: %1").arg(isActive() ? 1 : 0));
}

} // namespace VT
