#pragma once

#include "QtClient/FilesetContainer/ConfigurationProfiles.h"
#include "QtClient/FilesetContainer/File.h"
#include "QtClient/FilesetContainer/FilesetStatus.h"
#include "QtClient/FilesetContainer/Folder.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class NetworkReply;
class QFile;
class QSettings;
class QTimer;

namespace gpb_kiosk {
class ModelProfile;
}

namespace VT {

class ContainerCatalog;
class ContainerFetcher;
class FilesetContainer;
class FilesetFileFetcher;
class StatusDisplay;

using FilesetContainerPtr = QSharedPointer<FilesetContainer>;

// What making files passive gives back: an error (0 success) and the files
// left in place because they still have to run as post-uninstallation
// executables.
struct PassiveResult
{
    qint32 error = 0;
    QSet<quint32> keptIds;
};

// One fileset revision on this computer: what the catalog knows of it (IDs,
// names, status) and what its container file describes (properties, files,
// folders and their target paths). Created by the catalog, shared as
// FilesetContainerPtr, used on the main thread only.
class FilesetContainer : public QObject
{
    Q_OBJECT
public:
    using FileTable = QMap<quint32, FilePtr>;
    using FolderTable = QMap<quint32, FolderPtr>;

    // Special folder IDs: their paths do not come from their names.
    static constexpr quint32 kUsersFolderId = 106;
    static constexpr quint32 kImagingDriversFolderId = 141;
    static constexpr quint32 kImagingOsxImagesFolderId = 142;
    static constexpr quint32 kImagingWindowsImagesFolderId = 143;
    static constexpr quint32 kDataRootFolderId = 144;
    static constexpr quint32 kTrustStoreFolderId = 145;
    static constexpr int kLicenseRetryMs = 30000;

    // Connects statusUpdated and rebootMessageChanged to the catalog's
    // signals filesetStatusChanged and rebootMessageChanged. The catalog is
    // not owned and may be null.
    FilesetContainer(QObject *catalog, quint32 revisionId, quint32 version, quint32 filesetId, const QString &name,
                     const QString &revisionName, FilesetStatusValue status, qint64 statusTime);
    ~FilesetContainer() override;

    QObject *catalog() const { return m_catalog; }
    // The catalog's services, or null when the catalog offers none.
    ContainerCatalog *catalogServices() const;
    // Where long work shows its activity and progress; not owned, may be null.
    void setStatusDisplay(StatusDisplay *display) { m_statusDisplay = display; }
    // How files of the revision are fetched again; not owned, may be null
    // (then a needed fetch fails with FilesetFileFetcher::kFilesNotFound).
    void setFileFetcher(FilesetFileFetcher *fetcher) { m_fileFetcher = fetcher; }

    quint32 revisionId() const { return m_revisionId; }
    quint32 version() const { return m_version; }
    quint32 filesetId() const { return m_filesetId; }
    const QString &name() const { return m_name; }
    const QString &revisionName() const { return m_revisionName; }
    bool isLoaded() const { return m_loaded; }

    FilesetStatusValue status() const { return m_status; }
    qint64 statusTime() const { return m_statusTime; } // seconds since the epoch
    // Emits statusUpdated unless the status is the current one and progress
    // is exactly 0.
    void setStatus(FilesetStatusValue status, float progress = 0);
    // Statuses 0, 4, 7, 10, 102, 109 and 110; otherwise the active flag.
    bool isActive() const;
    bool isActiveOrScriptFailure() const;
    bool activeFlag() const { return m_active; }
    void setActiveFlag(bool on) { m_active = on; }

