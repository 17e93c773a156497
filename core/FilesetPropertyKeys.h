/*
 * Gives each fixed text one named constant, so that code looking up a property cannot drift from
 * the spelling used elsewhere. The constants are inline variables, which lets many source files
 * include them and still share a single object per name. They are split into namespaces for
 * property keys, requirement checks and system names, since some names occur in more than one of
 * them. The single function maps a script kind's number to its key through a table of pointers to
 * these constants.
 */
#pragma once

#include <QString>

// Fixed texts of the fileset properties map and of the platform requirement
// checks. Keys are compared exactly and case-sensitively. Built before main
// from static data (no allocation) and never modified.
namespace VT {

// The organisation under which the product's settings stores are created.
inline const QString kOrganisationName = QStringLiteral("Vantrell");

// What the miniXML reader gives for a missing string.
inline const QString kNoValuePlaceholder = QStringLiteral("(no value)");

namespace FilesetProperty {

// Executables: the list of a fileset's executables and the keys of one entry.
inline const QString kFilesToExecute = QStringLiteral("filesToExecute");
// This key and the ones after it in the group belong to an entry of the kFilesToExecute list, so
// they are looked up in that entry and not in the properties map around it.
inline const QString kExec = QStringLiteral("exec");
// Upper case in the text as well; "id" would be a different key.
inline const QString kID = QStringLiteral("ID");
inline const QString kArgs = QStringLiteral("args");
inline const QString kWait = QStringLiteral("wait");
// The text differs from the constant's name and ends in a number sign, so a search for the name
// alone does not find data that uses the key.
inline const QString kWtnCount = QStringLiteral("wtn#");
inline const QString kDOZ = QStringLiteral("DOZ");

// Requirements.
inline const QString kRequirements = QStringLiteral("requirements");
inline const QString kMinimumMemory = QStringLiteral("minimumMemory");
// OsName has a kWindows too, with the text "Windows". The two differ in case and do not match each
// other, so qualify the name where both namespaces are in use.
inline const QString kWindows = QStringLiteral("windows");
// The ending "Key" is part of the text here, unlike in most of the neighbouring entries.
inline const QString kOsxKey = QStringLiteral("osxKey");
// The k prefix also makes a valid identifier out of a text that starts with a digit.
inline const QString k32Bit = QStringLiteral("32Bit");
inline const QString k64Bit = QStringLiteral("64Bit");
inline const QString kArchCheck = QStringLiteral("archCheck");
inline const QString kPlatformCheck = QStringLiteral("platformCheck");
inline const QString kSystemCheck = QStringLiteral("systemCheck");

// Activation and verification.
inline const QString kApplyToActive = QStringLiteral("applyToActive");
inline const QString kReboot = QStringLiteral("reboot");
// A separate key from "reboot": whole texts are compared, so a shared beginning does not make them
// match.
inline const QString kRebootOption = QStringLiteral("rebootOption");
inline const QString kAuthenticatedRestart = QStringLiteral("authenticatedRestart");
inline const QString kIgnoreFolderPermissions = QStringLiteral("ignoreFolderPermissions");
inline const QString kPriority = QStringLiteral("priority");
inline const QString kDeleteList = QStringLiteral("deleteList");
// Independent of "deleteList"; a map may hold either one without the other.
inline const QString kDeleteListActive = QStringLiteral("deleteListActive");
inline const QString kDeleteAtVerify = QStringLiteral("deleteAtVerify");
inline const QString kGuiMessage = QStringLiteral("guiMessage");
inline const QString kIsCritical = QStringLiteral("isCritical");
// "Key" belongs to the text of this entry and the next. Dropping it as redundant would make
// lookups miss existing data.
inline const QString kFsInternalVersionKey = QStringLiteral("fsInternalVersionKey");
inline const QString kFsSignedProfileFilesetWithoutVerifyKey = QStringLiteral("fsSignedProfileFilesetWithoutVerifyKey");
inline const QString kSubType = QStringLiteral("subType");
inline const QString kMobileconfigSettings = QStringLiteral("mobileconfigSettings");
inline const QString kEmbeddedScripts = QStringLiteral("embeddedScripts");
inline const QString kKioskInfo = QStringLiteral("kioskInfo");

// Script kinds 1 to 7, in that order (see scriptTypeKey).
inline const QString kRequirementScripts = QStringLiteral("requirementScripts");
// Script kind 2. The number comes from the position in scriptTypeKey's table, not from the order
// of these declarations, so moving a line here changes nothing.
inline const QString kPreflightScripts = QStringLiteral("preflightScripts");
inline const QString kActivationScripts = QStringLiteral("activationScripts");
inline const QString kPostflightScripts = QStringLiteral("postflightScripts");
inline const QString kVerificationScripts = QStringLiteral("verificationScripts");
inline const QString kPreUninstallationScripts = QStringLiteral("preUninstallationScripts");
// Script kind 7, the last. A further kind needs a new entry in scriptTypeKey's table and a higher
// upper bound in its range check.
inline const QString kPostUninstallationScripts = QStringLiteral("postUninstallationScripts");

// Installers.
inline const QString kIsPatchInstaller = QStringLiteral("isPatchInstaller");
// The spelling must stay letter for letter in the text, because data carrying the key is matched
// exactly.
inline const QString kPatchInstallerIndentifier = QStringLiteral("patchInstallerIndentifier");
inline const QString kPatchInstallerName = QStringLiteral("patchInstallerName");
inline const QString kPatchInstallerInfoList = QStringLiteral("patchInstallerInfoList");
inline const QString kUseMsiUninstaller = QStringLiteral("useMsiUninstaller");
// Its uninstall counterpart, kCustomMsiUninstallOptions, stands with the keys that the daemon does
// not read.
inline const QString kCustomMsiInstallOptions = QStringLiteral("customMsiInstallOptions");
// Not to be confused with k64Bit, which is a requirement key with its own text.
inline const QString kIsWin64BitReady = QStringLiteral("isWin64BitReady");
inline const QString kDisableWinRedirection = QStringLiteral("disableWinRedirection");

// Package managers.
inline const QString kAutopkgUninstallWhenPassive = QStringLiteral("autopkgUninstallWhenPassive");
// The winget and autopkg keys largely mirror each other, but not fully: upgradeAutomatically
// exists just for winget, and a package version just for autopkg. Code that builds a key from
// prefix and ending would therefore ask for keys not declared here.
inline const QString kWingetPackageName = QStringLiteral("wingetPackageName");
inline const QString kWingetPackageIdentifier = QStringLiteral("wingetPackageIdentifier");
inline const QString kWingetPublisher = QStringLiteral("wingetPublisher");
inline const QString kWingetPackageUrl = QStringLiteral("wingetPackageUrl");
inline const QString kWingetDescription = QStringLiteral("wingetDescription");
inline const QString kWingetUpgradeAutomatically = QStringLiteral("wingetUpgradeAutomatically");
inline const QString kWingetUninstallWhenPassive = QStringLiteral("wingetUninstallWhenPassive");
// The autopkg counterparts of the winget keys above; kAutopkgUninstallWhenPassive stands apart at
// the head of the group.
inline const QString kAutopkgPackageName = QStringLiteral("autopkgPackageName");
inline const QString kAutopkgPackageVersion = QStringLiteral("autopkgPackageVersion");
inline const QString kAutopkgPackageIdentifier = QStringLiteral("autopkgPackageIdentifier");
inline const QString kAutopkgPublisher = QStringLiteral("autopkgPublisher");
inline const QString kAutopkgPackageUrl = QStringLiteral("autopkgPackageUrl");
inline const QString kAutopkgDescription = QStringLiteral("autopkgDescription");

// Software updates.
inline const QString kSoftwareUpdateID = QStringLiteral("softwareUpdateID");
// Two more keys with this prefix, kSoftwareUpdateName and kSoftwareUpdatePlatformName, are
// declared further down among those without a reader.
inline const QString kSoftwareUpdateVersion = QStringLiteral("softwareUpdateVersion");
inline const QString kSoftwareUpdateDescription = QStringLiteral("softwareUpdateDescription");
inline const QString kSoftwareUpdateCategory = QStringLiteral("softwareUpdateCategory");
inline const QString kSoftwareUpdateSize = QStringLiteral("softwareUpdateSize");
inline const QString kSoftwareUpdateKB = QStringLiteral("softwareUpdateKB");
// The capitals of "URLs" count, whereas the package keys above spell theirs "Url".
inline const QString kSoftwareUpdateSupportURLs = QStringLiteral("softwareUpdateSupportURLs");

// App Store items; the first three are read inside the dictionary kStoreSettings.
inline const QString kStoreSettings = QStringLiteral("StoreSettings");
// Reading this takes two steps: fetch the kStoreSettings dictionary, then look this text up inside
// it. Its capital first letter sets it apart from most property keys.
inline const QString kInstallOnAppleSilicon = QStringLiteral("InstallOnAppleSilicon");
inline const QString kAutomaticAppUpdates = QStringLiteral("AutomaticAppUpdates");
inline const QString kAllowDownloadsOverCellular = QStringLiteral("AllowDownloadsOverCellular");
// Not one of the three keys read inside the kStoreSettings dictionary.
inline const QString kEVID = QStringLiteral("EVID");

// Client upgrades.
inline const QString kIsVTClientUpgrade = QStringLiteral("isVTClientUpgrade");

// Keys that nothing in the daemon reads.
inline const QString kUseSystemProxySettings = QStringLiteral("useSystemProxySettings");
inline const QString kComment = QStringLiteral("comment");
inline const QString kExcludeList = QStringLiteral("excludeList");
inline const QString kExcludeListActive = QStringLiteral("excludeListActive");
inline const QString kUseVantrellName = QStringLiteral("useVantrellName");
inline const QString kLeopardUpgrade = QStringLiteral("leopardUpgrade");
inline const QString kComputerName = QStringLiteral("computerName");
// All lower case, while the iOS attribute keys below start with "iOS"; neither form matches the
// other.
inline const QString kIos = QStringLiteral("ios");
inline const QString kFutureCompat = QStringLiteral("futureCompat");
inline const QString kColor = QStringLiteral("color");
inline const QString kAtomicVerification = QStringLiteral("atomicVerification");
inline const QString kKioskRating = QStringLiteral("kioskRating");
inline const QString kIOSHideableAttributeKey = QStringLiteral("iOSHideableAttributeKey");
inline const QString kIOSLockableAttributeKey = QStringLiteral("iOSLockableAttributeKey");
inline const QString kIOSRemovableAttributeKey = QStringLiteral("iOSRemovableAttributeKey");
inline const QString kTapToPayScreenLock = QStringLiteral("TapToPayScreenLock");
inline const QString kAlwaysOn = QStringLiteral("AlwaysOn");
inline const QString kAlwaysOff = QStringLiteral("AlwaysOff");
inline const QString kAssociatedDomains = QStringLiteral("AssociatedDomains");
// Begins with the whole text of kAssociatedDomains, yet is a key of its own.
inline const QString kAssociatedDomainsEnableDirectDownloads = QStringLiteral("AssociatedDomainsEnableDirectDownloads");
inline const QString kCreatedFrom = QStringLiteral("createdFrom");
inline const QString kIOSAppConfig = QStringLiteral("iOSAppConfig");
inline const QString kExtensionConfigs = QStringLiteral("ExtensionConfigs");
inline const QString kDataAsset = QStringLiteral("DataAsset");
inline const QString kAssets = QStringLiteral("Assets");
inline const QString kPerAppVPNUUID = QStringLiteral("perAppVPNUUID");
inline const QString kDnsProxyUUID = QStringLiteral("dnsProxyUUID");
inline const QString kContentFilterUUID = QStringLiteral("contentFilterUUID");
inline const QString kRelayUUID = QStringLiteral("relayUUID");
// Differs from kCustomMsiInstallOptions by two letters in the middle, so check which of them a
// change is meant for.
inline const QString kCustomMsiUninstallOptions = QStringLiteral("customMsiUninstallOptions");
inline const QString kSoftwareUpdateName = QStringLiteral("softwareUpdateName");
inline const QString kSoftwareUpdatePlatformName = QStringLiteral("softwareUpdatePlatformName");
inline const QString kItunesAppChangeManagementState = QStringLiteral("itunesAppChangeManagementState");
inline const QString kAssetType = QStringLiteral("assetType");
inline const QString kAssetAppConfig = QStringLiteral("assetAppConfig");
// The one key here written with underscores; the others run their words together.
inline const QString kPreviousDefaultRevisionId = QStringLiteral("previous_default_revision_id");
inline const QString kMoveToAllUsers = QStringLiteral("moveToAllUsers");

// The same text as kStoreSettings, declared again for its second reader.
inline const QString kAppStoreSettings = QStringLiteral("StoreSettings");

// The property key of script kind 1 to 7; an empty text for any other kind.
inline QString scriptTypeKey(int kind)
{
    // Position decides the mapping: the entry at index i serves kind i + 1, so reordering the
    // table would silently assign scripts to the wrong kind. Holding pointers avoids a second set
    // of strings.
    static const QString *const keys[] = {
        &kRequirementScripts,  &kPreflightScripts,         &kActivationScripts,         &kPostflightScripts,
        &kVerificationScripts, &kPreUninstallationScripts, &kPostUninstallationScripts,
    };
    // Kind 1 reads index 0 and gives "requirementScripts"; kind 7 reads index 6 and gives
    // "postUninstallationScripts". Kinds such as 0, 8 or -1 fail the range check before the table
    // is indexed, so callers should test for an empty result before using it as a key.
    return kind >= 1 && kind <= 7 ? *keys[kind - 1] : QString();
}

} // namespace FilesetProperty

// Requirement checks by processor and operating-system version; no reader in the daemon.
namespace RequirementKey {

// Mac processors.
inline const QString kPpc = QStringLiteral("ppc");
inline const QString kIntel = QStringLiteral("intel");
inline const QString kSilicon = QStringLiteral("silicon");

// macOS versions.
inline const QString kTiger = QStringLiteral("tiger");
inline const QString kLeopard = QStringLiteral("leopard");
// The entries are not in order of release, and nothing here depends on their order.
inline const QString kPanther = QStringLiteral("panther");
// Names of two words are joined with a capital inside, so "snowleopard" would not match.
inline const QString kSnowLeopard = QStringLiteral("snowLeopard");
inline const QString kMountainLion = QStringLiteral("mountainLion");
// Distinct from "mountainLion" above, just as "leopard" is from "snowLeopard" and "sierra" from
// "highSierra".
inline const QString kLion = QStringLiteral("lion");
inline const QString kMavericks = QStringLiteral("mavericks");
inline const QString kYosemite = QStringLiteral("yosemite");
inline const QString kElCapitan = QStringLiteral("elCapitan");
inline const QString kSierra = QStringLiteral("sierra");
inline const QString kHighSierra = QStringLiteral("highSierra");
inline const QString kMojave = QStringLiteral("mojave");
inline const QString kCatalina = QStringLiteral("catalina");
inline const QString kBigSur = QStringLiteral("bigSur");
inline const QString kMonterey = QStringLiteral("monterey");
inline const QString kVentura = QStringLiteral("ventura");
inline const QString kSonoma = QStringLiteral("sonoma");
inline const QString kSequoia = QStringLiteral("sequoia");
inline const QString kTahoe = QStringLiteral("tahoe");
inline const QString kGoldenGate = QStringLiteral("goldenGate");

// Windows versions.
inline const QString kXp = QStringLiteral("xp");
inline const QString kVista = QStringLiteral("vista");
// Versions 7, 8 and 8.1 are written as words, while 10 and 11 use digits after "windows"; a key
// cannot be formed from the version number by one rule.
inline const QString kSeven = QStringLiteral("seven");
inline const QString kEight = QStringLiteral("eight");
inline const QString kEightOne = QStringLiteral("eightOne");
inline const QString kWindows10 = QStringLiteral("windows10");
inline const QString kWindows11 = QStringLiteral("windows11");
// Server keys join "winSrv", the year and, for an R2 release, a lower-case "r2". "winSrv2012" and
// "winSrv2012r2" are therefore two separate checks.
inline const QString kWinSrv2008r2 = QStringLiteral("winSrv2008r2");
inline const QString kWinSrv2012 = QStringLiteral("winSrv2012");
inline const QString kWinSrv2012r2 = QStringLiteral("winSrv2012r2");
inline const QString kWinSrv2016 = QStringLiteral("winSrv2016");
inline const QString kWinSrv2019 = QStringLiteral("winSrv2019");
inline const QString kWinSrv2022 = QStringLiteral("winSrv2022");
inline const QString kWinSrv2025 = QStringLiteral("winSrv2025");

} // namespace RequirementKey

namespace OsName {

inline const QString kTvOS = QStringLiteral("tvOS");
// Contains a space and a capital "TV", so it does not equal kTvOS even when case is ignored.
inline const QString kAppleTvOS = QStringLiteral("Apple TVOS");
inline const QString kIPadOS = QStringLiteral("iPadOS");
inline const QString kVisionOS = QStringLiteral("visionOS");
// Capitalised, unlike FilesetProperty::kWindows, whose text is "windows".
inline const QString kWindows = QStringLiteral("Windows");
inline const QString kLatest = QStringLiteral("latest");

} // namespace OsName

} // namespace VT
