// Verification of an active revision file by file, with repair of what
// drifted or went missing.

#include "QtClient/FilesetContainer/AllUsers.h"
#include "QtClient/FilesetContainer/ContainerCatalog.h"
#include "QtClient/FilesetContainer/FileSystemPrimitives.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "core/FilesetPropertyKeys.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/StatusDisplay.h"
#include "core/VTFileMetadata.h"
#include "vt_gpb/InstallerInfoProperties.h"

#include <QDateTime>

#include <cstdlib>

namespace VT {

namespace {

constexpr qint64 kSecondsPerHour = 3600;
// The difference is divided down to whole hours before it is compared. 86399 seconds give 23 and
// pass; 86400 seconds give 24 and count as a change.
constexpr qint64 kModificationToleranceHours = 23; // a whole day apart is a change
// Files with this name or the next one are passed over by verifyAllFilesAndFolders().
const QString kPlaceholderName = QStringLiteral(".vtplaceholder");
const QString kRegistryDifferenceName = QStringLiteral("regdiff.vantrell");
const QString kDeleteAtVerifyKey = QStringLiteral("deleteAtVerify");

// Linux keeps no receipts of installer packages.
bool installerIsInstalled(const std::string &)
{
    return false;
}

QString dateText(quint32 seconds)
{
    return QDateTime::fromSecsSinceEpoch(qint64(seconds)).toString(Qt::TextDate);
}

} // namespace

// True means that the content needs no repair, which includes files that are not to be checked at
// all. The path is a parameter because a file for all users is checked once for each user's copy.
// The tests run from cheap exclusions to existence, kind, size and date, and the first that
// decides ends the check.
bool File::verifyOnDisk(const QString &path) const
{
    if (Paths::isClientOwnedPath(path) || Paths::isClientOwnedPath(pathBelowRoot(path)))
        return true;
    if (isVerificationSkipped())
        return true;
    VTFileMetadata metadata(path);
    metadata.refresh();
    if (!metadata.exists) {
        VT_LOG(Log::Debug, QStringLiteral("Verifying File: %2 (ID %1) was not found on disk").arg(m_fileId).arg(path));
        return false;
    }
    // For such files it is enough that something exists at the path.
    if (!verifiesSizeAndDates())
        return true;
    // The recorded size and dates are not compared with those of a link or a package.
    if (metadata.isSymLink || metadata.isPackage)
        return true;
    // A folder at a file's path is never the file, whatever the record's size.
    if (metadata.isDirectory) {
        VT_LOG(Log::Debug, QStringLiteral("file ID: %1 has a folder at its path %2").arg(m_fileId).arg(path));
        return false;
    }
    if (metadata.size != m_dataForkSize) {
        VT_LOG(Log::Debug,
               QStringLiteral("file ID: %1 has different data size (actual value: %2, value in fileset: %3)")
                   .arg(m_fileId)
                   .arg(metadata.size)
                   .arg(m_dataForkSize));
        return false;
    }
    // A modification date before the creation date is not used for comparison, so the matching
    // size decides.
    if (m_modificationDate < m_creationDate)
        return true;
    // Both dates are widened to signed 64 bits before subtracting, so a file older than the record
    // gives a negative difference, which llabs() turns positive.
    const qint64 difference = std::llabs(qint64(metadata.modificationTime) - qint64(m_modificationDate));
    if (difference / kSecondsPerHour <= kModificationToleranceHours)
        return true;
    VT_LOG(Log::Debug, QStringLiteral("File ID: %1 has different modification date").arg(m_fileId));
    VT_LOG(Log::Debug, QStringLiteral("actual date value    : %1").arg(dateText(metadata.modificationTime)));
    VT_LOG(Log::Debug, QStringLiteral("date in fileset      : %1").arg(dateText(m_modificationDate)));
    return false;
}

// Returns true when the content has to be fetched and activated again. Wrong access bits or
// ownership alone are corrected on the spot and give false.
bool File::verifyAndRepair()
{
    AllUsers &allUsers = AllUsers::instance();
    if (allUsers.isAllUsersPath(m_targetPath)) {
        bool again = false;
        // The loop goes on after a failed copy, so the remaining users' copies still get their
        // mode and owner corrected. One failed copy is enough to have the file fetched again.
        for (const QString &copy : allUsers.pathsForAllUsers(m_targetPath)) {
            if (!verifyOnDisk(copy)) {
                allUsers.setReactivationRequested(true);
                again = true;
            } else if (!ownershipAndModeMatch(copy, true)) {
                setPathMode(copy, m_mode & kAccessBitsMask);
                // A copy's owner is set through AllUsers rather than from the file's recorded
                // owner and group, which apply to the single path below.
                allUsers.setOwnerForUserCopy(copy);
            }
        }
        return again;
    }
    if (verifyOnDisk(m_targetPath)) {
        if (!ownershipAndModeMatch(m_targetPath, false)) {
            setPathMode(m_targetPath, m_mode & kAccessBitsMask);
            setPathOwner(m_targetPath, m_ownerId, m_groupId);
        }
        return false;
    }
    VT_LOG(Log::Info, QStringLiteral("File ID: %1 - %2 failed verification").arg(m_fileId).arg(m_targetPath));
    return true;
}

// Works in two passes: the first checks every file and collects the failed ones, the second
// activates those after they have all been fetched. Deletions and the check of installer packages
// follow. Only failures to load the container or to fetch files are returned; an inactive fileset,
// or one of a kind without files to check, gives 0.
int FilesetContainer::verifyAllFilesAndFolders()
{
    if (!isActive()) {
        VT_LOG(Log::Trace,
               QStringLiteral("Not verifying %1 as it's not active. Status: %2").arg(displayName(true)).arg(m_status));
        return 0;
    }
    if (isProfileFileset()) {
        VT_LOG(Log::Info, QStringLiteral("Verifying profile %1").arg(displayName(true)));
        verifyProfileInstalled();
        return 0;
    }
    if (isDdmAssetFileset() || isDdmConfigurationFileset() || isWindowsProfileFileset())
        return 0;

    VT_LOG(Log::Info, QStringLiteral("verifyAllFilesAndFolders of %1").arg(displayName(true)));
    if (!m_loaded) {
        const int result = processFilesetContainer();
        if (result != 0)
            return result;
    }
    // Clears the marks of earlier runs before createFolder() is called for the folders below.
    for (const FolderPtr &folder : std::as_const(m_folders))
        folder->setCreated(false);

    VT_LOG(Log::Info, QStringLiteral("Checking all %1 files of %2").arg(m_files.size()).arg(displayName(true)));
    if (m_statusDisplay) {
        m_statusDisplay->setProgressMax(qint32(m_files.size()));
        m_statusDisplay->setProgressCurrent(0);
        m_statusDisplay->setStatusText(tr("Checking Files.."));
    }
    const qint64 total = m_files.size();
    qint64 remaining = total;
    qint64 done = 0;
    const QString installers = Paths::installersFolder();
    FileTable again;
    for (const FilePtr &file : std::as_const(m_files)) {
        // Counted before the exclusions, so skipped files move the progress too and it reaches the
        // total. After the first of 10 files the call below passes 10, 9, 1 and 10.
        ++done;
        if (m_statusDisplay)
            m_statusDisplay->incrementProgress();
        --remaining;
        forwardKioskProgress(total, remaining, done, total);
        if (file->isVerificationSkipped() || file->name() == kPlaceholderName
            || file->name() == kRegistryDifferenceName)
            continue;
        // The folder is used right below, so a file whose folder is unknown cannot be checked.
        const FolderPtr folder = folderById(file->folderId());
        if (!folder) {
            VT_LOG(Log::Info, QStringLiteral("File ID: %1 of %2 names folder ID %3, which the container lacks; not "
                                             "verifying it")
                                  .arg(file->fileId())
                                  .arg(displayName(true))
                                  .arg(file->folderId()));
            continue;
        }
        // Files in the installers folder are not checked. The root is stripped first so that the
        // path can be compared with the folder's own.
        if (pathBelowRoot(folder->targetPath()).startsWith(installers))
            continue;
        // The folder comes before its file, so it is in place when the file is activated again
        // later.
        folder->createFolder(*this, true);
        if (file->verifyAndRepair())
            again.insert(file->fileId(), file);
    }

    if (!again.isEmpty()) {
        // All failed files are fetched in one call before the first is activated. If that fails,
        // none of them is activated and the steps below are skipped.
        const qint32 fetched = fetchFiles(again);
        if (fetched != 0)
            return fetched;
    }
    if (m_statusDisplay) {
        // The progress starts over with the number of failed files, which may be 0.
        m_statusDisplay->setProgressMax(qint32(again.size()));
        m_statusDisplay->setProgressCurrent(0);
        m_statusDisplay->setStatusText(tr("Activating Files..."));
    }
    for (const FilePtr &file : std::as_const(again)) {
        if (m_statusDisplay)
            m_statusDisplay->incrementProgress();
        file->activate(*this);
    }

    // Runs after the activation, and only when the property is present and true.
    if (properties().value(kDeleteAtVerifyKey, false).toBool())
        executeDeleteList();

    // A fileset already marked as failed is not examined again. The older form of identifiers is
    // used only when the list is empty.
    if (isInstallerPackageFileset() && m_status != kStatusInstallFailed) {
        gpb_installer::InstallerInfoList list = installerInfoListFromProperties(properties());
        if (list.installer_info_list_size() == 0)
            list = installerInfoListFromLegacyIdentifiers(properties());
        bool identifierSeen = false;
        bool found = false;
        for (const gpb_installer::InstallerInfo &entry : list.installer_info_list()) {
            if (!entry.unique_identifier().empty())
                identifierSeen = true;
            if (installerIsInstalled(entry.unique_identifier())) {
                setStatus(kStatusInstalledSuccessfully);
                found = true;
                break;
            }
        }
        // Without a single non-empty identifier there is nothing to look for, so the status stays
        // as it was.
        if (!found && identifierSeen) {
            QString name;
            QString path;
            findInstallerPackages(name, path);
            VT_LOG(Log::Info, QStringLiteral("pkg installer: %1, failed verification, could not find installerIDs: %2")
                                  .arg(name, filesetSoftwareUpdateId(properties())));
            setStatus(kStatusInstallFailed);
        }
    }

    if (m_statusDisplay) {
        m_statusDisplay->setProgressCurrent(0);
        m_statusDisplay->setProgressMax(0);
        m_statusDisplay->setStatusText(tr("Running.."));
    }
    if (ContainerCatalog *catalog = catalogServices())
        catalog->setKioskProgress(0);
    VT_LOG(Log::Info, QStringLiteral("Done checking all files of %1...").arg(displayName(true)));
    // Also returned when the package check has just set kStatusInstallFailed; that outcome is
    // found in the status, not in the result.
    return 0;
}

} // namespace VT
