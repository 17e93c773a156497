#pragma once

#include "core/Seam.h"

#include <QMap>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace gpb_kiosk {
class ModelProfile;
}

// Configuration profiles: the system's profiles command, the records of the
// profiles this daemon installed, the installation types that the catalog
// keeps per profile, and the download of a profile file. The same code
// serves platforms with a profiles command; here the command is never
// usable (profilesCommandUsable), so installation ends early and the
// command is only run where removal asks for it. Main thread only.
namespace VT {

constexpr int kProfilesCommandTimeoutMs = 30000;
// How long a listing of the installed profiles is reused.
constexpr int kInstalledProfilesCacheSecs = 59;

// Installation types of the catalog's settings group "ProfilesInstallationType".
constexpr int kProfileInstalledByCommand = 1;
constexpr int kProfileHandledByDeviceManagement = 2;
// The group argument of the installation-type queries: the computer
// ("system") or the user of the active session.
constexpr int kProfileGroupSystem = 1;
constexpr int kProfileGroupSessionUser = 2;
// The mode of removeProfileInstallationTypes: only "system", or every user.
constexpr int kProfileRemoveSystem = 1;
constexpr int kProfileRemoveUsers = 2;

// Whether the system's profiles command may be used: never in this daemon.
bool profilesCommandUsable();

// The system's profiles command ("/usr/bin/profiles"), as a seam: it
// changes the machine's configuration. Tests install their own through
// ProfilesCommand::Override.
class ProfilesCommand : public Seam<ProfilesCommand>
{
public:
    // Runs the command with the arguments, waiting up to
    // kProfilesCommandTimeoutMs; its standard output (local 8-bit) is
    // appended to output. The exit code, or -1 when the command could not
    // be started, crashed or did not end in time (never 0 for a failure).
    virtual int run(const QStringList &arguments, QString &output) = 0;
    // The real command.
    static ProfilesCommand &real();
};

// Runs the remove ("-f -R -p target") or install ("-f -I -F target")
// command; the exit code. A removal password is never passed on the
// command line.
int runProfilesCommand(const QString &target, bool remove, QString &output);

// The installed profiles of the computer or of the user, each a map; the
// listing of a level is reused for kInstalledProfilesCacheSecs. A listing
// that failed is logged, not kept, and gives an empty list.
QVariantList getProfilesList(bool computerLevel);
// Forgets the kept listings.
void clearInstalledProfilesCache();
// "ProfileIdentifier" of every user-level entry.
QStringList installedProfileIdentifiers();
bool isProfileInstalled(const QString &identifier);
// Whether the profile is installed; when not and logFailure, says so in the log.
bool verifyProfile(const QString &identifier, bool logFailure);
// Runs the remove command (the exit code); a profile no longer installed
// afterwards loses its stored record.
int uninstallProfile(const QString &identifier, QString &output);
// Installs the profile file and stores its record with the file's removal
// password, whether the installation worked or not. A stored record with a
// removal password is uninstalled first. The error text, empty on success.
QString installProfile(const gpb_kiosk::ModelProfile &record, const QString &path);

// Stored records: the user settings store, group "user_profiles", one
// child group per profile identifier. The removal password is kept only
// encrypted with the client's stored-value key and is never logged.
// A record of an identifier without a stored record: profile_id set, the
// rest at its defaults; found (when given) tells the cases apart.
gpb_kiosk::ModelProfile storedProfile(const QString &identifier, bool *found = nullptr);
// The stored record and its decrypted removal password (empty when none or
// when it cannot be decrypted); false when nothing is stored.
bool readStoredProfile(const QString &identifier, gpb_kiosk::ModelProfile &record, QString &removalPassword);
// Replaces the stored record of record.profile_id(); false when it could not
// be written (an empty identifier, a password that cannot be encrypted).
bool storeProfile(const gpb_kiosk::ModelProfile &record, const QString &removalPassword);
void removeStoredProfile(const QString &identifier);
// Every stored record by identifier.
QMap<QString, gpb_kiosk::ModelProfile> allStoredProfiles();

// The "RemovalPassword" of the profile file's removal-password payload
// (a signed file read through its signature); empty when there is none.
QString profileRemovalPassword(const QString &path);
// Whether an installed disk-encryption profile asks for a recovery key.
bool fileVaultRecoveryKeyProfileInstalled();
void setPayloadScope(QVariantMap &profile, const QString &scope);

// Installation types in the catalog's settings store (group
// "ProfilesInstallationType"; child "system" and one per user name; key the
// profile identifier). The catalog passes its own store; a fileset
// container opens the same store with openCatalogSettings.
QSettings *openCatalogSettings();
// The stored type of the identifier in the group, or fallback when none is.
int storedProfileInstallationType(QSettings &settings, const QString &identifier, const QString &group,
                                  int fallback);
// The catalog's answer for the group (kProfileGroupSystem or the session
// user): 1 without reading while the command is not usable, else the stored
// type with 2 for none.
int profileInstallationType(QSettings &settings, const QString &identifier, int group);
void setProfileInstallationType(QSettings &settings, const QString &identifier, const QString &group, int type);
// kProfileRemoveSystem: the "system" entry; otherwise every user's entry.
void removeProfileInstallationTypes(QSettings &settings, const QString &identifier, int mode);
// The groups in which the identifier is stored with the type (1 when no
// value is stored in a group): "system" only when system is set, user groups
// only when users is set.
QStringList profileGroupsWithInstallationType(QSettings &settings, const QString &identifier, bool system,
                                              bool users, int type);
// The group name of a group argument: "system", or the session user (empty
// when nobody is logged in).
QString profileGroupName(int group);

// GETs the profile for the user from the inventory service
// ("mac_profile/<identifier>/<fingerprint>[/<user>]") and writes it whole to
// the file ID's store location. 0, the failed request's status code (-1 when
// it has none) or -1 when the file cannot be written.
int fetchProfileToFile(const QString &identifier, quint32 fileId, const QString &user);

} // namespace VT
