/*
 * Manages macOS configuration profiles by driving the system's profiles command and keeping two
 * kinds of settings beside it. Installing, removing and listing go through
 * ProfilesCommand::current(), so an override serves them all, and the queries about installed
 * profiles read one listing cache shared by the process. installProfile reads the stored record
 * first, removes a password-protected predecessor, runs the command and then writes the new record
 * to the user's settings. Installation types live apart from these records, in a settings store
 * that the caller passes in. fetchProfileToFile downloads a profile to disk and touches neither
 * store.
 */
#include "QtClient/FilesetContainer/ConfigurationProfiles.h"

#include "core/Clock.h"
#include "core/ClientConstants.h"
#include "core/ConfigurationProfile.h"
#include "core/FilesetPropertyKeys.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/PlatformHooks.h"
#include "core/PlistFiles.h"
#include "core/PropertyList.h"
#include "core/Sessions.h"
#include "network/InventoryClient.h"
#include "security/ClientDataCryptography.h"
#include "security/ClientFingerprint.h"
#include "vantrell/vt_gpb/KioskProtocol.pb.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include <exception>
#include <memory>

namespace VT {

namespace {

const QString kProfilesProgram = QStringLiteral("/usr/bin/profiles");
const QString kCatalogApplication = QStringLiteral("Client");
const QString kProfileIdentifierKey = QStringLiteral("ProfileIdentifier");
const QString kProfileItemsKey = QStringLiteral("ProfileItems");
const QString kUseRecoveryKey = QStringLiteral("UseRecoveryKey");
const QString kFileVaultType = QStringLiteral("com.apple.MCX.FileVault2");
const QString kPayloadScopeKey = QStringLiteral("PayloadScope");
const QString kListingName = QStringLiteral("profiles");

// Gives -1 for a failure that has no exit code of its own, so a caller can test for 0 alone. Only
// standard output is collected; what the command writes to standard error does not reach output.
class RealProfilesCommand : public ProfilesCommand
{
public:
    int run(const QStringList &arguments, QString &output) override
    {
        QProcess process;
        // The arguments go to the program as a list and not through a shell, so a path with spaces
        // stays one argument.
        process.start(kProfilesProgram, arguments, QIODevice::ReadOnly);
        if (!process.waitForStarted(kProfilesCommandTimeoutMs))
            return -1;
        // The limit applies to starting and to finishing separately, so a call can block for
        // nearly 60 seconds before the kill.
        if (!process.waitForFinished(kProfilesCommandTimeoutMs)) {
            process.kill();
            // Waiting after the kill lets the process end before the object is destroyed, and lets
            // the output written so far be read.
            process.waitForFinished();
            output += QString::fromLocal8Bit(process.readAllStandardOutput());
            return -1;
        }
        output += QString::fromLocal8Bit(process.readAllStandardOutput());
        // The exit code means nothing after a crash, so the exit status has to be tested first.
        if (process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }
};

// The listing of one level and when it was taken.
struct CachedListing
{
    // Read from the clock before the command runs, so the age of a listing includes the time it
    // took to make.
    QDateTime takenAt;
    QVariantList profiles;
};

// Process-wide, main thread only, as the listings it keeps.
QHash<bool, CachedListing> &listingCache()
{
    // Keyed by computerLevel, so it holds at most two listings.
    static QHash<bool, CachedListing> cache;
    return cache;
}

std::unique_ptr<QSettings> storedProfileSettings()
{
    // Each call opens a new settings object that the caller owns; the functions that write sync it
    // before it goes out of scope.
    return std::unique_ptr<QSettings>(createSettings(QSettings::UserScope, QString(), QString()));
}

QString recordGroup(const QString &identifier)
{
    // An empty identifier would leave just the group of all records once QSettings drops the
    // trailing slash, so callers rule it out before they use the result.
    return UserProfileKey::kUserProfiles + QLatin1Char('/') + identifier;
}

} // namespace

bool profilesCommandUsable()
{
    // Here only profileInstallationType asks this; the functions that run the command do not check
    // it themselves.
    return false;
}

ProfilesCommand &ProfilesCommand::real()
{
    static RealProfilesCommand command;
    return command;
}

int runProfilesCommand(const QString &target, bool remove, QString &output)
{
    // Removal names the profile by its identifier, installation by the path of its file, so the
    // meaning of target depends on remove.
    QStringList arguments{QStringLiteral("-f")};
    if (remove)
        arguments << QStringLiteral("-R") << QStringLiteral("-p") << target;
    else
        arguments << QStringLiteral("-I") << QStringLiteral("-F") << target;
    return ProfilesCommand::current().run(arguments, output);
}

QVariantList getProfilesList(bool computerLevel)
{
    const QDateTime now = Clock::current().nowUtc();
    QHash<bool, CachedListing> &cache = listingCache();
    const auto cached = cache.constFind(computerLevel);
    // A listing is reused at an age of 0 to 59 whole seconds: one taken at 12:00:00 still serves
    // at 12:00:59 but not at 12:01:00. A negative age, after the clock was set back, also causes a
    // new listing; otherwise the old one could be kept for as long as the clock was moved.
    if (cached != cache.cend() && cached->takenAt.isValid() && cached->takenAt.secsTo(now) >= 0
        && cached->takenAt.secsTo(now) <= kInstalledProfilesCacheSecs)
        return cached->profiles;

    // The command writes its listing to a file, which disappears with this directory on every
    // return path.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        VT_LOG(Log::Fatal, QStringLiteral("[%1]: Failed to get the list of installed profiles.")
                               .arg(QStringLiteral("getProfilesList")));
        return {};
    }
    const QString listing = dir.filePath(kListingName);
    QString output;
    // The exit code is not used: whether the listing file can be opened decides between success
    // and failure.
    ProfilesCommand::current().run(
        {computerLevel ? QStringLiteral("-C") : QStringLiteral("-L"), QStringLiteral("-o"), listing}, output);
    // The command may add the extension to the name it was given, so the plain name is tried first
    // and then "profiles.plist".
    QString path = listing;
    if (!QFile::exists(path))
        path += QStringLiteral(".plist");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        VT_LOG(Log::Fatal,
               QStringLiteral("[%1]: Failed to get the list of installed profiles - could not open plist file.")
                   .arg(QStringLiteral("getProfilesList")));
        return {};
    }
    const QVariantMap document = parsePlist(file.readAll()).values;
    // The entries are the value of the document's first key, whatever that key is called. A
    // document without keys gives an empty list, which is cached like any other.
    const QVariantList profiles = document.isEmpty() ? QVariantList() : document.cbegin().value().toList();
    cache.insert(computerLevel, CachedListing{now, profiles});
    return profiles;
}

