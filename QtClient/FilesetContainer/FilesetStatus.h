#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

// The status of one fileset revision on this computer, as the container
// keeps it, the catalog file stores it and the server and the kiosk receive
// it.
using FilesetStatusValue = qint32;

namespace VT {

// The named status values. Every other value is valid too and reads
// "Fileset Error".
enum FilesetStatusCode : FilesetStatusValue {
    kStatusFailedCrcValidation = -149,
    kStatusWaitingForLogoutSecond = -52,
    kStatusWaitingForLogout = -51,
    kStatusWaitingForLogin = -50,
    kStatusNetworkErrorTryLater = -32,
    kStatusNetworkError = -7,
    kStatusWaitingForTornel = -5,
    kStatusFilesetError = 0,
    kStatusIdle = 1,
    kStatusDownloading = 2,
    kStatusDownloaded = 3,
    kStatusActive = 4,
    kStatusPassive = 5,
    kStatusDeleted = 6,
    kStatusInstalledSuccessfully = 7,
    kStatusInstallFailed = 8,
    kStatusDiskFull = 9,
    kStatusInstallerRunning = 10,
    kStatusError = 11,
    kStatusFilesNotFound = 12,
    kStatusDownloadError = 13,
    kStatusAssociated = 14,
    kStatusUpstreamDiskFull = 15,
    kStatusCancelledByUser = 16,
    kStatusNewerVersionInstalled = 17,
    kStatusUninstallerRunning = 18,
    kStatusUninstallFailed = 19,
    kStatusFilesetErrorOther = 20,
    kStatusActivating = 21,
    kStatusScriptFailure = 22,
    kStatusInventoryOnly = 23,
    kStatusInConflict = 24,
    kStatusAvailableInKiosk = 25,
    kStatusNotInKioskNonKioskInstalled = 26,
    kStatusClientClosing = 30,
    kStatusRequirementsNotMetWinget = 94,
    kStatusRequirementsNotMetScript = 95,
    kStatusRequirementsNotMetMemory = 96,
    kStatusRequirementsNotMetSystemVersion = 97,
    kStatusRequirementsNotMetArchitecture = 98,
    kStatusWaitingForHigherPriority = 99,
    kStatusLicenseFatalError = 101,
    kStatusLicenseAssociated = 102,
    kStatusNotEnoughLicenses = 103,
    kStatusUserMustAcceptInvite = 104,
    kStatusNoLicenseAssociated = 105,
    kStatusNoLicenseUser = 106,
    kStatusLicenseUserRetired = 107,
    kStatusNoLicenseToken = 108,
    kStatusInstalledViaAppStore = 109,
    kStatusInstallingViaAppStore = 110,
    kStatusLicenseNotAssignableToDevice = 111,
    kStatusNotALicensedApplication = 112,
    kStatusMdmOsUpdateNotSupported = 113,
    kStatusPreparingMdmOsUpdate = 114,
    kStatusDependencyDownloadFailed = 130,
    kStatusDependencyActivationFailed = 131,
    kStatusDependencyPassiveFailed = 132,
    kStatusDependencyDeleteFailed = 133,
    kStatusDependencyUpdateFailed = 134,
    kStatusWaitingForLogoutForDependency = 135,
    kStatusDependencyFailed = 136,
    kStatusDependencyInConflict = 137,
    kStatusSupersededDdmConfiguration = 138,
    kStatusSkipped = 210,
    kStatusRequirementsNotMetNoRetry = 220,
    kStatusExcluded = 299,
    kStatusRemoteWipeExecuted = 666,
    kStatusRequirementsMet = 1024,
    kStatusInstalled = 2048,
    kStatusHandledViaMdm = 2049,
    kStatusProfileInstallFailed = 2050,
    kStatusProfilesCommandUnusable = 2051,
    kStatusProfilePartiallyInstalled = 3000,
    kStatusWindowsProfileNeedsMdm = 3001,
    kStatusApplicationMissing = 3500,
    kStatusApplicationOutdated = 3501,
    kStatusSoftwareUpdateMissing = 3600,
    kStatusSoftwareUpdateOutdated = 3601,
};

// Install origins that change the text of the active status.
constexpr int kInstallOriginKiosk = 1;
constexpr int kInstallOriginDependency = 2;

// Registers FilesetStatusValue as a meta-type of its own name, so that the
// status signals can be queued. Safe to call more than once.
void registerFilesetStatusValue();

// The translated text of a status (context "QObject"). The origin matters
// only for Active (1 kiosk, 2 dependency, other plain), the progress flag
// only for Downloading ("Downloading: %1%" with the placeholder left for the
// caller).
QString filesetStatusText(FilesetStatusValue status, int installOrigin, bool withProgress);

// Every status except 0 and 210 is reported.
bool isReportableStatus(FilesetStatusValue status);

// Object type numbers of the fileset kinds that the property "subType" holds
// and the code tests for.
enum FilesetObjectType : quint32 {
    kObjectTypeProfileFileset = 22,
    kObjectTypeAppStoreFileset = 25,
    kObjectTypeWinImageFileset = 31,
    kObjectTypeWinDriverFileset = 32,
    kObjectTypePolicyFileset = 36,
    kObjectTypeEmmPolicyFragmentFileset = 37,
    kObjectTypePlayStoreFileset = 39,
    kObjectTypeMdmOsUpdateFileset = 40,
    kObjectTypeWindowsProfileFileset = 41,
    kObjectTypeWindowsCloudImageFileset = 42,
    kObjectTypeWingetFileset = 44,
    kObjectTypeAutopkgFileset = 45,
    kObjectTypeDdmConfigFileset = 46,
    kObjectTypeDdmAssetFileset = 47,
    kObjectTypeWinUpdateFileset = 48,
};

// The server's name of an object type (13 to 48), "?" for any other number.
const char *filesetObjectTypeName(quint32 type);
// Labels of the verification mode (flags bits 0-2), of the overwrite mode
// (bits 4-7, masked: 0x10 or 0x20; "" for any other value) and of a
// permission level; "?" for unknown values.
const char *verificationModeName(quint32 mode);
const char *overwriteModeName(quint32 mode);
const char *permissionLevelName(quint32 level);

// Translated fixed texts (context "QObject").
QString defaultRebootMessage();
QString rebootNotice();
QString iosEnterprisePrefix();
QString iosDocumentPrefix();
QString wingetPrefix();
QString initialRevisionName();

} // namespace VT