    bool installerFlag() const { return m_installer; }
    void setInstallerFlag(bool on) { m_installer = on; }
    quint32 rebootDeadline() const { return m_rebootDeadline; }
    void setRebootDeadline(quint32 seconds) { m_rebootDeadline = seconds; }
    quint32 associationId() const { return m_associationId; }
    void setAssociationId(quint32 id) { m_associationId = id; }
    bool updateAvailable() const { return m_updateAvailable; }
    void setUpdateAvailable(bool on) { m_updateAvailable = on; }
    quint32 distanceToTarget() const { return m_distanceToTarget; }
    void setDistanceToTarget(quint32 distance) { m_distanceToTarget = distance; }
    // A mark the catalog keeps per revision; worklist creation clears it for
    // every revision a manifest still assigns.
    bool isMarked() const { return m_marked; }
    void setMarked(bool on) { m_marked = on; }

    // Reads the container file into the tables and the properties: 0 when
    // it was read, -1 when not. A short header, another revision or version,
    // and a damaged record delete the file (see the log for which).
    int processFilesetContainer();
    // Makes sure the container file is on disk: keeps one that is there,
    // else takes it over HTTPS when the fetcher has it so, else fetches it
    // with the fetcher into "<container>.tmp" and moves that into place.
    // 0 when the file is in place, 13 when it could not be fetched or is not
    // ready yet, or the file error when the temporary file cannot be made.
    int downloadFilesetContainer(ContainerFetcher &fetcher);
    // downloadFilesetContainer when the file is missing, saying so in the log.
    int redownloadContainerIfMissing(ContainerFetcher &fetcher);

    // Reads the container file first when it is not loaded.
    const QVariantMap &properties();
    // <data root>/Fileset<revision ID>v<version>.
    QString containerFolder() const;
    // Whether the file opens, holds a whole header and carries this version.
    static bool readContainerHeaderIsVersion(QFile &file, quint32 version);

    FileTable &files() { return m_files; }
    const FileTable &files() const { return m_files; }
    FolderTable &folders() { return m_folders; }
    const FolderTable &folders() const { return m_folders; }
    const QSet<QString> &folderPathSet() const { return m_folderPaths; }
    const QSet<QString> &filePathSet() const { return m_filePaths; }
    const QSet<QString> &neverOverwritePathSet() const { return m_neverOverwritePaths; }
    const QSet<QString> &keepNewerPathSet() const { return m_keepNewerPaths; }

    // The folder record of the ID; for 99 a new root folder each time, with
    // the root path as its target path.
    FolderPtr folderById(quint32 folderId) const;
    QString folderPathById(quint32 folderId) const;
    FilePtr fileById(quint32 fileId) const { return m_files.value(fileId); }
    // Whether the file's target already holds exactly the file (see
    // File::targetMatchesExactly); false for an unknown file ID.
    bool fileMatchesExactly(quint32 fileId) const;
    // 0 when no file's name ends with the suffix.
    quint32 highestFileIdWithSuffix(const QString &suffix) const;

    // "Fileset <name>, ..., revision <revision name>, ..." (VT::filesetDisplayName).
    QString displayName(bool withIds) const;

    // Sub-type tests of the property "subType".
    bool isProfileFileset();
    bool isWindowsProfileFileset();
    bool isPolicyFileset();
    bool isDdmAssetFileset();
    bool isDdmConfigurationFileset();
    bool isWin64BitReady();

    // The preference "setUsersFilesOwner": when not 0, folders below a home
    // folder take the owner of that home. 1 unless the catalog sets it.
    int usersFilesOwner() const { return m_usersFilesOwner; }
    void setUsersFilesOwner(int value) { m_usersFilesOwner = value; }

    // Creates every folder of the revision (ascending ID order) with its
    // access; a folder that fails does not stop the others.
    void createAllFolders();
    // Removes the revision's empty folders that no other waiting or active
    // revision uses, unless they hold a ".vtplaceholder" record. Only
    // directories that are folders of this revision are removed.
    void deleteEmptyTargetFolders();
    // Removes the empty directories of this revision below one folder.
    void deleteEmptyFolder(quint32 folderId);
    // Adds the revision's folder paths to the set, reading the container
    // first when needed (a failed read adds what there is).
    void getActiveFolderPathSet(QSet<QString> &pathSet);
    // Adds the target paths of the revision's files to the set, reading the
    // container first when needed (a failed read adds what there is).
    void getActiveFilePathSet(QSet<QString> &pathSet);