void clearInstalledProfilesCache()
{
    listingCache().clear();
}

QStringList installedProfileIdentifiers()
{
    QStringList identifiers;
    for (const QVariant &entry : getProfilesList(false))
        identifiers.append(entry.toMap().value(kProfileIdentifierKey).toString());
    return identifiers;
}

// Compares whole identifiers with case, against the user-level listing only; a profile installed
// for the computer alone is not found here.
bool isProfileInstalled(const QString &identifier)
{
    return installedProfileIdentifiers().contains(identifier, Qt::CaseSensitive);
}

bool verifyProfile(const QString &identifier, bool logFailure)
{
    const bool installed = isProfileInstalled(identifier);
    if (!installed && logFailure)
        VT_LOG(Log::Info,
               QStringLiteral("Profile %1 failed verification for user %2.").arg(identifier, userFromEnvironment()));
    return installed;
}

int uninstallProfile(const QString &identifier, QString &output)
{
    // The output parameter is appended to by the command, so text the caller already had in it
    // also appears in the log message below.
    const int code = runProfilesCommand(identifier, true, output);
    if (code != 0)
        VT_LOG(Log::Info, QStringLiteral("Profile %1 failed uninstallation for user %2, output:\n%3")
                              .arg(identifier, userFromEnvironment(), output));
    // The listing and not the exit code decides about the record: a command that failed because
    // the profile was already gone still lets the record go.
    if (!isProfileInstalled(identifier))
        removeStoredProfile(identifier);
    return code;
}

