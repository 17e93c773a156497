// The configuration profile of a profile fileset (sub type 22): install,
// update, verification, removal and the download of its profile file.
#include "QtClient/FilesetContainer/ConfigurationProfiles.h"
#include "QtClient/FilesetContainer/ContainerCatalog.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "core/ClientConstants.h"
#include "core/FilesetPropertyKeys.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/PlistFiles.h"
#include "core/Sessions.h"
#include "security/CmsSignature.h"
#include "vantrell/vt_gpb/KioskProtocol.pb.h"
#include "vantrell/vt_gpb/VTDjangoRestMessages.pb.h"

#include <QFile>
#include <QSettings>

#include <memory>

namespace VT {

namespace {

// Result of fetchFiles() that downloadProfile() turns into kStatusNetworkErrorTryLater; its other
// results are passed on as they are.
constexpr qint32 kDownloadNetworkError = -7;

// Takes ownership of the settings object, so it is destroyed at the end of the caller's scope,
// which is also when QSettings writes out changes still pending.
std::unique_ptr<QSettings> catalogSettings()
{
    return std::unique_ptr<QSettings>(openCatalogSettings());
}

} // namespace

// The identifier in the fileset's attributes wins; without one it is read from the stored profile
// file. The result can therefore be empty before the file is downloaded and filled afterwards,
// which is why callers ask again after ensureProfileFile(). It is also empty when the fileset has
// no profile file (ID 0).
QString FilesetContainer::profileIdentifier()
{
    const vt_rest_server::ProfileAttributes attributes = filesetProfileAttributes(properties());
    if (!attributes.profile_id().empty())
        return QString::fromStdString(attributes.profile_id());
    const quint32 fileId = mobileconfigFileId();
    if (fileId == 0)
        return {};
    return profileFileIdentifier(Paths::fileDataPath(fileId));
}

bool FilesetContainer::isSystemProfile()
{
    return isProfileFileset() && filesetProfileAttributes(properties()).system();
}

bool FilesetContainer::isUserProfile()
{
    return isProfileFileset() && filesetProfileAttributes(properties()).users();
}

// The group is one of the kProfileGroup constants. True means the profile is recorded as handled
// by device management for that group, so the profiles command is not to be used for it.
bool FilesetContainer::profileInstallationTypeIs2(int group)
{
    const std::unique_ptr<QSettings> settings = catalogSettings();
    return profileInstallationType(*settings, profileIdentifier(), group) == kProfileHandledByDeviceManagement;
}

gpb_kiosk::ModelProfile FilesetContainer::profileRecord()
{
    const vt_rest_server::ProfileAttributes attributes = filesetProfileAttributes(properties());
    gpb_kiosk::ModelProfile record;
    record.set_profile_id(profileIdentifier().toStdString());
    record.set_fs_id(m_revisionId);
    record.set_version(m_version);
    // Copied only when present, so the record keeps "not set" apart from an explicit false.
    if (attributes.has_reinstall())
        record.set_reinstall(attributes.reinstall());
    return record;
}

QStringList FilesetContainer::profileGroupsWithInstallationType(QSettings &catalogSettings, int type)
{
    // The VT:: qualifier is needed: inside the class the plain name finds this method, not the
    // free function of the same name.
    return VT::profileGroupsWithInstallationType(catalogSettings, profileIdentifier(), isSystemProfile(),
                                                 isUserProfile(), type);
}

// Tells whether the catalog still records this profile for the scope it no longer has. Call it
// before removeProfile(), which erases the records it looks at.
bool FilesetContainer::profileScopeChanged()
{
    const vt_rest_server::ProfileAttributes attributes = filesetProfileAttributes(properties());
    // With both flags set, or neither, no recorded group can be told to be the wrong one.
    if (attributes.users() == attributes.system())
        return false;
    const QString identifier = profileIdentifier();
    if (identifier.isEmpty())
        return false;
    const std::unique_ptr<QSettings> settings = catalogSettings();
    settings->beginGroup(CatalogSettingsKey::kProfilesInstallationType);
    bool changed = false;
    for (const QString &group : settings->childGroups()) {
        const bool systemGroup = group == CatalogSettingsKey::kSystemGroup;
        // A user-only profile recorded for the computer, or a system-only
        // profile recorded for a user.
        if (systemGroup == attributes.users() && settings->contains(group + QLatin1Char('/') + identifier)) {
            changed = true;
            break;
        }
    }
    settings->endGroup();
    return changed;
}

// Activates the profile and records how it was installed. A fileset of another kind gives 0 with
// nothing done. The profiles command is run here only for a system profile that device management
// does not handle; the other successful paths just write the installation type and set the fileset
// active.
int FilesetContainer::installProfiles()
{
    if (!isProfileFileset())
        return 0;
    if (!profilesCommandUsable()) {
        VT_LOG(Log::Info, QStringLiteral("Installing profiles via command line unsupported since macOS Big Sur"));
        setStatus(kStatusProfilesCommandUnusable);
        return kStatusProfilesCommandUnusable;
    }
    const QString identifier = profileIdentifier();
    const std::unique_ptr<QSettings> settings = catalogSettings();
    // A profile without the system flag is only recorded for the session user. With nobody logged
    // in there is no group to record it under, so the fileset stays inactive and the caller gets
    // kStatusWaitingForLogin.
    if (!isSystemProfile()) {
        const QString user = profileGroupName(kProfileGroupSessionUser);
        if (user.isEmpty())
            return kStatusWaitingForLogin;
        // A record of device management is kept; whatever else was recorded becomes
        // kProfileInstalledByCommand.
        const int type = profileInstallationType(*settings, identifier, kProfileGroupSessionUser)
                                 == kProfileHandledByDeviceManagement
                             ? kProfileHandledByDeviceManagement
                             : kProfileInstalledByCommand;
        setProfileInstallationType(*settings, identifier, user, type);
        setActive();
        return 0;
    }
    if (profileInstallationType(*settings, identifier, kProfileGroupSystem) == kProfileHandledByDeviceManagement) {
        setProfileInstallationType(*settings, identifier, CatalogSettingsKey::kSystemGroup,
                                   kProfileHandledByDeviceManagement);
        setActive();
        return 0;
    }
    // The file must be in place before profileRecord() is built, since the identifier in that
    // record may have to be read from it.
    const QString path = Paths::fileDataPath(mobileconfigFileId());
    const int ensured = ensureProfileFile(path);
    if (ensured != 0)
        return ensured;
    const QString error = installProfile(profileRecord(), path);
    if (!error.isEmpty()) {
        VT_LOG(Log::Fatal, QStringLiteral("Could not activate profile id %1 for %2 reason %3")
                               .arg(profileIdentifier(), displayName(true), error));
        return kStatusProfileInstallFailed;
    }
    VT_LOG(Log::Info, QStringLiteral("Installed profile id %1 for %2").arg(profileIdentifier(), displayName(true)));
    // The identifier is asked for again instead of using the local one, which may have been read
    // before the file was downloaded.
    setProfileInstallationType(*settings, profileIdentifier(), CatalogSettingsKey::kSystemGroup,
                               kProfileInstalledByCommand);
    setActive();
    return 0;
}

int FilesetContainer::updateProfileFileset()
{
    VT_LOG(Log::Info, QStringLiteral("Updating profile fileset: %1").arg(m_name));
    const bool userProfile = isUserProfile();
    const bool systemProfile = isSystemProfile();
    // Each scope the profile is flagged for must be recorded as handled by device management, and
    // the profiles command must be usable. A profile flagged for both scopes fails if one of the
    // two records is missing; one flagged for neither passes.
    const bool unmanageable = (userProfile && !profileInstallationTypeIs2(kProfileGroupSessionUser))
                              || (systemProfile && !profileInstallationTypeIs2(kProfileGroupSystem))
                              || (!profilesCommandUsable() && (userProfile || systemProfile));
    if (unmanageable) {
        VT_LOG(Log::Info, QStringLiteral("Profiles cannot be managed via profiles command on macOS 11+"));
        setStatus(kStatusProfilesCommandUnusable);
        if (ContainerCatalog *catalog = catalogServices())
            catalog->sendFilesetStatus(kStatusProfilesCommandUnusable, m_revisionId, m_version, 0, m_associationId);
        return kStatusProfilesCommandUnusable;
    }
    // The argument is evaluated first, while the old records still exist. Removal comes before
    // installation so that it cannot erase the records the installation writes. Its result is
    // ignored: a failed removal does not stop the new version from being installed.
    removeProfile(profileScopeChanged());
    return installProfiles();
}

// Without a scope change, a profile lacking the system flag just loses its user records. With one,
// the user records go and the system part below runs too, whichever way the scope moved: a profile
// now for users may still be installed for the computer.
int FilesetContainer::removeProfile(bool scopeChanged)
{
    if (!isProfileFileset())
        return 0;
    const QString identifier = profileIdentifier();
    const std::unique_ptr<QSettings> settings = catalogSettings();
    if (!isSystemProfile() || scopeChanged) {
        removeProfileInstallationTypes(*settings, identifier, kProfileRemoveUsers);
        if (!scopeChanged)
            return 0;
    }
    // Device management removes the profile itself, so here only the record is dropped and no
    // command is run.
    if (profileInstallationType(*settings, identifier, kProfileGroupSystem) == kProfileHandledByDeviceManagement) {
        removeProfileInstallationTypes(*settings, identifier, kProfileRemoveSystem);
        return 0;
    }
    const int ensured = ensureProfileFile(Paths::fileDataPath(mobileconfigFileId()));
    if (ensured != 0)
        return ensured;
    // The identifier may only be known from the file fetched just now.
    const QString installed = profileIdentifier();
    QString output;
    // The system record is erased only on success, so a profile that could not be removed remains
    // recorded as installed.
    const int code = uninstallProfile(installed, output);
    if (code == 0)
        removeProfileInstallationTypes(*settings, installed, kProfileRemoveSystem);
    else
        VT_LOG(Log::Fatal, QStringLiteral("Could not remove profile fileset %1, output: %2").arg(m_name, output));
    // Runs whatever the uninstall returned. value() gives a null pointer when the file is not in
    // the table, hence the test.
    if (const FilePtr file = m_files.value(mobileconfigFileId()))
        file->deletePassiveFile();
    return code;
}

// Reinstalls a system profile that has gone missing, if its attributes ask for that. Profiles
// handled by device management are left alone. Failures are logged at most, as there is no result
// to return.
void FilesetContainer::verifyProfileInstalled()
{
    if (!isProfileFileset() || profileInstallationTypeIs2(kProfileGroupSystem))
        return;
    const QString path = Paths::fileDataPath(mobileconfigFileId());
    QString identifier = profileIdentifier();
    if (identifier.isEmpty()) {
        if (ensureProfileFile(path) != 0)
            return;
        identifier = profileIdentifier();
    }
    // The presence of the key alone, not its value, skips the signature test. The stripped content
    // is discarded; what counts is the flag. A file that cannot be opened counts as unsigned.
    if (!properties().contains(FilesetProperty::kFsSignedProfileFilesetWithoutVerifyKey)) {
        QFile file(path);
        bool wasSigned = false;
        if (file.open(QIODevice::ReadOnly))
            removeCMSIfSigned(file.readAll(), &wasSigned);
        // A signed profile is not examined further.
        if (wasSigned)
            return;
    }
    const vt_rest_server::ProfileAttributes attributes = filesetProfileAttributes(properties());
    // verifyProfile() runs only when both flags are set. downloadProfile() is called directly, not
    // through ensureProfileFile(), so the file is fetched anew even if a copy exists.
    if (attributes.reinstall() && attributes.system() && !verifyProfile(identifier, true)) {
        if (downloadProfile() == 0)
            installProfiles();
    }
}

// Fetches the profile by its identifier when that and the file ID are known, and otherwise fetches
// all of the fileset's files. Returns 0 on success. In the first case every failure becomes
// kStatusNetworkErrorTryLater, and the original code appears only in the log.
int FilesetContainer::downloadProfile()
{
    const QString identifier = isProfileFileset() ? profileIdentifier() : QString();
    const quint32 fileId = mobileconfigFileId();
    if (!identifier.isEmpty() && fileId != 0) {
        const QString user = activeNonLocalGraphicalUser();
        const int result = fetchProfileToFile(identifier, fileId, user);
        if (result != 0) {
            VT_LOG(Log::Fatal, QStringLiteral("error: %1 failed to download profile id %2 for user %3 in %4")
                                   .arg(result)
                                   .arg(identifier, user, displayName(true)));
            return kStatusNetworkErrorTryLater;
        }
        VT_LOG(Log::Debug,
               QStringLiteral("downloaded profile id %1 for user %2 in %3").arg(identifier, user, displayName(true)));
        return 0;
    }
    // Without an identifier the profile comes with the fileset's files.
    if (!m_loaded) {
        const int read = processFilesetContainer();
        if (read != 0)
            return read;
    }
    const qint16 fetched = qint16(fetchFiles(m_files));
    return fetched == kDownloadNetworkError ? kStatusNetworkErrorTryLater : fetched;
}

// Only existence is checked, not content, so an outdated file is kept. Callers that need a fresh
// copy use downloadProfile().
int FilesetContainer::ensureProfileFile(const QString &path)
{
    if (QFile::exists(path))
        return 0;
    const int result = downloadProfile();
    if (result != 0)
        VT_LOG(Log::Fatal, QStringLiteral("failed to download missing profile for %1").arg(displayName(true)));
    return result;
}

QByteArray FilesetContainer::getProfileData()
{
    const quint32 fileId = mobileconfigFileId();
    // The result is ignored on purpose of the fallback: if the stored file cannot be had, the copy
    // at the file's target path is tried next. An empty array means that neither could be read, or
    // that the file itself is empty.
    ensureProfileFile(Paths::fileDataPath(fileId));
    QFile stored(Paths::fileDataPath(fileId));
    if (stored.open(QIODevice::ReadOnly))
        return stored.readAll();
    if (const FilePtr file = m_files.value(fileId)) {
        QFile target(file->targetPath());
        if (target.open(QIODevice::ReadOnly))
            return target.readAll();
    }
    VT_LOG(Log::Fatal, QStringLiteral("getProfileData: Can't read data file"));
    return {};
}

} // namespace VT