    // Puts the revision into effect: folders, files and links in place, the
    // files that could not be activated fetched and activated once more, the
    // activation executables run, the delete list carried out and the status
    // set. 0, or the reader's error, the fetch's error, 11 (a policy
    // fileset), the result of installProfiles for a profile fileset, or 22
    // (an activation executable failed).
    int activateAllFiles();
    // The final status after activation (4, 10, 2048 or 2049), reported, and
    // the active flag.
    void setActive();

    // Checks every file of an active revision and repairs what drifted:
    // owner and mode in place, missing or changed files fetched and
    // activated again, missing folders created; then the delete list (when
    // "deleteAtVerify") and the installer check. 0, the reader's error or
    // the fetch's error.
    int verifyAllFilesAndFolders();

    // Makes the revision passive with its pre- and post-uninstallation
    // executables; with reportStatus, status 5 is set and reported. 0 or the
    // error of the reader or of an executable (nothing moves after a failed
    // pre-uninstallation executable).
    int makeAllFilesPassive(bool reportStatus);
    // Moves the revision's files back into the data store, sparing ignored
    // files, files another revision uses and the post-uninstallation
    // executables (returned in keptIds).
    PassiveResult makeFilesPassive();
    // Makes the kept executables passive, removes the revision's empty
    // folders and, with reportStatus, reports status 5. Always 0.
    int finishMakingPassive(const QSet<quint32> &keptIds, bool reportStatus);
    // Deletes the paths of the property "deleteList" when "deleteListActive"
    // is set. An entry is refused (and logged) when, cleaned, it is the
    // fileset root, a protected folder or above one, lies at or below the
    // data root or the trust store, or leads through a symbolic link.
    void executeDeleteList();
    // Deletes this revision's container file.
    void removeContainerFile();
    // Deletes every container file of the revision, whatever its version.
    void removeAllContainersOfRevision();
    // Takes the revision off the computer: its files made passive first when
    // it is active (or its scripts failed), then every passive copy and the
    // container file; with reportDeleted, status 6 is set and reported. 0, or
    // the error of reading the container or of making it passive (then
    // nothing was deleted).
    int deleteAllFiles(bool reportDeleted);
    // The revisions that activated this one as their dependency; while any
    // is left, the revision stays in place. Not kept in the catalog file.
    QSet<quint32> &dependents() { return m_dependents; }
    // Highest file ID whose name ends in ".mobileconfig" / ".xml"; 0 when none.
    quint32 mobileconfigFileId() const { return highestFileIdWithSuffix(QStringLiteral(".mobileconfig")); }
    quint32 xmlFileId() const { return highestFileIdWithSuffix(QStringLiteral(".xml")); }