QString installProfile(const gpb_kiosk::ModelProfile &record, const QString &path)
{
    const QString identifier = QString::fromStdString(record.profile_id());
    gpb_kiosk::ModelProfile previous;
    QString previousPassword;
    // This must come before the store at the end, which replaces the previous record and its
    // password. A record without a password skips the removal, and the new file is installed
    // directly over the old profile.
    if (readStoredProfile(identifier, previous, previousPassword) && !previousPassword.isEmpty()) {
        // A profile protected by a removal password is replaced only after
        // it was removed.
        QString removal;
        uninstallProfile(identifier, removal);
    }
    QString output;
    QString error;
    if (runProfilesCommand(path, false, output) != 0)
        error = QStringLiteral("Failed to install profile %1, reason %2").arg(path, output);
    // The password is read from the new file, so the next installation of this identifier can tell
    // that a removal has to come first.
    storeProfile(record, profileRemovalPassword(path));
    return error;
}

gpb_kiosk::ModelProfile storedProfile(const QString &identifier, bool *found)
{
    gpb_kiosk::ModelProfile record;
    record.set_profile_id(identifier.toStdString());
    record.set_fs_id(0);
    record.set_version(1);
    const std::unique_ptr<QSettings> settings = storedProfileSettings();
    settings->beginGroup(UserProfileKey::kUserProfiles);
    // Presence is judged by the child group and not by a value, because the reads below have
    // defaults and could not tell a missing record from a default one.
    const bool present = !identifier.isEmpty() && settings->childGroups().contains(identifier);
    settings->endGroup();
    if (found)
        *found = present;
    if (!present)
        return record;
    settings->beginGroup(recordGroup(identifier));
    record.set_fs_id(settings->value(UserProfileKey::kFilesetId).toUInt());
    // The version is stored as a signed int and cast back, which keeps the full range: 4294967295
    // is written as -1 and read as 4294967295 again.
    record.set_version(quint32(settings->value(UserProfileKey::kFilesetVersion, 1).toInt()));
    // Set only when stored, so has_reinstall() gives the same answer after a round trip through
    // storeProfile.
    if (settings->contains(UserProfileKey::kReinstallFlag))
        record.set_reinstall(settings->value(UserProfileKey::kReinstallFlag, true).toBool());
    record.set_force_reinstall_count(settings->value(UserProfileKey::kForceReinstallCount).toUInt());
    settings->endGroup();
    return record;
}

bool readStoredProfile(const QString &identifier, gpb_kiosk::ModelProfile &record, QString &removalPassword)
{
    bool found = false;
    record = storedProfile(identifier, &found);
    removalPassword.clear();
    if (!found)
        return false;
    const std::unique_ptr<QSettings> settings = storedProfileSettings();
    const QByteArray sealed =
        settings->value(recordGroup(identifier) + QLatin1Char('/') + UserProfileKey::kRemovalPassword).toByteArray();
    // An empty value is how storeProfile records that there is no password.
    if (sealed.isEmpty())
        return true;
    // A failed decryption is logged and still returns true, with an empty password: the return
    // value only tells whether a record exists.
    try {
        removalPassword = decryptWithVtcldKeys(sealed).toString();
    } catch (const std::exception &e) {
        VT_LOG(Log::Fatal, QStringLiteral("Cannot decrypt the stored removal password of profile %1: %2")
                               .arg(identifier, QString::fromUtf8(e.what())));
    }
    return true;
}

