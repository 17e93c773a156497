#pragma once

#include <QtGlobal>

namespace VT {

// App Store application types (the fileset property "iosApplicationType").
enum AppStoreApplicationType : qint32 {
    kAppStoreIosApplication = 1,
    kAppStoreBook = 2,
    kAppStoreMacApplication = 3,
    kAppStoreUniversalApplication = 4,
};

// Whether a licence must be associated before the item can be used: always
// for a book; for the application types unless the platform's device
// management installs them; never for other types.
bool needsLicenseAssociation(qint32 applicationType);
// The licence statuses that mean no usable licence is associated.
bool isLicenseFailureStatus(qint32 status);

} // namespace VT
