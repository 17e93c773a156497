// Folders of a fileset: creation with owners and modes, and removal of the
// folders that became empty.

#include "QtClient/FilesetContainer/AllUsers.h"
#include "QtClient/FilesetContainer/ContainerCatalog.h"
#include "QtClient/FilesetContainer/FileSystemPrimitives.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/Folder.h"
#include "core/FilesetPropertyKeys.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/PlatformHooks.h"
#include "core/SecurityDescriptor.h"
#include "core/StatusDisplay.h"
#include "core/SystemRoot.h"
#include "core/VTFileMetadata.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <exception>

namespace VT {

namespace {

constexpr quint32 kOwnerFullAccess = 0700;
constexpr quint32 kDefaultFolderMode = 0775;
constexpr quint32 kUsersFolderDefaultMode = 0777;
const QString kUsersPrefix = QStringLiteral("/Users");
// The trailing slash limits the match to paths below the folder; "/imaging" itself takes the
// general rule. kUsersPrefix has no slash, so "/Users" itself matches too.
const QString kImagingPrefix = QStringLiteral("/imaging/");

void applySecurityDescriptor(const QString &path, const QByteArray &block)
{
    VTFileMetadata metadata(path);
    metadata.setSecurityDescriptor(readSecurityRecord(block));
}

} // namespace

// Works upwards by recursion: it tries its own folder first and turns to the parent's record only
// when that fails. The result is remembered in m_created, which createAllFolders clears at the
// start of a pass.
int Folder::createFolder(FilesetContainer &container, bool skipExistingAccess)
{
    // The root counts as present at all times. This also ends the recursion through the parents.
    if (m_created || m_folderId == kRootFolderId)
        return 0;
    AllUsers &allUsers = AllUsers::instance();
    // Such a path stands for a folder in several users' homes. The copies are handled here, but
    // the function goes on, because the record's own target path still has to be checked and
    // created. A failed ACL is logged and does not stop that.
    if (allUsers.isAllUsersPath(m_targetPath)) {
        allUsers.createAllUsersFolders(m_targetPath);
        if (!m_securityDescriptor.isEmpty() && !allUsers.setAclForUserCopies(m_targetPath, m_securityDescriptor))
            VT_LOG(Log::Fatal, QStringLiteral("Error while setting ACLs on %1").arg(m_targetPath));
    }

    VTFileMetadata existing(m_targetPath);
    existing.refresh();
    if (existing.exists && existing.isDirectory) {
        const bool ignorePermissions =
            container.properties().value(FilesetProperty::kIgnoreFolderPermissions, false).toBool();
        // Either switch leaves the owner and mode found on disk as they are. The folder still
        // counts as created, so later children do not come back to it.
        if (!skipExistingAccess && !ignorePermissions) {
            VT_LOG(Log::Debug, QStringLiteral("About to set folder access for existing folder: %1 ID: %2")
                                   .arg(m_targetPath)
                                   .arg(m_folderId));
            // A non-zero files owner on the container turns on the lookup of the ids from the home
            // folder.
            setFolderAccess(container.usersFilesOwner() != 0);
        }
        m_created = true;
        return 0;
    }
    if (existing.exists) {
        VT_LOG(Log::Fatal,
               QStringLiteral("Filesystem object at %1 already exists but it is not a folder").arg(m_targetPath));
        return -1;
    }

    VT_LOG(Log::Debug, QStringLiteral("About to create new folder: %1 ID: %2").arg(m_targetPath).arg(m_folderId));
    // mkdir() makes one level only, so a first failure is taken as a missing parent. For "/a/b/c"
    // with just "/a" present, it fails for "c", the record of "b" creates "/a/b", and the second
    // mkdir() below makes "c".
    if (!QDir().mkdir(m_targetPath)) {
        VT_LOG(Log::Debug,
               QStringLiteral("About to create missing parent of folder: %1 ID: %2").arg(m_targetPath).arg(m_folderId));
        const FolderPtr parent = container.folderById(m_parentFolderId);
        if (!parent)
            return -2;
        // A parent that is already done returns 0 at once, so another cause, such as missing
        // rights, shows up as the second mkdir() failing. A -2 from further up arrives here as -1;
        // -2 therefore means that this folder's direct parent has no record.
        if (parent->createFolder(container, skipExistingAccess) != 0 || !QDir().mkdir(m_targetPath)) {
            VT_LOG(Log::Fatal, QStringLiteral("Error creating folder at %1").arg(m_targetPath));
            return -1;
        }
    }
    VT_LOG(Log::Debug,
           QStringLiteral("About to set access of new folder: %1 ID: %2").arg(m_targetPath).arg(m_folderId));
    setFolderAccess(container.usersFilesOwner() != 0);
    m_created = true;
    // Only a newly made folder gets here, after its owner and mode are set. An existing folder has
    // returned above and keeps the descriptor it has.
    if (!m_securityDescriptor.isEmpty())
        applySecurityDescriptor(m_targetPath, m_securityDescriptor);
    return 0;
}

// The rules run from the most specific to the general one, and some of them write their result
// back to the record, so a later call starts from the derived owner, group and mode.
void Folder::setFolderAccess(bool ownerFromHome)
{
    const QString &path = m_targetPath;
    // Rules name system folders; below a fileset root other than "/" they
    // apply to the path as the system sees it there.
    const QString systemPath = pathBelowRoot(path);
    applyFileFlags(m_attributes);
    try {
        if (isProtectedTargetPath(path)) {
            VT_LOG(Log::Debug, QStringLiteral("Not setting folder access on %1 because it is a system path").arg(path));
            return;
        }
        if (ownerFromHome) {
            VT_LOG(Log::Debug, QStringLiteral("About to getUserIDFromPath: %1").arg(path));
            quint32 uid = 0;
            quint32 gid = 0;
            if (getUserIDFromPath(path, uid, gid)) {
                m_ownerId = uid;
                m_groupId = gid;
                // The user must be able to enter and change folders in their own home. A mode of
                // 0050 becomes 0750, and 0 becomes 0700, so the default for a zero mode further
                // down no longer applies.
                m_mode |= kOwnerFullAccess;
            }
        }
        VT_LOG(Log::Debug, QStringLiteral("About to check for installers folder: %1").arg(path));
        // Checked after the home lookup so that root wins over any ids found there. The return
        // keeps the general rule from running.
        if (systemPath.startsWith(Paths::installersFolder())) {
            m_ownerId = 0;
            m_groupId = 0;
            if (m_mode == 0)
                m_mode = kDefaultFolderMode;
            setFolderOwner(path, m_ownerId, m_groupId);
            setFolderMode(path, m_mode);
            return;
        }
        // No return here: the general step below sets the same mode again and also the owner.
        if (systemPath.startsWith(QDir::toNativeSeparators(kImagingPrefix))) {
            m_mode = kDefaultFolderMode;
            setFolderMode(path, m_mode);
        }
        // The default goes into a local copy, so the record keeps its 0 and a later call chooses
        // the default anew.
        quint32 mode = m_mode;
        if (mode == 0)
            mode = systemPath.startsWith(kUsersPrefix) ? kUsersFolderDefaultMode : kDefaultFolderMode;
        VT_LOG(Log::Debug, QStringLiteral("About to set owner and access on %1 to %2:%3 (%4)")
                               .arg(path)
                               .arg(m_ownerId)
                               .arg(m_groupId)
                               .arg(mode, 0, 8));
        setFolderMode(path, mode);
        setFolderOwner(path, m_ownerId, m_groupId);
    } catch (const std::exception &error) {
        // Saved first, because the logging call below may itself change errno.
        const int savedErrno = errno;
        VT_LOG(Log::Fatal, QString::fromUtf8(error.what()));
        VT_LOG(Log::Fatal,
               QStringLiteral("Error %1 setting access privileges for folder ID %2").arg(savedErrno).arg(m_folderId));
    } catch (...) {
        VT_LOG(Log::Fatal,
               QStringLiteral("Error %1 setting access privileges for folder ID %2").arg(errno).arg(m_folderId));
    }
}

void FilesetContainer::createAllFolders()
{
    VT_LOG(Log::Debug, QStringLiteral("about to create %1 folders for %2, version %3")
                           .arg(m_folders.size())
                           .arg(displayName(true))
                           .arg(m_version));
    // Needs a loop of its own. createFolder can create a parent before the parent's turn comes;
    // clearing the flags one by one in the main loop would wipe that mark and handle the parent
    // twice.
    for (const FolderPtr &folder : std::as_const(m_folders))
        folder->setCreated(false);
    for (const FolderPtr &folder : std::as_const(m_folders)) {
        if (m_statusDisplay)
            m_statusDisplay->incrementProgress();
        // The result is not used, so one folder that cannot be made does not keep the rest from
        // being tried. Passing false means that existing folders get their access set as well,
        // unless the container's property forbids it.
        folder->createFolder(*this, false);
    }
}

void FilesetContainer::deleteEmptyTargetFolders()
{
    if (m_statusDisplay) {
        m_statusDisplay->setProgressMax(qint32(m_folders.size()));
        m_statusDisplay->setProgressCurrent(0);
        m_statusDisplay->setStatusText(
            QCoreApplication::translate("VT::FilesetContainer", "Deleting empty folders of %1")
                .arg(displayName(false)));
    }
    // Without a catalog the set stays empty, and no folder is skipped for being in use elsewhere.
    QSet<QString> inUse;
    if (ContainerCatalog *catalog = catalogServices())
        catalog->getAllWaitingAndActiveFolders(inUse, m_revisionId);
    VT_LOG(Log::Info,
           QStringLiteral("Delete empty target folders of %1, version %2").arg(displayName(true)).arg(m_version));
    for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it) {
        const FolderPtr &folder = it.value();
        if (inUse.contains(folder->targetPath()))
            continue;
        // A placeholder marks a folder that is meant to stay even when it is empty.
        if (folder->hasPlaceholder()) {
            VT_LOG(Log::Trace,
                   QStringLiteral("folder %1 has .vtplaceholder flag, don't delete it.").arg(folder->name()));
            continue;
        }
        if (m_statusDisplay)
            m_statusDisplay->incrementProgress();
        deleteEmptyFolder(it.key());
        // Without this, a later createFolder would trust the old mark and return 0 without looking
        // at the disk. It is cleared whether or not the folder was really removed, since the next
        // creation checks for itself.
        folder->setCreated(false);
    }
    VT_LOG(Log::Info, QStringLiteral("Done deleting all empty target folders of %1, version %2")
                          .arg(displayName(true))
                          .arg(m_version));
}

