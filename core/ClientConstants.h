#pragma once

#include <QByteArray>
#include <QString>

// Fixed texts that the daemon's modules share: remote command names, settings
// keys, manifest and profile keys, preference keys, JSON keys of stored user
// notifications and account fields, path and platform texts.
//
// Every constant refers to static data (QStringLiteral / QByteArrayLiteral),
// so building one allocates nothing and the whole set exists before main.
// They are never modified; readers compare with them or use them as keys.
namespace VT {

// Remote commands that arrive over the message bus. Each one maps to a
// handler of the client subscription controller, except the two marked.
namespace BusCommand {
inline const QByteArray kPrkChanged = QByteArrayLiteral("prk_changed");
inline const QByteArray kVerify = QByteArrayLiteral("verify");
inline const QByteArray kGetTvRolloutKey = QByteArrayLiteral("get_tv_rollout_key");
inline const QByteArray kStartTvSession = QByteArrayLiteral("start_tv_session");
inline const QByteArray kWindowsReboot = QByteArrayLiteral("windows_reboot");    // no handler here
inline const QByteArray kTriggerMdmSync = QByteArrayLiteral("trigger_mdm_sync"); // no handler here
inline const QByteArray kConnectUpdateController = QByteArrayLiteral("connect_update_controller");
inline const QByteArray kGetPreferences = QByteArrayLiteral("get_preferences");
inline const QByteArray kSetPreferences = QByteArrayLiteral("set_preferences");
inline const QByteArray kGetStatus = QByteArrayLiteral("get_status");
inline const QByteArray kGetLogContents = QByteArrayLiteral("get_log_contents");
inline const QByteArray kGetFilesetLogContents = QByteArrayLiteral("get_fileset_log_contents");
inline const QByteArray kGetFilesetScriptLogContents = QByteArrayLiteral("get_fileset_script_log_contents");
inline const QByteArray kGetLogList = QByteArrayLiteral("get_log_list");

struct CommandRow
{
    const char *name;
    bool handled; // false: the daemon has no handler for it
};

// Every remote command name, in declaration order.
inline constexpr CommandRow kCommands[] = {
    {"prk_changed", true},
    {"verify", true},
    {"get_tv_rollout_key", true},
    {"start_tv_session", true},
    {"windows_reboot", false},
    {"trigger_mdm_sync", false},
    {"connect_update_controller", true},
    {"get_preferences", true},
    {"set_preferences", true},
    {"get_status", true},
    {"get_log_contents", true},
    {"get_fileset_log_contents", true},
    {"get_fileset_script_log_contents", true},
    {"get_log_list", true},
};

// Whether the daemon handles the command; false for unknown names too.
bool isHandled(const QByteArray &command);
} // namespace BusCommand

// Status server settings key of its last successful connection.
inline const QString kLastSuccessfulConnectionKey = QStringLiteral("LastSuccessfulConnection");

// File-name prefixes of manifests.
inline const QString kSmartFilterManifestPrefix = QStringLiteral("ESF");
inline const QString kLegacySmartFilterManifestPrefix = QStringLiteral("SF");
inline const QString kUserManifestPrefix = QStringLiteral("VTEUM");
inline const QString kLegacyUserManifestPrefix = QStringLiteral("VTUM");

// Keys of configuration-profile property lists.
namespace ProfileKey {
inline const QString kPayloadContent = QStringLiteral("PayloadContent");
inline const QString kPayloadType = QStringLiteral("PayloadType");
inline const QString kRemovalPassword = QStringLiteral("RemovalPassword");
inline const QString kProfileRemovalPasswordType = QStringLiteral("com.apple.profileRemovalPassword");
inline const QString kPayloadIdentifier = QStringLiteral("PayloadIdentifier");
inline const QString kPayloadVersion = QStringLiteral("PayloadVersion");
inline const QString kPayloadUUID = QStringLiteral("PayloadUUID");
inline const QString kPayloadEnabled = QStringLiteral("PayloadEnabled");
inline const QString kPayloadDisplayName = QStringLiteral("PayloadDisplayName");
inline const QString kPayloadDescription = QStringLiteral("PayloadDescription");
} // namespace ProfileKey

// Keys of per-user profile records (no reader in the daemon).
namespace UserProfileKey {
inline const QString kUserProfiles = QStringLiteral("user_profiles");
inline const QString kFilesetId = QStringLiteral("fileset_id");
inline const QString kFilesetVersion = QStringLiteral("fileset_version");
inline const QString kReinstallFlag = QStringLiteral("reinstall_flag");
inline const QString kRemovalPassword = QStringLiteral("removal_password");
inline const QString kForceReinstallCount = QStringLiteral("force_reinstall_count");
} // namespace UserProfileKey

// Name of the all-users location.
inline const QString kAllUsersName = QStringLiteral("All Users");
inline const QString kAllUsersByHostPreferencesPath = QStringLiteral("/Users/All Users/Library/Preferences/ByHost");

// Catalog settings keys.
namespace CatalogSettingsKey {
inline const QString kFilesetReinstallCounters = QStringLiteral("FilesetReinstallCounters");
inline const QString kProfilesInstallationType = QStringLiteral("ProfilesInstallationType");
inline const QString kSystemGroup = QStringLiteral("system");
inline const QString kScriptStatus = QStringLiteral("ScriptStatus");
inline const QString kFilesetsInstalledViaKiosk = QStringLiteral("FilesetsInstalledViaKiosk");
} // namespace CatalogSettingsKey

// Upstream host texts.
inline const QString kInvalidUpstreamHost = QStringLiteral("0.0.0.0"); // refused as a host
inline const QString kNoTornelSetHost = QStringLiteral("no.tornel.set");
inline const QString kNoServerSetHost = QStringLiteral("no.server.set");
inline const QString kTornelUpstreamKind = QStringLiteral("tornel");
inline const QString kServerUpstreamKind = QStringLiteral("server");

// Preference keys, in the order the preference manager declares them.
namespace PrefKey {
inline const QString kServer = QStringLiteral("server");
inline const QString kPrimaryPort = QStringLiteral("primaryPort");
inline const QString kMonitorPort = QStringLiteral("monitorPort");
inline const QString kKioskPort = QStringLiteral("kioskPort");
inline const QString kFreeSpaceMargin = QStringLiteral("freeSpaceMargin");
inline const QString kDebugLevel = QStringLiteral("debugLevel");
inline const QString kFileCheckInterval = QStringLiteral("fileCheckInterval");
inline const QString kTickleInterval = QStringLiteral("tickleInterval");
inline const QString kSetUsersFilesOwner = QStringLiteral("setUsersFilesOwner");
inline const QString kVtUser = QStringLiteral("vtUser");
inline const QString kSyncComputerName = QStringLiteral("syncComputerName");
inline const QString kVtPassword = QStringLiteral("vtPassword");
inline const QString kVtPasswordData = QStringLiteral("vtPasswordData");
inline const QString kTornelRouting = QStringLiteral("tornelRouting");
inline const QString kTornel1 = QStringLiteral("tornel1");
inline const QString kTornel1Port = QStringLiteral("tornel1Port");
inline const QString kTornel2 = QStringLiteral("tornel2");
inline const QString kTornel2Port = QStringLiteral("tornel2Port");
inline const QString kTornel3 = QStringLiteral("tornel3");
inline const QString kTornel3Port = QStringLiteral("tornel3Port");
inline const QString kTornel4 = QStringLiteral("tornel4");
inline const QString kTornel4Port = QStringLiteral("tornel4Port");
inline const QString kTornel5 = QStringLiteral("tornel5");
inline const QString kTornel5Port = QStringLiteral("tornel5Port");
inline const QString kConnectorProbeAttempts = QStringLiteral("connectorProbeAttempts");
inline const QString kConnectorProbeAttemptDelay = QStringLiteral("connectorProbeAttemptDelay");
inline const QString kSoftwareUpdateAttempts = QStringLiteral("softwareUpdateAttempts");
inline const QString kSoftwareUpdateAttemptDelay = QStringLiteral("softwareUpdateAttemptDelay");
inline const QString kDenyPersonalDataCollection = QStringLiteral("denyPersonalDataCollection");
inline const QString kLocationRefreshInterval = QStringLiteral("locationRefreshInterval");
inline const QString kDeviceState = QStringLiteral("deviceState");
// The remote-support switches: stored by the preference manager like the keys
// above, but not part of the list below.
inline const QString kVncManaged = QStringLiteral("vncManaged");
inline const QString kVncPromptClient = QStringLiteral("vncPromptClient");

// All preference keys, in order.
inline constexpr const char *kAll[] = {
    "server",
    "primaryPort",
    "monitorPort",
    "kioskPort",
    "freeSpaceMargin",
    "debugLevel",
    "fileCheckInterval",
    "tickleInterval",
    "setUsersFilesOwner",
    "vtUser",
    "syncComputerName",
    "vtPassword",
    "vtPasswordData",
    "tornelRouting",
    "tornel1",
    "tornel1Port",
    "tornel2",
    "tornel2Port",
    "tornel3",
    "tornel3Port",
    "tornel4",
    "tornel4Port",
    "tornel5",
    "tornel5Port",
    "connectorProbeAttempts",
    "connectorProbeAttemptDelay",
    "softwareUpdateAttempts",
    "softwareUpdateAttemptDelay",
    "denyPersonalDataCollection",
    "locationRefreshInterval",
    "deviceState",
};
} // namespace PrefKey

// JSON keys of the stored user notifications.
namespace NotificationKey {
inline const QString kMessage = QStringLiteral("message");
inline const QString kMessages = QStringLiteral("messages");
inline const QString kMessageId = QStringLiteral("message_id");
inline const QString kMessageUuid = QStringLiteral("message_uuid");
inline const QString kExpiresAt = QStringLiteral("expires_at");
inline const QString kAckedUsers = QStringLiteral("acked_users");
inline const QString kNextMessageId = QStringLiteral("next_message_id");
} // namespace NotificationKey

// Account field keys of the custom-field code, with the label each is shown
// with (the label is translated by the reader).
namespace AccountKey {
inline const QString kShortName = QStringLiteral("short_name");
inline const QString kEmail = QStringLiteral("email");
inline const QString kFirstName = QStringLiteral("first_name");
inline const QString kLastName = QStringLiteral("last_name");
inline const QString kFullName = QStringLiteral("full_name");
inline const QString kName = QStringLiteral("name");
inline const QString kAccounts = QStringLiteral("accounts");

struct LabelRow
{
    const char *label;
    const char *key;
};
inline constexpr LabelRow kLabels[] = {
    {"Name", "name"},           {"UserName", "short_name"}, {"EMail", "email"}, {"First Name", "first_name"},
    {"Last Name", "last_name"}, {"Full Name", "full_name"},
};
} // namespace AccountKey

// Fileset property keys of kiosk and App Store items.
namespace KioskPropertyKey {
inline const QString kKioskCategory = QStringLiteral("kioskCategory");
inline const QString kKioskCategoryID = QStringLiteral("kioskCategoryID");
inline const QString kKioskRecommended = QStringLiteral("kioskRecommended");
inline const QString kKioskName = QStringLiteral("kioskName");
inline const QString kKioskOverrideName = QStringLiteral("kioskOverrideName");
inline const QString kIosApplicationId = QStringLiteral("iosApplicationId");
inline const QString kIosApplicationType = QStringLiteral("iosApplicationType");
inline const QString kIosApplicationITunesId = QStringLiteral("iosApplicationITunesId");
inline const QString kExec = QStringLiteral("exec");
inline const QString kName = QStringLiteral("name");
inline const QString kVantrellPolicyFileId = QStringLiteral("vantrellPolicyFileId"); // no reader
} // namespace KioskPropertyKey

// Keys of paged query results and query parameters.
namespace QueryKey {
inline const QString kTotalResults = QStringLiteral("total_results");
inline const QString kFilterResults = QStringLiteral("filter_results");
inline const QString kOffset = QStringLiteral("offset");
inline const QString kValues = QStringLiteral("values");
inline const QString kVersion = QStringLiteral("version");
inline const QString kLimit = QStringLiteral("limit");
inline const QString kSort = QStringLiteral("sort");
inline const QString kSearch = QStringLiteral("search");
inline const QString kSearchColumn = QStringLiteral("search_column");
inline const QString kGenericData = QStringLiteral("generic_data");
} // namespace QueryKey

// Paths and platform.
inline const QString kPlaceholderSuffix = QStringLiteral(".vtplaceholder");
inline const QString kLdapGroupsName = QStringLiteral("LDAP Groups");
inline const QString kPreferencesPathKey = QStringLiteral("preferencesPath");
inline const QString kExportImportPathKey = QStringLiteral("exportImportPath");
inline const QByteArray kBinaryPlistSignature = QByteArrayLiteral("bplist00"); // 8 bytes
// The key of the stored-value scrambler belongs to the preference value
// encoding (security/PreferenceValueCodec, build setting
// VTCLD_PREFERENCE_VALUE_KEY).

// Texts the Qt message handler recognises in database driver warnings.
inline const QString kUnsupportedPostgresWarning =
    QStringLiteral("This version of PostgreSQL is not supported and may not work.");
inline const QString kPostgresConnectWarning =
    QStringLiteral("Qt QPSQL warning while connecting to PostgreSQL. This may indicate pgbouncer accepted the "
                   "connection while the actual PostgreSQL db connection is unavailable.");

} // namespace VT