bool storeProfile(const gpb_kiosk::ModelProfile &record, const QString &removalPassword)
{
    const QString identifier = QString::fromStdString(record.profile_id());
    if (identifier.isEmpty())
        return false;
    // Encryption comes before the store is touched, so a failure here leaves the previous record
    // as it was.
    QByteArray sealed;
    if (!removalPassword.isEmpty()) {
        try {
            sealed = encryptWithVtcldKey(QVariant(removalPassword));
        } catch (const std::exception &e) {
            VT_LOG(Log::Fatal, QStringLiteral("Cannot encrypt the removal password of profile %1: %2")
                                   .arg(identifier, QString::fromUtf8(e.what())));
            return false;
        }
        if (sealed.isEmpty())
            return false;
    }
    const std::unique_ptr<QSettings> settings = storedProfileSettings();
    if (!settings->isWritable())
        return false;
    // Clears the whole group first; otherwise a reinstall flag from the old record would survive
    // when the new one has none.
    settings->remove(recordGroup(identifier));
    settings->beginGroup(recordGroup(identifier));
    settings->setValue(UserProfileKey::kFilesetId, record.fs_id());
    settings->setValue(UserProfileKey::kFilesetVersion, int(record.version()));
    if (record.has_reinstall())
        settings->setValue(UserProfileKey::kReinstallFlag, record.reinstall());
    settings->setValue(UserProfileKey::kForceReinstallCount, record.force_reinstall_count());
    settings->setValue(UserProfileKey::kRemovalPassword, sealed);
    settings->endGroup();
    settings->sync();
    // An empty organisation name leaves an access error in the status
    // although the store is written, so only a format error counts.
    return settings->status() != QSettings::FormatError;
}

void removeStoredProfile(const QString &identifier)
{
    // An empty identifier would name the group of all records and remove every one of them.
    if (identifier.isEmpty())
        return;
    const std::unique_ptr<QSettings> settings = storedProfileSettings();
    settings->remove(recordGroup(identifier));
    settings->sync();
}

QMap<QString, gpb_kiosk::ModelProfile> allStoredProfiles()
{
    QMap<QString, gpb_kiosk::ModelProfile> records;
    const std::unique_ptr<QSettings> settings = storedProfileSettings();
    settings->beginGroup(UserProfileKey::kUserProfiles);
    // The names are copied and the group is closed before the loop, as storedProfile opens a
    // settings object of its own for each record.
    const QStringList identifiers = settings->childGroups();
    settings->endGroup();
    for (const QString &identifier : identifiers)
        records.insert(identifier, storedProfile(identifier));
    return records;
}

QString profileRemovalPassword(const QString &path)
{
    QString password;
    // The password stays empty unless the payload lookup fills it, so a profile without such a
    // payload needs no special case.
    profilePayloadValue(readSignedPlistFile(path).values, ProfileKey::kProfileRemovalPasswordType,
                        ProfileKey::kRemovalPassword, password);
    return password;
}

bool fileVaultRecoveryKeyProfileInstalled()
{
    for (const QVariant &entry : getProfilesList(false)) {
        for (const QVariant &item : entry.toMap().value(kProfileItemsKey).toList()) {
            const QVariantMap payload = item.toMap();
            if (payload.value(ProfileKey::kPayloadType).toString() != kFileVaultType)
                continue;
            // The first payload of this type decides the answer, and later ones are not looked at.
            // A missing content map or key reads as false.
            const bool useRecoveryKey =
                payload.value(ProfileKey::kPayloadContent).toMap().value(kUseRecoveryKey).toBool();
            VT_LOG(Log::Info, QStringLiteral("Full disk encryption (FDE) profile installed with UseRecoveryKey=%1")
                                  .arg(useRecoveryKey ? QStringLiteral("yes") : QStringLiteral("no")));
            return useRecoveryKey;
        }
    }
    return false;
}

void setPayloadScope(QVariantMap &profile, const QString &scope)
{
    profile.insert(kPayloadScopeKey, scope);
}

QSettings *openCatalogSettings()
{
    // The caller owns the returned object and has to delete it.
    return createSettings(QSettings::SystemScope, kOrganisationName, kCatalogApplication);
}

int storedProfileInstallationType(QSettings &settings, const QString &identifier, const QString &group, int fallback)
{
    // An empty group is the normal result of profileGroupName when nobody is logged in. QSettings
    // would collapse the doubled slash and address a different key, so the fallback is returned
    // instead.
    if (identifier.isEmpty() || group.isEmpty())
        return fallback;
    return settings
        .value(CatalogSettingsKey::kProfilesInstallationType + QLatin1Char('/') + group + QLatin1Char('/') + identifier,
               fallback)
        .toInt();
}

