/*
 * Tracks the status of one fileset revision and answers questions about its properties, folders
 * and files. Property queries go through properties(), which runs processFilesetContainer() while
 * m_loaded is false; code that walks m_folders or m_files directly sees just what has been loaded
 * by then. setStatus() stamps the time and emits statusUpdated, which the constructor relays to
 * the catalog. The license check runs asynchronously from requestLicenseStatus() to
 * slotVPPLicenseVerified() and repeats by timer while activation is pending. Free functions at the
 * end build display names and convert paths to and from the system root.
 */
#include "QtClient/FilesetContainer/FilesetContainer.h"

#include "QtClient/FilesetContainer/ContainerCatalog.h"
#include "QtClient/FilesetContainer/FilesetFileFetcher.h"
#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "core/FilesetPropertyKeys.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/SystemRoot.h"
#include "network/NetworkReply.h"
#include "network/VPPRestClient.h"
#include "security/ClientFingerprint.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QTimer>

namespace VT {

namespace {

const QString kRebootMarkerPath = QStringLiteral("/usr/local/etc/vantrellReboot.txt");
const QString kFlatPackagePrefix = QStringLiteral("FlatPackage-");

// A status listed here makes isActive() true whatever m_active says. Errors and running installs
// count as well; kStatusScriptFailure is left to isActiveOrScriptFailure().
constexpr FilesetStatusValue kActiveStatuses[] = {
    kStatusFilesetError,          kStatusActive,
    kStatusInstalledSuccessfully, kStatusInstallerRunning,
    kStatusLicenseAssociated,     kStatusInstalledViaAppStore,
    kStatusInstallingViaAppStore,
};

// Looks the signal up in the object's meta-object by normalized text, so spacing in the signature
// does not matter; a null object gives false. A string-based connect to a missing signal would
// fail only at run time, with a warning.
bool hasSignal(const QObject *object, const char *signature)
{
    return object && object->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signature)) >= 0;
}

} // namespace

ContainerCatalog::~ContainerCatalog() = default;
FilesetFileFetcher::~FilesetFileFetcher() = default;
// These bodies drop what they get: a set passed in comes back unchanged. Only the preferences file
// leaves a trace, as a log line.
void ContainerCatalog::getAllWaitingAndActiveFolders(QSet<QString> &, quint32) { }
void ContainerCatalog::getAllWaitingAndActivePaths(QSet<QString> &, quint32) { }
void ContainerCatalog::processNewPreferences(const QString &path)
{
    VT_LOG(Log::Info, QStringLiteral("No preferences manager takes the preferences file %1").arg(path));
}
void ContainerCatalog::setFilesetScriptStatus(quint32, const gpb_client::FilesetScriptStatus &) { }
void ContainerCatalog::setKioskStatusText(const QString &) { }
void ContainerCatalog::setKioskProgress(double) { }

FilesetContainer::FilesetContainer(QObject *catalog, quint32 revisionId, quint32 version, quint32 filesetId,
                                   const QString &name, const QString &revisionName, FilesetStatusValue status,
                                   qint64 statusTime)
    : m_catalog(catalog)
    , m_revisionId(revisionId)
    , m_version(version)
    , m_name(name)
    , m_revisionName(revisionName)
    , m_status(status)
    , m_statusTime(statusTime)
    , m_filesetId(filesetId)
{
    registerFilesetStatusValue();
    // Signal is connected to signal, so the catalog re-emits with the same arguments. A catalog
    // that lacks the signal is simply not wired.
    if (hasSignal(catalog, "filesetStatusChanged(quint32,FilesetStatusValue,quint32,float)"))
        connect(this, SIGNAL(statusUpdated(quint32, FilesetStatusValue, quint32, float)), catalog,
                SIGNAL(filesetStatusChanged(quint32, FilesetStatusValue, quint32, float)));
    if (hasSignal(catalog, "rebootMessageChanged(QString,QString)"))
        connect(this, SIGNAL(rebootMessageChanged(QString, QString)), catalog,
                SIGNAL(rebootMessageChanged(QString, QString)));
}

FilesetContainer::~FilesetContainer() = default;

ContainerCatalog *FilesetContainer::catalogServices() const
{
    // The catalog is held as a plain QObject, so the cast gives null when there is none or when it
    // does not implement ContainerCatalog. Callers must test the result.
    return dynamic_cast<ContainerCatalog *>(m_catalog);
}

