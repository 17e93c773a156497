// The catalog's installers.
#include "QtClient/Catalog/Catalog.h"

#include "QtClient/Catalog/InstallerInfo.h"
#include "QtClient/FilesetContainer/File.h"
#include "QtClient/FilesetContainer/Folder.h"
#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "core/FilesetPropertyKeys.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/PlatformHooks.h"
#include "core/SystemActions.h"
#include "core/TextAndValueHelpers.h"
#include "servers/StatusServer.h"
#include "vantrell/vt_gpb/InstallersInfo.pb.h"
#include "vt_gpb/InstallerInfoProperties.h"

#include <QDir>
#include <QFileInfo>

namespace VT {

namespace {

// Subtype that sends a fileset with a software update ID down the MDM branch of
// runInstallerWithID, where no package is installed or deleted.
constexpr quint32 kSubTypeMdmOsUpdate = 40;
// A fileset of this subtype matches neither branch of runInstallerWithID, so no package is touched
// and the result is the failed status.
constexpr quint32 kSubTypeSoftwareUpdate = 48;
// Must stay different from 0, since the callers of installPackage take 0 as success.
constexpr int kNoPackageInstalled = -1; // this platform installs no package

// A name the server gives for one component of a path: a folder or a file
// name, never a way up or across.
bool isPlainName(const QString &name)
{
    // An empty name would make the joined path mean the parent folder itself, and a null character
    // could end the path early in a system call. "10.2" passes; "a/b", "." and ".." do not.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..") && !name.contains(QChar(0));
}

// Whether a folder above the path (up to the file system's root) is a
// symbolic link, so that the path would lead elsewhere than it says.
bool passesThroughLink(const QString &cleanPath)
{
    // The walk starts one level up, so the last component may itself be a link: for /a/b/c it
    // tests /a/b, then /a.
    QString parent = QFileInfo(cleanPath).path();
    // Expects an absolute, cleaned path. The root "/" has length 1 and ends the loop.
    while (parent.size() > 1) {
        if (QFileInfo(parent).isSymLink())
            return true;
        // Drops one component per turn, which is what makes the loop end.
        parent = QFileInfo(parent).path();
    }
    return false;
}

// Compares text and does not look at the disk, so callers have to clean the path first and check
// for links separately.
bool isInside(const QString &cleanPath, const QString &folder)
{
    // The added slash keeps /s/ab from counting as inside /s/a; it also means that a folder is not
    // inside itself.
    return cleanPath.startsWith(QDir::cleanPath(folder) + QLatin1Char('/'));
}

// Puts the whole list on one line, for the trace log.
QString textOf(const gpb_installer::InstallerInfoList &list)
{
    return QString::fromStdString(list.ShortDebugString());
}

} // namespace

// The two parts are joined as plain text, with no separator added between them.
QString Catalog::installerSupportFolder()
{
    // Below the fileset root, so that a test's root holds it.
    return rootPathOverride() + Paths::installersFolder();
}

// The gate installPackage passes before it deletes anything. A path qualifies on one of three
// grounds: it lies in the fileset's own update folder, it is the target of one of its files, or it
// is the target of one of its folders, ends in "pkg" and lies in the support folder.
bool Catalog::isRemovableInstallerPath(const FilesetContainerPtr &container, const QString &path)
{
    // A relative path would depend on the process's working directory, so it is refused before the
    // comparisons.
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    // Resolves "." and ".." as text; without this, /s/U1/../U2/x would start with /s/U1/ and pass
    // as inside it.
    const QString clean = QDir::cleanPath(path);
    // The comparisons below look at text alone, so a link higher up has to be ruled out before
    // they mean anything.
    if (passesThroughLink(clean))
        return false;
    // A software update's packages lie in its own folder below the support
    // folder; the support folder also holds other filesets' installers.
    const QString updateId = filesetSoftwareUpdateId(container->properties());
    // With ID U1, <support>/U1/a.pkg qualifies and <support>/U10/a.pkg does not. A fileset without
    // an update ID fails isPlainName and goes on to the checks below.
    if (isPlainName(updateId) && isInside(clean, installerSupportFolder() + QLatin1Char('/') + updateId))
        return true;
    // Both sides are cleaned, so a doubled slash in the stored target path does not prevent a
    // match.
    for (const FilePtr &file : container->files())
        if (!file->targetPath().isEmpty() && QDir::cleanPath(file->targetPath()) == clean)
            return true;
    // A package bundle is a folder of the fileset in the support folder.
    if (clean.endsWith(QLatin1String("pkg")) && isInside(clean, installerSupportFolder()))
        for (const FolderPtr &folder : container->folders())
            if (!folder->targetPath().isEmpty() && QDir::cleanPath(folder->targetPath()) == clean)
                return true;
    // Matching none of the three grounds means the path is left alone.
    return false;
}

// Reports the running status, picks a branch by update ID and subtype, then reports the outcome to
// the server and the user. Returns 0 on success or when there is nothing to install, and otherwise
// a status code.
int Catalog::runInstallerWithID(const FilesetContainerPtr &container)
{
    // Leaves before any status is sent, so an ordinary fileset passes through without a trace.
    if (!container->isInstallerPackageFileset())
        return 0;
    const quint32 revision = container->revisionId();
    sendFilesetStatus(kStatusInstallerRunning, revision, container->version(), 0, container->associationId(),
                      __FILE__, __LINE__);

    QString name;
    QString path;
    // Fills both variables. The path serves the single-package branch; the name heads the final
    // status text.
    container->findInstallerPackages(name, path);
    VT_LOG(Log::Trace, QStringLiteral("runInstallerWithID : name = %1, path = %2").arg(name, path));
    const QVariantMap &properties = container->properties();
    gpb_installer::InstallerInfoList list = installerInfoListFromProperties(properties);
    VT_LOG(Log::Trace, QStringLiteral("runInstallerWithID : installerList = %1").arg(textOf(list)));

    const quint32 subType = filesetSubType(properties);
    const QString updateId = filesetSoftwareUpdateId(properties);
    // Stays false unless a branch sets it, so a fileset that fits no branch ends as failed.
    bool succeeded = false;
    // With an update ID, the packages come from the update's own folder; without one, the single
    // package found above is used.
    if (!updateId.isEmpty() && subType != kSubTypeSoftwareUpdate) {
        if (subType == kSubTypeMdmOsUpdate) {
            if (!isAppleDeviceManagementPlatform()) {
                // Nothing here can take the update over: it is not
                // supported, and the action gives up on it.
                VT_LOG(Log::Info, QStringLiteral("%1: OS update of %2 cannot be managed by MDM on this platform.")
                                      .arg(QStringLiteral("int VT::Catalog::runInstallerWithID(const "
                                                          "VT::FilesetContainerPtr&)"),
                                           container->displayName(true)));
                // This status takes the place of the general one at the end, which the early
                // return skips along with the kiosk text.
                setStatusForRevision(revision, container->version(), kStatusMdmOsUpdateNotSupported, true,
                                     container->associationId(), __FILE__, __LINE__);
                return kStatusMdmOsUpdateNotSupported;
            }
            // Guards the index below: the list may be empty, and then nothing is logged.
            if (!list.installer_info_list().empty())
                VT_LOG(Log::Info, QStringLiteral("%1: OS update %2 is sent to MDM for management.")
                                      .arg(QStringLiteral("int VT::Catalog::runInstallerWithID(const "
                                                          "VT::FilesetContainerPtr&)"),
                                           QString::fromStdString(list.installer_info_list(0).unique_identifier())));
            // Leaving the update to MDM counts as success here, though this branch installs
            // nothing itself.
            succeeded = true;
        } else if (installSoftwareUpdatePackages(container, name, updateId, list) == 0) {
            VT_LOG(Log::Info, QStringLiteral("SU %1 has been installed, removing it from the list of pending su "
                                             "filesets")
                                  .arg(container->displayName(true)));
            // On a failure the revision stays among the pending updates.
            m_pendingSoftwareUpdates.remove(revision);
            succeeded = true;
        }
    } else if (subType != kSubTypeSoftwareUpdate) {
        // An empty path or a missing file means no attempt, and the fileset ends as failed.
        const bool found = !path.isEmpty() && QFileInfo::exists(path);
        VT_LOG(Log::Trace, QStringLiteral("runInstallerWithID : found #1 = %1").arg(found ? QLatin1String("true") : QLatin1String("false")));
        if (found) {
            if (list.installer_info_list().empty()) {
                // The platform would read the package's own list; this one
                // derives none.
                const InstallerInfo info(path);
                Q_UNUSED(info);
            }
            VT_LOG(Log::Trace, QStringLiteral("runInstallerWithID : new installerList #1 = %1").arg(textOf(list)));
            // An empty entry stands in when the list has none, so that the log line does not index
            // past the end.
            const gpb_installer::InstallerInfo first =
                list.installer_info_list().empty() ? gpb_installer::InstallerInfo() : list.installer_info_list(0);
            VT_LOG(Log::Trace, QStringLiteral("runInstallerWithID : installer #1 = %1")
                                   .arg(QString::fromStdString(first.ShortDebugString())));
            // Serves the trace line; installPackage is not given these parameters.
            const QStringList parameters =
                splitCommandLine(properties.value(FilesetProperty::kCustomMsiInstallOptions).toString(), false);
            VT_LOG(Log::Trace,
                   QStringLiteral("runInstallerWithID : parameters #1 = %1").arg(parameters.join(QLatin1Char(' '))));
            // On this platform the call deletes the package and returns -1, so this branch ends in
            // the failed status.
            const int result = installPackage(container, path);
            VT_LOG(Log::Trace, QStringLiteral("runInstallerWithID : installPackage returned %1").arg(result));
            succeeded = result == 0;
        }
    }

    const QString text = name + (succeeded ? tr(" Installation Successfully") : tr(" Installation Failed"));
    setStatusForRevision(revision, container->version(),
                         succeeded ? kStatusInstalledSuccessfully : kStatusInstallFailed, true,
                         container->associationId(), __FILE__, __LINE__);
    setKioskStatusText(text);
    StatusServer::instance()->setStatusText(text);
    // The caller gets the general failure status, not the package's own result, which is in the
    // trace log alone.
    return succeeded ? 0 : kStatusInstallFailed;
}

// Works in three steps: check every name, handle the packages in list order, then delete the
// update's folder. Returns 0 if at least one package was installed, otherwise the last failure.
int Catalog::installSoftwareUpdatePackages(const FilesetContainerPtr &container, const QString &installerName,
                                           const QString &softwareUpdateId,
                                           const gpb_installer::InstallerInfoList &packages)
{
    Q_UNUSED(installerName);
    // The server names the folder and the packages: each must stay one
    // name below the support folder, or nothing is touched.
    if (!isPlainName(softwareUpdateId)) {
        VT_LOG(Log::Fatal, QStringLiteral("Catalog::runInstallerWithID: refusing software update ID \"%1\": not a "
                                          "plain folder name")
                               .arg(softwareUpdateId));
        // Returns ahead of the cleanup as well, since the folder to delete would be built from
        // this very ID.
        return kNoPackageInstalled;
    }
    // Runs over the whole list first: if the third name is bad, the first two packages have not
    // been touched yet. Entries without a name pass here and are skipped in the second loop.
    for (const gpb_installer::InstallerInfo &entry : packages.installer_info_list()) {
        if (entry.has_pkg_name() && !isPlainName(QString::fromStdString(entry.pkg_name()))) {
            VT_LOG(Log::Fatal, QStringLiteral("Catalog::runInstallerWithID: refusing package name \"%1\": not a "
                                              "plain file name")
                                   .arg(QString::fromStdString(entry.pkg_name())));
            return kNoPackageInstalled;
        }
    }

    const QString folder = installerSupportFolder() + QLatin1Char('/') + softwareUpdateId + QLatin1Char('/');
    bool anyInstalled = false;
    // Also the answer for an empty list, or one in which no entry has a name.
    int lastFailure = kNoPackageInstalled; // the platform prepares no software update
    for (const gpb_installer::InstallerInfo &entry : packages.installer_info_list()) {
        if (!entry.has_pkg_name()) {
            VT_LOG(Log::Fatal, QStringLiteral("Catalog::runInstallerWithID: package without a name"));
            // A nameless entry counts neither as installed nor as a failure, and the rest still
            // get their turn.
            continue;
        }
        const QStringList parameters = splitCommandLine(QString::fromStdString(entry.install_parameters()), false);
        Q_UNUSED(parameters); // what a platform's installer would be given
        // The joined path is checked once more in there, against the update ID in the container's
        // own properties.
        const int result = installPackage(container, folder + QString::fromStdString(entry.pkg_name()));
        if (result == 0)
            anyInstalled = true;
        else
            lastFailure = result;
    }
    // Cleaning drops the trailing slash. With it, the link check would begin at the folder itself
    // instead of its parent.
    const QString clean = QDir::cleanPath(folder);
    // The link check comes first, so nothing is deleted when it fails. The cleanup runs whatever
    // the packages returned.
    if (!passesThroughLink(clean) && SystemActions::current().removeRecursively(clean))
        VT_LOG(Log::Info, QStringLiteral("InstallerSupport deleted Installer folder %1").arg(folder));
    else
        VT_LOG(Log::Fatal, QStringLiteral("InstallerSupport failed to clean update folder %1").arg(folder));
    return anyInstalled ? 0 : lastFailure;
}

// Ends in kNoPackageInstalled on each path, whether or not the deletion worked; the log is where
// the cases differ.
int Catalog::installPackage(const FilesetContainerPtr &container, const QString &path)
{
    // This platform installs no package: the installer only goes, and only
    // when it is the fileset's own or lies in the support folder.
    if (!isRemovableInstallerPath(container, path)) {
        VT_LOG(Log::Fatal, QStringLiteral("An error occurred while deleting %1: not an installer of %2")
                               .arg(path, container->displayName(true)));
        return kNoPackageInstalled;
    }
    // Deletes the cleaned form, the same one that was checked. The removal is recursive because a
    // package may be a folder.
    if (SystemActions::current().removeRecursively(QDir::cleanPath(path)))
        VT_LOG(Log::Debug, QStringLiteral("Deleted Installer: %1").arg(path));
    else
        VT_LOG(Log::Fatal, QStringLiteral("An error occurred while deleting %1").arg(path));
    return kNoPackageInstalled;
}

} // namespace VT