// An unknown ID gives a null record and thus an empty path. The copies in user homes are handled
// before the target path itself.
void FilesetContainer::deleteEmptyFolder(quint32 folderId)
{
    const FolderPtr folder = m_folders.value(folderId);
    const QString path = folder ? folder->targetPath() : QString();
    AllUsers::instance().deleteEmptyUserFolders(path, m_folderPaths);
    // Removal gets a list of permitted paths: the container's own folders without the protected
    // ones.
    QSet<QString> deletable;
    for (const QString &candidate : std::as_const(m_folderPaths))
        if (!isProtectedTargetPath(candidate))
            deletable.insert(candidate);
    removeEmptyDirectories(path, deletable);
}

// Adds to the caller's set, so several containers can be collected into one. Paths already present
// merge: a set of 5 joined with 3 paths, one of them known, ends at 7. The container is read on
// first use if that has not happened yet.
void FilesetContainer::getActiveFolderPathSet(QSet<QString> &pathSet)
{
    if (!m_loaded)
        processFilesetContainer();
    pathSet.unite(m_folderPaths);
    VT_LOG(Log::Debug, QStringLiteral("FilesetContainer::getActiveFolderPathSet for Fileset %1 added %2 folders, "
                                      "pathSet.size() now: %3")
                           .arg(m_name)
                           .arg(m_folderPaths.size())
                           .arg(pathSet.size()));
}