void FilesetContainer::setStatus(FilesetStatusValue status, float progress)
{
    // A repeated status is dropped only without progress: the same status with 0.5 still renews
    // the time and is emitted, with 0 it is not.
    if (status == m_status && progress == 0.0f)
        return;
    VT_LOG(Log::Debug, QStringLiteral("%1 changing status to %2").arg(displayName(true)).arg(status));
    m_status = status;
    m_statusTime = QDateTime::currentSecsSinceEpoch();
    emit statusUpdated(m_revisionId, status, quint32(m_statusTime), progress);
}

bool FilesetContainer::isActive() const
{
    for (FilesetStatusValue active : kActiveStatuses)
        if (m_status == active)
            return true;
    // The license reply sets m_active, so a fileset whose license is still activating counts as
    // active although that status is not in the table.
    return m_active;
}

bool FilesetContainer::isActiveOrScriptFailure() const
{
    return m_status == kStatusScriptFailure || isActive();
}

const QVariantMap &FilesetContainer::properties()
{
    // The first query may load the container, which is why the property queries are not const. The
    // result of the load is not passed on; after a failure the map is returned as it stands.
    if (!m_loaded)
        processFilesetContainer();
    return m_properties;
}

QString FilesetContainer::containerFolder() const
{
    return Paths::filesetContainerFile(m_revisionId, m_version);
}

FolderPtr FilesetContainer::folderById(quint32 folderId) const
{
    if (folderId == Folder::kRootFolderId) {
        // The root is built anew for each call, so changes made to the returned object do not
        // reach later callers. Other IDs share the stored folder, and an unknown ID gives null.
        FolderPtr root = Folder::makeRoot();
        root->setTargetPath(rootPath());
        return root;
    }
    return m_folders.value(folderId);
}

QString FilesetContainer::folderPathById(quint32 folderId) const
{
    const FolderPtr folder = folderById(folderId);
    return folder ? folder->targetPath() : QString();
}

bool FilesetContainer::fileMatchesExactly(quint32 fileId) const
{
    const FilePtr file = m_files.value(fileId);
    // Const holds for the container only: the check sets or clears the recent-success flag of the
    // file. An unknown ID gives false.
    return file && file->targetMatchesExactly();
}

quint32 FilesetContainer::highestFileIdWithSuffix(const QString &suffix) const
{
    // 0 also stands for no match. The suffix comparison is case-sensitive.
    quint32 highest = 0;
    for (const FilePtr &file : m_files)
        if (file->name().endsWith(suffix))
            highest = qMax(highest, file->fileId());
    return highest;
}

QString FilesetContainer::displayName(bool withIds) const
{
    return filesetDisplayName(m_name, m_filesetId, m_revisionName, m_revisionId, withIds);
}

bool FilesetContainer::isProfileFileset()
{
    return filesetSubTypeIs22(properties());
}

bool FilesetContainer::isWindowsProfileFileset()
{
    return filesetSubTypeIs41(properties());
}

bool FilesetContainer::isPolicyFileset()
{
    return filesetSubTypeIs36(properties());
}

bool FilesetContainer::isDdmAssetFileset()
{
    return filesetSubTypeIs47(properties());
}

bool FilesetContainer::isDdmConfigurationFileset()
{
    return filesetSubTypeIs46(properties());
}

bool FilesetContainer::isWin64BitReady()
{
    return filesetIsWin64BitReady(properties());
}

bool FilesetContainer::requiresReboot()
{
    // Reading the properties first also triggers the load, so the loop below does not run over a
    // container that was never read.
    if (filesetRebootFlag(properties()))
        return true;
    for (const FilePtr &file : m_files)
        if (file->targetPath() == kRebootMarkerPath)
            return true;
    return false;
}

quint8 FilesetContainer::rebootOption()
{
    return filesetRebootOption(properties());
}

bool FilesetContainer::isCritical()
{
    return filesetIsCritical(properties());
}

bool FilesetContainer::requiresAuthenticatedRestart()
{
    return properties().value(FilesetProperty::kAuthenticatedRestart, false).toBool();
}

bool FilesetContainer::uninstallsWhenPassive()
{
    const QVariantMap &props = properties();
    // Only subtype 45 can answer no, and it does so when its autopkg property is off.
    return !filesetSubTypeIs45(props) || filesetAutopkgUninstallWhenPassive(props);
}