    // Configuration profiles (profile filesets, sub type 22). The profile
    // file is the ".mobileconfig" file's store location; the catalog's
    // settings store keeps the installation types.
    //
    // Installs the profile: 0 (not a profile fileset, or installed and set
    // active), 2051 (set as status: the profiles command is not usable
    // here), -50 (a user profile while nobody is logged in), 2050 (the
    // installation failed) or the download's result.
    int installProfiles();
    // 2051 (set and reported) unless the profile can be managed; else the
    // profile is removed and installed again.
    int updateProfileFileset();
    // Installs the profile again when it is a reinstalling system profile
    // that is missing; a signed profile file is not examined.
    void verifyProfileInstalled();
    // Clears the profile's installation records (users only for a profile
    // that is not system-wide, unless scopeChanged) and uninstalls a
    // system profile, deleting its stored file: 0 or the command's code or
    // the download's result.
    int removeProfile(bool scopeChanged);
    // Fetches the profile file from the inventory service (-32 when that
    // failed), or all files of the revision when the profile has no
    // identifier or file (their result, -7 given as -32).
    int downloadProfile();
    // 0 when the file exists, else downloadProfile's result.
    int ensureProfileFile(const QString &path);
    // The attributes' profile_id, else the stored profile file's
    // "PayloadIdentifier"; empty when neither is known.
    QString profileIdentifier();
    bool isSystemProfile();
    bool isUserProfile();
    // Whether the catalog answers type 2 for the group (kProfileGroupSystem
    // or kProfileGroupSessionUser).
    bool profileInstallationTypeIs2(int group);
    // A user-only profile recorded for the computer, or a system-only one
    // recorded for a user; false for profiles of both scopes.
    bool profileScopeChanged();
    // The groups of the catalog's settings store in which the profile has
    // the installation type (1 when a group stores none).
    QStringList profileGroupsWithInstallationType(QSettings &catalogSettings, int type);
    // profile_id, fs_id and version, and reinstall only when the attributes
    // carry it.
    gpb_kiosk::ModelProfile profileRecord();
    // The stored profile file's bytes (fetched when missing), else those of
    // its target path; empty when neither can be read.
    QByteArray getProfileData();

    // Brings an installed older version of the revision (old) to this
    // version file by file and folder by folder: new files fetched, moves,
    // renames and attributes applied, obsolete files and empty folders
    // deleted, changed executables run, the status reported. 0, the old
    // container's read error, the fetch's error, 11 (a policy fileset) or
    // the result of updateProfileFileset for a profile fileset.
    int updateFromOldFileset(const FilesetContainerPtr &old);
    // The update of a revision that is not installed: new files fetched and
    // activated, passive copies of dropped files deleted. 0 or the fetch's
    // error.
    int updateInactiveFileset(const FilesetContainerPtr &old);
    // Moves a file of the old version from one folder's target path to
    // another's, under its old name.
    void moveFileToFolder(const File &oldFile, const Folder &fromFolder, const Folder &toFolder);
    // Creates the moved folder's new location and moves the old version's
    // files of the folder there; false when the location cannot be made.
    bool moveFolder(const Folder &newFolder, const Folder &oldFolder, const FilesetContainer &oldContainer);
    // Renames a file inside a folder from the old name to the new one.
    void renameFile(const File &oldFile, const File &newFile, const Folder &folder);
    // Whether the revision's legacy executables list the file.
    bool isExecutableFile(quint32 fileId);

    // Runs the revision's executables of a script kind (3 to 7) one after the
    // other and hands each run's status record to the catalog: 0 when all
    // returned 0 (or none ran), -1 when one did not, or the reader's error
    // when stage 3 had to read the container and could not.
    int runAllExecutables(quint8 state);
    // Runs the requirement (1) or preflight (2) scripts held in the
    // properties: 0, 11 (another kind, or no script texts), 22 (a script
    // failed or could not be written), 210 (not to be installed) or 220
    // (requirements failed, stop trying).
    int executeScriptFromProperties(quint32 revisionId, const QVariantMap &properties, quint8 kind);
    // executeScriptFromProperties for this revision, showing its activity.
    int executeScripts(quint8 kind);

    // Computes the target paths of all folders and files and the path sets;
    // drops files in protected folders.
    void buildPathsForAllFolders();

    // Questions about the revision; each reads the properties (and with them
    // the container file) when needed.
    bool requiresReboot();
    quint8 rebootOption();
    bool isCritical();
    bool requiresAuthenticatedRestart();
    // For autopkg filesets the property "autopkgUninstallWhenPassive";
    // true for every other kind.
    bool uninstallsWhenPassive();
    // Data and resource forks of all files; 0 when the file cannot be read.
    qint64 totalFileSize();
    // Emits rebootMessageChanged when the revision asks for a reboot.
    void announceReboot();
    // The installer flag, or a folder in the installers folder ending in
    // "pkg", "mpkg" or "msi" (which sets the flag).
    bool isInstallerPackageFileset();
    // Name and path of the installer package of an installer fileset; both
    // stay as they were for other filesets.
    void findInstallerPackages(QString &name, QString &path);