// Works like getActiveFolderPathSet, with the same loading on first use.
void FilesetContainer::getActiveFilePathSet(QSet<QString> &pathSet)
{
    if (!m_loaded)
        processFilesetContainer();
    pathSet.unite(m_filePaths);
    VT_LOG(Log::Debug, QStringLiteral("FilesetContainer::getActiveFilePathSet for Fileset %1 added %2 files, "
                                      "pathSet.size() now: %3")
                           .arg(m_name)
                           .arg(m_files.size())
                           .arg(pathSet.size()));
}

} // namespace VT

// Both outputs are cleared first and filled only on success, so they are 0 whenever the result is
// false. For "/home/user1/docs" the parts are "home", "user1" and "docs", and the owner is read
// from "/home/user1".
bool getUserIDFromPath(const QString &path, quint32 &uid, quint32 &gid)
{
    uid = 0;
    gid = 0;
    const QString systemPath = VT::pathBelowRoot(path);
    if (!systemPath.startsWith(QLatin1String("/home/")))
        return false;
    const QStringList parts = systemPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // "/home/" alone has one part and names no user.
    if (parts.size() < 2)
        return false;
    // The home folder itself tells whose files live below it.
    VTFileMetadata home(VT::systemFilePath(QStringLiteral("/home/") + parts.at(1)));
    home.refresh();
    // One root id is enough to refuse, so a caller never hands a user's files to root or to root's
    // group on the strength of this lookup.
    if (!home.exists || home.ownerId == 0 || home.groupId == 0)
        return false;
    uid = home.ownerId;
    gid = home.groupId;
    return true;
}