qint64 FilesetContainer::totalFileSize()
{
    // A failed load gives 0, which a caller cannot tell from a fileset whose files are all empty.
    if (!m_loaded && processFilesetContainer() != 0)
        return 0;
    qint64 total = 0;
    for (const FilePtr &file : m_files)
        total += file->dataForkSize() + file->resourceForkSize();
    return total;
}

void FilesetContainer::announceReboot()
{
    const QVariantMap &props = properties();
    // Only the property flag counts here. A fileset that requiresReboot() accepts because of its
    // marker file alone announces nothing.
    if (!filesetRebootFlag(props))
        return;
    QString message = props.value(FilesetProperty::kGuiMessage).toString();
    if (message.isEmpty())
        message = defaultRebootMessage();
    emit rebootMessageChanged(message, rebootNotice());
}

bool FilesetContainer::isInstallerPackageFileset()
{
    // Only a yes is remembered. The function does not load the container, so a no may just mean
    // that m_folders is still empty and has to be worked out again on the next call.
    if (m_installer)
        return true;
    const QString installers = Paths::installersFolderName();
    for (const FolderPtr &folder : m_folders) {
        const QString &path = folder->targetPath();
        if (path.contains(installers)
            && (path.endsWith(QLatin1String("pkg")) || path.endsWith(QLatin1String("mpkg"))
                || path.endsWith(QLatin1String("msi")))) {
            m_installer = true;
            return true;
        }
    }
    return false;
}

// Both parameters are outputs and stay untouched when the fileset holds no installer package. The
// container should be loaded before the call, because the check looks at m_folders as it is.
void FilesetContainer::findInstallerPackages(QString &name, QString &path)
{
    if (!isInstallerPackageFileset())
        return;
    const QString propertyName = filesetPatchInstallerName(properties());
    const bool nameFromProperty = !propertyName.isEmpty();
    if (nameFromProperty)
        name = propertyName;

    const QString installers = Paths::installersFolder();
    FolderPtr found;
    // Declared outside the loop because the cases below need them: after the break they describe
    // the folder that was found.
    bool pkgRule = false;
    bool msiRule = false;
    for (const FolderPtr &folder : m_folders) {
        const QString target = QDir::toNativeSeparators(folder->targetPath());
        pkgRule = target.endsWith(QLatin1String("pkg")) && target.startsWith(installers);
        msiRule = target.endsWith(QLatin1String("msi"));
        if (pkgRule || msiRule) {
            found = folder;
            break;
        }
    }
    // The check above accepts the installers folder name anywhere in a path, while the pkg rule
    // wants it at the start, so there may be no match here. Then path stays as passed in, though
    // name may already hold the property's value.
    if (!found)
        return;
    const bool flatPackage = found->name().startsWith(kFlatPackagePrefix);
    const QString target = found->targetPath();
    if (nameFromProperty) {
        path = target;
    } else if (flatPackage && pkgRule) {
        // Folder "FlatPackage-Tool.pkg" gives the name "Tool.pkg" and the path
        // "<target>/Tool.pkg". The path is complete at this point, and the return keeps the name
        // from being appended a second time.
        name = QString(found->name()).remove(kFlatPackagePrefix);
        path = target + QLatin1Char('/') + name;
        return;
    } else {
        name = found->name();
        path = target;
    }
    // A flat package or an msi is a file inside its folder, so the name is added: folder
    // "Tool.msi" gives "<target>/Tool.msi". A plain "Tool.pkg" folder is the package itself and
    // its path ends there.
    if (flatPackage || msiRule)
        path += QLatin1Char('/') + name;
}

void FilesetContainer::requestLicenseStatus()
{
    const QString endpoint = QStringLiteral("license_status/%1/%2?extended=1")
                                 .arg(RestClient::encodeComponent(ClientFingerprint::instance()->fingerprint()))
                                 .arg(filesetIosApplicationId(properties()));
    VPPRestClient::instance()->getAsync(endpoint, this, &FilesetContainer::slotVPPLicenseVerified);
}