int profileInstallationType(QSettings &settings, const QString &identifier, int group)
{
    // While the command is not usable this answers before the group name is worked out, so the
    // settings and the session are not consulted.
    if (!profilesCommandUsable())
        return kProfileInstalledByCommand;
    return storedProfileInstallationType(settings, identifier, profileGroupName(group),
                                         kProfileHandledByDeviceManagement);
}

void setProfileInstallationType(QSettings &settings, const QString &identifier, const QString &group, int type)
{
    if (identifier.isEmpty() || group.isEmpty())
        return;
    settings.setValue(
        CatalogSettingsKey::kProfilesInstallationType + QLatin1Char('/') + group + QLatin1Char('/') + identifier,
        type);
    settings.sync();
}

void removeProfileInstallationTypes(QSettings &settings, const QString &identifier, int mode)
{
    // An empty key would name the whole group.
    if (identifier.isEmpty())
        return;
    settings.beginGroup(CatalogSettingsKey::kProfilesInstallationType);
    for (const QString &group : settings.childGroups()) {
        // Skips a group when exactly one side is true. With kProfileRemoveSystem, "system"
        // compares true with true and is removed, while a user group compares false with true and
        // is kept; any other mode reverses this.
        if ((group == CatalogSettingsKey::kSystemGroup) != (mode == kProfileRemoveSystem))
            continue;
        settings.remove(group + QLatin1Char('/') + identifier);
    }
    settings.endGroup();
    settings.sync();
}

QStringList profileGroupsWithInstallationType(QSettings &settings, const QString &identifier, bool system,
                                              bool users, int type)
{
    QStringList groups;
    settings.beginGroup(CatalogSettingsKey::kProfilesInstallationType);
    for (const QString &group : settings.childGroups()) {
        // Each kind of group has its own switch: "system" is skipped unless system is set, a user
        // group unless users is set.
        if (group == CatalogSettingsKey::kSystemGroup ? !system : !users)
            continue;
        // A group without a value for the identifier counts as type 1, so asking for type 1 also
        // returns groups that never stored this profile, while asking for type 2 returns only
        // those that stored a 2.
        if (settings.value(group + QLatin1Char('/') + identifier, kProfileInstalledByCommand).toInt() == type)
            groups.append(group);
    }
    settings.endGroup();
    return groups;
}

QString profileGroupName(int group)
{
    // Any value other than kProfileGroupSystem is taken as the session user.
    return group == kProfileGroupSystem ? CatalogSettingsKey::kSystemGroup : activeNonLocalGraphicalUser();
}

int fetchProfileToFile(const QString &identifier, quint32 fileId, const QString &user)
{
    const NetworkReply reply =
        InventoryClient::instance()->getMacProfile(identifier, ClientFingerprint::instance()->fingerprint(), user);
    // Either sign of failure is enough, and it is tested before the file is opened, so an error
    // body does not replace a stored profile.
    if (reply.networkError != 0 || !reply.errorString.isEmpty()) {
        VT_LOG(Log::Fatal,
               QStringLiteral("error receiving profile id %1, status code is %2").arg(identifier).arg(reply.statusCode));
        // A request that failed before any answer has no status code; it
        // must not read as success.
        return reply.statusCode != 0 ? reply.statusCode : -1;
    }
    const QString path = Paths::fileDataPath(fileId);
    // The data goes to a temporary file that replaces the target only in commit(), so a failed or
    // short write leaves an earlier file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        VT_LOG(Log::Fatal, QStringLiteral("failed to open file %1 to write profile id %2").arg(path, identifier));
        return -1;
    }
    if (file.write(reply.body) != reply.body.size() || !file.commit()) {
        VT_LOG(Log::Fatal, QStringLiteral("failed to write %1 bytes to file %2 for profile id %3")
                               .arg(reply.body.size())
                               .arg(path, identifier));
        return -1;
    }
    return 0;
}

} // namespace VT