    // Asks the App Store licence service for this revision's licence status;
    // the answer arrives in slotVPPLicenseVerified.
    void requestLicenseStatus();
    const QTimer *licenseRetryTimerForTest() const { return m_licenseRetryTimer; }

signals:
    void statusUpdated(quint32 fsid, FilesetStatusValue status, quint32 time, float progress = 0);
    void rebootMessageChanged(const QString &message, const QString &notice);

public slots:
    void slotVPPLicenseVerified(const NetworkReply &reply);

private:
    struct ReadProgress;
    int readContainerFile(ReadProgress &progress);
    void deleteDamagedContainer(int step, const QString &path);
    // For a profile fileset its installation (or, with update, its
    // update), for a device-management asset or configuration the revision
    // set active and 0; nothing for the others.
    std::optional<int> putProfileOrDeviceManagedIntoEffect(bool update);
    // The fetcher's download, or kFilesNotFound without a fetcher.
    qint32 fetchFiles(const FileTable &files);
    // Forwards the fraction done to the kiosk: for every file of small
    // revisions, else at every 500th and every fifth counted from the end.
    void forwardKioskProgress(qint64 total, qint64 remaining, qint64 done, qint64 steps);

    QObject *m_catalog;
    quint32 m_revisionId;
    quint32 m_version;
    QString m_name;
    QString m_revisionName;
    bool m_active = false;
    bool m_loaded = false;
    FilesetStatusValue m_status;
    qint64 m_statusTime;
    bool m_installer = false;
    quint32 m_rebootDeadline = 0;
    FileTable m_files;
    FolderTable m_folders;
    QSet<QString> m_folderPaths;
    QSet<QString> m_filePaths;
    QSet<QString> m_neverOverwritePaths;
    QSet<QString> m_keepNewerPaths;
    QVariantMap m_properties;
    quint32 m_filesetId;
    quint32 m_associationId = 0;
    quint32 m_distanceToTarget = 0;
    bool m_updateAvailable = false;
    bool m_marked = false;
    StatusDisplay *m_statusDisplay = nullptr;
    FilesetFileFetcher *m_fileFetcher = nullptr;
    QTimer *m_licenseRetryTimer = nullptr;
    int m_usersFilesOwner = 1;
    QSet<quint32> m_dependents;
};

// "Fileset <name>, ID <fileset ID>, revision <revision name>, ID <revision
// ID>": each ID only when its name is empty or alwaysIds is set (the words
// translated in context "VT::FilesetContainer").
QString filesetDisplayName(const QString &name, quint32 filesetId, const QString &revisionName, quint32 revisionId,
                           bool alwaysIds);

// The protected system folders; a path below one is not protected.
const QSet<QString> &protectedFolders();
// Whether the path, made absolute and clean ("/usr/", "//usr" and "/usr/."
// are "/usr"), is one of protectedFolders. Case-sensitive.
bool isProtectedFolder(const QString &path);

// Why a delete-list entry must not be deleted (a text for the log), or an
// empty text when it may; path is the cleaned absolute entry.
QString deleteListRefusal(const QString &path);

// Whether a target path is protected: the path as the system sees it below
// the fileset root (rootPath), or the path itself (the data root).
bool isProtectedTargetPath(const QString &path);

// The root of fileset target paths: "/", or the system root of the
// SystemRoot seam followed by "/" when a test installed one.
QString rootPath();
// The text that prefixes server-given paths: empty unless a system root is
// installed.
QString rootPathOverride();
// A target path as the system sees it: with the root override taken off
// ("<override>/home/a" is "/home/a"); other paths unchanged.
QString pathBelowRoot(const QString &path);

} // namespace VT