void FilesetContainer::slotVPPLicenseVerified(const NetworkReply &reply)
{
    ContainerCatalog *catalog = catalogServices();
    if (reply.networkError != 0 || !reply.errorString.isEmpty()) {
        // Cleared before setStatus() emits, so a directly connected slot that calls isActive()
        // already gets the new answer.
        m_active = false;
        VT_LOG(Log::Fatal, QStringLiteral("%1 returned error %2 on url %3.")
                               .arg(QStringLiteral("void VT::FilesetContainer::slotVPPLicenseVerified(const "
                                                   "NetworkReply&)"),
                                    reply.errorMessage(), reply.request.url().toString()));
        VT_LOG(Log::Info, QStringLiteral("Fileset %1 status set to %2")
                              .arg(displayName(true), filesetStatusText(kStatusLicenseFatalError, 0, false)));
        setStatus(kStatusLicenseFatalError);
        if (catalog)
            catalog->sendFilesetStatus(kStatusLicenseFatalError, m_revisionId, m_version, 0, m_associationId);
        return;
    }
    // The raw body is parsed only when the reply brings no parsed JSON. If neither yields an
    // object the map is empty, and a missing "status" reads as 0.
    const QVariantMap body =
        reply.json.isValid() ? reply.json.toMap() : QJsonDocument::fromJson(reply.body).toVariant().toMap();
    const FilesetStatusValue status = body.value(QStringLiteral("status")).toInt();
    VT_LOG(Log::Debug, QStringLiteral("[%1] Received new license status for %2: %3")
                           .arg(QStringLiteral("slotVPPLicenseVerified"), displayName(true))
                           .arg(status));
    m_active = true;
    // While activation is pending, neither m_status nor the catalog is touched; the request is
    // just repeated after kLicenseRetryMs.
    if (status == kStatusActivating) {
        if (!m_licenseRetryTimer) {
            m_licenseRetryTimer = new QTimer(this);
            m_licenseRetryTimer->setSingleShot(true);
            m_licenseRetryTimer->setInterval(kLicenseRetryMs);
            connect(m_licenseRetryTimer, &QTimer::timeout, this, &FilesetContainer::requestLicenseStatus);
        }
        // One single-shot timer is reused, and start() on a running timer begins its interval
        // again, so at most one retry is pending.
        m_licenseRetryTimer->start();
        return;
    }
    VT_LOG(Log::Info,
           QStringLiteral("Fileset %1 status set to %2").arg(displayName(true), filesetStatusText(status, 0, false)));
    setStatus(status);
    // Runs even when setStatus() stayed silent because the status had not changed.
    if (catalog)
        catalog->setFilesetStatus(m_revisionId, m_version, status, true, m_associationId);
}

// For "Tools" (12) and revision "v2" (34) the text is "Fileset Tools, revision v2", or with
// alwaysIds "Fileset Tools, ID 12, revision v2, ID 34". An empty name is replaced by its ID:
// "Fileset ID 12, revision ID 34".
QString filesetDisplayName(const QString &name, quint32 filesetId, const QString &revisionName, quint32 revisionId,
                           bool alwaysIds)
{
    QString text = QCoreApplication::translate("VT::FilesetContainer", "Fileset ") + name;
    if (!name.isEmpty())
        text += QStringLiteral(", ");
    if (name.isEmpty() || alwaysIds)
        text += QStringLiteral("ID %1, ").arg(filesetId);
    text += QCoreApplication::translate("VT::FilesetContainer", "revision ") + revisionName;
    if (revisionName.isEmpty() || alwaysIds) {
        if (!revisionName.isEmpty())
            text += QStringLiteral(", ");
        text += QStringLiteral("ID %1").arg(revisionId);
    }
    return text;
}

QString rootPathOverride()
{
    return systemFilePath(QString());
}

QString rootPath()
{
    // Without an override this is "/"; an override of "/mnt/sys" gives "/mnt/sys/".
    return rootPathOverride() + QLatin1Char('/');
}

QString pathBelowRoot(const QString &path)
{
    const QString root = rootPathOverride();
    if (root.isEmpty())
        return path;
    if (path == root)
        return QStringLiteral("/");
    // The added slash keeps siblings out: with root "/mnt/sys", "/mnt/sys/etc/x" becomes "/etc/x",
    // while "/mnt/system/x" is returned unchanged. Cutting at root.size() leaves the leading slash
    // in place.
    if (path.startsWith(root + QLatin1Char('/')))
        return path.mid(root.size());
    return path;
}

} // namespace VT
