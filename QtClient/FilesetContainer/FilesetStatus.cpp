/*
 * Turns the numeric codes of filesets into text, for people to read or as plain labels. Status
 * values pass through filesetStatusText, which settles the cases that depend on install origin or
 * progress and then searches a sorted constant table, falling back to one default text. Object
 * types, verification modes and permission levels are indexes into name arrays with a shared
 * bounds check. Status texts and the fixed messages are translated at the time of the call under
 * the context "QObject", while the other labels are returned as untranslated literals. Apart from
 * the one-time meta-type registration, nothing here keeps changeable state.
 */
#include "QtClient/FilesetContainer/FilesetStatus.h"

#include <QCoreApplication>

#include <algorithm>
#include <iterator>

namespace VT {

namespace {

// One row of the status table. The text is the untranslated source string, because the table is
// built at compile time, before a translator can be installed; filesetStatusText translates it on
// lookup.
struct StatusText
{
    // The sort key of the binary search. A new row must go at its numeric place, since a row out
    // of order can make the search miss it or its neighbours.
    FilesetStatusValue status;
    // Points to a string literal, so it stays valid for the whole run and is not freed. Several
    // statuses share a text, for example -32 and -7 both read "Network error", so a text cannot be
    // mapped back to its status.
    const char *text;
};

// Ordered by value. Status 2 with progress and status 4 with an origin are
// chosen in filesetStatusText.
constexpr StatusText kStatusTexts[] = {
    {kStatusFailedCrcValidation, QT_TRANSLATE_NOOP("QObject", "Failed CRC Validation")},
    {kStatusWaitingForLogoutSecond, QT_TRANSLATE_NOOP("QObject", "Waiting for user to log out...")},
    {kStatusWaitingForLogout, QT_TRANSLATE_NOOP("QObject", "Waiting for user to log out...")},
    {kStatusWaitingForLogin, QT_TRANSLATE_NOOP("QObject", "Waiting for user to log in...")},
    {kStatusNetworkErrorTryLater, QT_TRANSLATE_NOOP("QObject", "Network error")},
    {kStatusNetworkError, QT_TRANSLATE_NOOP("QObject", "Network error")},
    {kStatusWaitingForTornel, QT_TRANSLATE_NOOP("QObject", "Waiting for tornel...")},
    {kStatusIdle, QT_TRANSLATE_NOOP("QObject", "Idle")},
    {kStatusDownloading, QT_TRANSLATE_NOOP("QObject", "Downloading")},
    {kStatusDownloaded, QT_TRANSLATE_NOOP("QObject", "Downloaded")},
    {kStatusActive, QT_TRANSLATE_NOOP("QObject", "Active")},
    {kStatusPassive, QT_TRANSLATE_NOOP("QObject", "Passive")},
    {kStatusDeleted, QT_TRANSLATE_NOOP("QObject", "Deleted")},
    {kStatusInstalledSuccessfully, QT_TRANSLATE_NOOP("QObject", "Installed Successfully")},
    {kStatusInstallFailed, QT_TRANSLATE_NOOP("QObject", "Install failed")},
    {kStatusDiskFull, QT_TRANSLATE_NOOP("QObject", "Disk Full!")},
    {kStatusInstallerRunning, QT_TRANSLATE_NOOP("QObject", "Installer running now")},
    {kStatusError, QT_TRANSLATE_NOOP("QObject", "Error")},
    {kStatusFilesNotFound, QT_TRANSLATE_NOOP("QObject", "Files were not found on the server")},
    {kStatusDownloadError, QT_TRANSLATE_NOOP("QObject", "Error while downloading from server")},
    {kStatusAssociated, QT_TRANSLATE_NOOP("QObject", "Associated")},
    {kStatusUpstreamDiskFull, QT_TRANSLATE_NOOP("QObject", "Tornel/Server Disk Full")},
    {kStatusCancelledByUser, QT_TRANSLATE_NOOP("QObject", "Installation cancelled by the user")},
    {kStatusNewerVersionInstalled,
     QT_TRANSLATE_NOOP("QObject", "Fileset install failed, a more recent version is installed")},
    {kStatusUninstallerRunning, QT_TRANSLATE_NOOP("QObject", "Uninstaller running now")},
    {kStatusUninstallFailed, QT_TRANSLATE_NOOP("QObject", "Uninstall failed")},
    {kStatusActivating, QT_TRANSLATE_NOOP("QObject", "Activating...")},
    {kStatusScriptFailure, QT_TRANSLATE_NOOP("QObject", "Script execution failure")},
    {kStatusInventoryOnly, QT_TRANSLATE_NOOP("QObject", "Not installed: client is inventory only.")},
    {kStatusInConflict, QT_TRANSLATE_NOOP("QObject", "In Conflict(s)")},
    {kStatusAvailableInKiosk, QT_TRANSLATE_NOOP("QObject", "Available in Kiosk")},
    {kStatusNotInKioskNonKioskInstalled,
     QT_TRANSLATE_NOOP("QObject", "Not available in Kiosk because a non Kiosk revision is installed")},
    {kStatusClientClosing, QT_TRANSLATE_NOOP("QObject", "Vantrell client is about to close.")},
    {kStatusRequirementsNotMetWinget, QT_TRANSLATE_NOOP("QObject", "Requirements Not Met: Winget")},
    {kStatusRequirementsNotMetScript, QT_TRANSLATE_NOOP("QObject", "Requirements Not Met: Script")},
    {kStatusRequirementsNotMetMemory, QT_TRANSLATE_NOOP("QObject", "Requirements Not Met: Insufficient Memory")},
    {kStatusRequirementsNotMetSystemVersion, QT_TRANSLATE_NOOP("QObject", "Requirements Not Met: System Version")},
    {kStatusRequirementsNotMetArchitecture, QT_TRANSLATE_NOOP("QObject", "Requirements Not Met: Architecture")},
    {kStatusWaitingForHigherPriority, QT_TRANSLATE_NOOP("QObject", "Waiting for higher priority Filesets...")},
    {kStatusLicenseFatalError, QT_TRANSLATE_NOOP("QObject", "Mac App Store license fatal error")},
    {kStatusLicenseAssociated, QT_TRANSLATE_NOOP("QObject", "Mac App Store license associated")},
    {kStatusNotEnoughLicenses, QT_TRANSLATE_NOOP("QObject", "Not Enough App Store VPP license")},
    {kStatusUserMustAcceptInvite,
     QT_TRANSLATE_NOOP("QObject", "User needs to accept the invite to the organization with a valid iTunes account.")},
    {kStatusNoLicenseAssociated, QT_TRANSLATE_NOOP("QObject", "No VPP license associated to this fileset")},
    {kStatusNoLicenseUser,
     QT_TRANSLATE_NOOP("QObject", "No VPP user for this application's VPP token associated to the device.")},
    {kStatusLicenseUserRetired, QT_TRANSLATE_NOOP("QObject", "VPP user is retired.")},
    {kStatusNoLicenseToken, QT_TRANSLATE_NOOP("QObject", "No VPP token associated to this fileset")},
    {kStatusInstalledViaAppStore, QT_TRANSLATE_NOOP("QObject", "Installed via Mac App Store")},
    {kStatusInstallingViaAppStore, QT_TRANSLATE_NOOP("QObject", "Installing via Mac App Store (can take some time)")},
    {kStatusLicenseNotAssignableToDevice,
     QT_TRANSLATE_NOOP("QObject", "VPP License for asset can not be assigned to a device")},
    {kStatusNotALicensedApplication, QT_TRANSLATE_NOOP("QObject", "Application is not a VPP application.")},
    {kStatusMdmOsUpdateNotSupported, QT_TRANSLATE_NOOP("QObject", "Apple MDM OS Update is not supported")},
    {kStatusPreparingMdmOsUpdate, QT_TRANSLATE_NOOP("QObject", "Preparing MDM OS Update scheduling")},
    {kStatusDependencyDownloadFailed, QT_TRANSLATE_NOOP("QObject", "Download of dependency fileset failure")},
    {kStatusDependencyActivationFailed, QT_TRANSLATE_NOOP("QObject", "Activation of dependency fileset failure")},
    {kStatusDependencyPassiveFailed, QT_TRANSLATE_NOOP("QObject", "Failed to make dependencies passive.")},
    {kStatusDependencyDeleteFailed, QT_TRANSLATE_NOOP("QObject", "Failed to delete dependencies.")},
    {kStatusDependencyUpdateFailed, QT_TRANSLATE_NOOP("QObject", "Update of dependency fileset failure")},
    {kStatusWaitingForLogoutForDependency,
     QT_TRANSLATE_NOOP("QObject", "Waiting for user to log out to install dependency...")},
    {kStatusDependencyFailed, QT_TRANSLATE_NOOP("QObject", "Dependency fileset failed")},
    {kStatusDependencyInConflict, QT_TRANSLATE_NOOP("QObject", "Dependency fileset has conflict(s)")},
    {kStatusSupersededDdmConfiguration,
     QT_TRANSLATE_NOOP("QObject", "Superseded by another DDM Configuration of the same type")},
    {kStatusSkipped, QT_TRANSLATE_NOOP("QObject", "Skipped")},
    {kStatusRequirementsNotMetNoRetry, QT_TRANSLATE_NOOP("QObject", "Requirements Not Met: Will Not Retry")},
    {kStatusExcluded, QT_TRANSLATE_NOOP("QObject", "Excluded")},
    {kStatusRemoteWipeExecuted, QT_TRANSLATE_NOOP("QObject", "Remote Wipe Executed")},
    {kStatusRequirementsMet, QT_TRANSLATE_NOOP("QObject", "Requirements Met")},
    {kStatusInstalled, QT_TRANSLATE_NOOP("QObject", "Installed")},
    {kStatusHandledViaMdm, QT_TRANSLATE_NOOP("QObject", "Handled via MDM")},
    {kStatusProfileInstallFailed, QT_TRANSLATE_NOOP("QObject", "Profile installation failure")},
    {kStatusProfilesCommandUnusable,
     QT_TRANSLATE_NOOP("QObject", "Profiles cannot be managed via the profiles command since macOS 11")},
    {kStatusProfilePartiallyInstalled, QT_TRANSLATE_NOOP("QObject", "Profile is partially installed.")},
    {kStatusWindowsProfileNeedsMdm, QT_TRANSLATE_NOOP("QObject", "Windows Profile requires an MDM device.")},
    {kStatusApplicationMissing, QT_TRANSLATE_NOOP("QObject", "Application missing on the client.")},
    {kStatusApplicationOutdated, QT_TRANSLATE_NOOP("QObject", "Installed application is outdated.")},
    {kStatusSoftwareUpdateMissing, QT_TRANSLATE_NOOP("QObject", "Software Update missing on the client.")},
    {kStatusSoftwareUpdateOutdated, QT_TRANSLATE_NOOP("QObject", "Software Update is outdated.")},
};

// Used for each value without a row in the table. The named values 0 and 20 have no row on purpose
// of this fallback: both read "Fileset Error", as does an unknown number such as 27.
constexpr const char *kDefaultStatusText = QT_TRANSLATE_NOOP("QObject", "Fileset Error");
// The caller fills in the percentage with QString::arg: 42 gives "Downloading: 42%". The last
// percent sign has no digit after it, so arg leaves it as it is.
constexpr const char *kDownloadingWithProgress = QT_TRANSLATE_NOOP("QObject", "Downloading: %1%");
constexpr const char *kInstalledViaKiosk = QT_TRANSLATE_NOOP("QObject", "Installed via Kiosk");
constexpr const char *kInstalledAsDependency = QT_TRANSLATE_NOOP("QObject", "Installed as dependency");

// The number of the first entry of kObjectTypeNames; the index of a type is its number minus this.
constexpr quint32 kFirstObjectType = 13;
// The position gives the number, so entries may only be appended; inserting or removing one would
// shift the names of all later types. The 36 entries cover 13 to 48 and must stay in step with
// FilesetObjectType: WINGET_FILESET at index 31 is 13 + 31 = 44, which is
// kObjectTypeWingetFileset.
constexpr const char *kObjectTypeNames[] = {
    "USER",
    "GROUP",
    "CLONE",
    "FILESET_GROUP",
    "FILESET",
    "GROUP_CLONE",
    "FOLDER",
    "FILE",
    "ASSOCIATION",
    "PROFILE_FILESET",
    "POLICY_FILESET",
    "iOS_CLIENT",
    "iTUNES_FILESET",
    "iOS_ENTERPRISE_FILESET",
    "ANDROID_CLIENT",
    "ANDROID_PACKAGE_FILESET",
    "iOS_HOSTED_MEDIA_FILESET",
    "macOS_IMAGE_FILESET",
    "WIN_IMAGE_FILESET",
    "WIN_DRIVER_FILESET",
    "WIN_MASTER_IMAGE_FILESET",
    "iOS_UPDATE_FILESET",
    "CHROMEBOOK_CLIENT",
    "VANTRELL_POLICY_FILESET",
    "EMM_POLICY_FRAGMENT_FILESET",
    "EMM_CLIENT",
    "PLAY_STORE_FILESET",
    "MAC_OS_MDM_UPDATE_FILESET",
    "WINDOWS_PROFILE_FILESET",
    "WINDOWS_CLOUD_IMAGE_FILESET",
    "WIN_MASTER_CLOUD_IMAGE_FILESET",
    "WINGET_FILESET",
    "AUTOPKG_FILESET",
    "DDM_CONFIG_FILESET",
    "DDM_ASSET_FILESET",
    "WIN_UPDATE_FILESET",
};

// Indexed directly by the mode, 0 to 2. The mode comes from three bits, so 3 to 7 can also arrive
// and read "?".
constexpr const char *kVerificationModeNames[] = {"Self Healing", "Download If Missing",
                                                  "Ignore At Verify (Left Behind)"};
constexpr const char *kPermissionLevelNames[] = {"read / write / delete", "read / write", "read", "no permissions"};

// Compared with the flag bits still in place, not shifted down, so bits 4-7 must be masked but not
// moved before the call.
constexpr quint32 kOverwriteNoOverwrite = 0x10;
constexpr quint32 kOverwriteNever = 0x20;

// Bounds-checked lookup shared by the name arrays. The array is taken by reference so that the
// compiler deduces its length N, and the check follows when entries are added.
template<std::size_t N>
const char *nameAt(const char *const (&names)[N], quint32 index)
{
    // The index is unsigned, so one comparison is enough. With three names, index 2 gives the last
    // one and 3 gives "?".
    return index < N ? names[index] : "?";
}

// The context must be the same as in the QT_TRANSLATE_NOOP marks, because Qt finds a translation
// by context and source text together. Without a matching translation the source text itself comes
// back.
QString translated(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

} // namespace

void registerFilesetStatusValue()
{
    // A static local is initialised once, even when several threads arrive together, so repeated
    // calls register nothing more. Queued connections look argument types up by name, and the
    // alias is unknown to Qt under its own name until this has run.
    static const int id = qRegisterMetaType<FilesetStatusValue>("FilesetStatusValue");
    // The id is not needed, only the registration; this keeps the compiler from warning about an
    // unused variable.
    Q_UNUSED(id);
}

// The special cases come before the table because statuses 2 and 4 also have plain rows there,
// which would otherwise win. An origin other than 1 or 2 falls through to "Active", and both extra
// arguments are ignored for the remaining statuses.
QString filesetStatusText(FilesetStatusValue status, int installOrigin, bool withProgress)
{
    if (status == kStatusDownloading && withProgress)
        return translated(kDownloadingWithProgress);
    if (status == kStatusActive && installOrigin == kInstallOriginKiosk)
        return translated(kInstalledViaKiosk);
    if (status == kStatusActive && installOrigin == kInstallOriginDependency)
        return translated(kInstalledAsDependency);
    // Finds the first row whose status is not below the one sought, which relies on the ascending
    // order of the table.
    const auto row = std::lower_bound(std::begin(kStatusTexts), std::end(kStatusTexts), status,
                                      [](const StatusText &r, FilesetStatusValue s) { return r.status < s; });
    // The search also stops at a larger neighbour or at the end, so both must be ruled out. Status
    // 20 lands on the row of 21 and 4000 on the end; each then gets the default text.
    if (row != std::end(kStatusTexts) && row->status == status)
        return translated(row->text);
    return translated(kDefaultStatusText);
}

bool isReportableStatus(FilesetStatusValue status)
{
    // Only the values 0 and 210 are held back. Status 20 is reported although it shows the same
    // text as 0.
    return status != kStatusFilesetError && status != kStatusSkipped;
}

const char *filesetObjectTypeName(quint32 type)
{
    // Smaller numbers are sorted out before the subtraction, which would wrap around in unsigned
    // arithmetic. At the upper end, 48 gives index 35, the last name, while 49 gives 36 and so
    // "?".
    return type < kFirstObjectType ? "?" : nameAt(kObjectTypeNames, type - kFirstObjectType);
}

const char *verificationModeName(quint32 mode)
{
    return nameAt(kVerificationModeNames, mode);
}

// Compares whole values instead of testing bits, so 0x30 or a value with lower flag bits still
// set, such as 0x12, gives the empty string.
const char *overwriteModeName(quint32 mode)
{
    if (mode == kOverwriteNoOverwrite)
        return "No Overwrite";
    if (mode == kOverwriteNever)
        return "Don't overwrite existing files upon deployment";
    // An empty label rather than the "?" of the other name functions, so callers must not expect
    // one common marker for unknown values.
    return "";
}

const char *permissionLevelName(quint32 level)
{
    return nameAt(kPermissionLevelNames, level);
}

QString defaultRebootMessage()
{
    // The literal stays inside the macro so that Qt's lupdate tool can extract it; translated()
    // receives a plain pointer, which the tool cannot follow.
    return translated(
        QT_TRANSLATE_NOOP("QObject", "Important system software is now being installed on your computer..."));
}

QString rebootNotice()
{
    // The source text is the lookup key, including the two spaces between the sentences. Changing
    // even a space detaches the existing translations.
    return translated(QT_TRANSLATE_NOOP(
        "QObject", "Do not shut down your computer.  It will automatically reboot when the installation is complete."));
}

QString iosEnterprisePrefix()
{
    // The separator and its trailing space belong to the text, so a name can be appended directly;
    // translations need to keep them.
    return translated(QT_TRANSLATE_NOOP("QObject", "iOS Enterprise - "));
}

QString iosDocumentPrefix()
{
    return translated(QT_TRANSLATE_NOOP("QObject", "iOS Document - "));
}

QString wingetPrefix()
{
    return translated(QT_TRANSLATE_NOOP("QObject", "Winget - "));
}

QString initialRevisionName()
{
    // Looked up anew on each call, so the result follows the installed translators and is not a
    // stable key for comparing or storing.
    return translated(QT_TRANSLATE_NOOP("QObject", "Initial Revision"));
}

} // namespace VT
