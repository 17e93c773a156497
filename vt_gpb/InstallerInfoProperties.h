#pragma once

#include <QVariantMap>

#include "vantrell/vt_gpb/InstallersInfo.pb.h"

namespace VT {

// The installer packages of a fileset, from its properties: the bytes of the
// serialised list under "patchInstallerInfoList". The list is empty when the
// property is absent or empty, and also when the bytes do not parse or an
// entry lacks its unique_identifier (a half-read list is never returned).
// When the list parses and level 99 is on, logs "Checking package identifier
// list: %1" with the list's text form.
gpb_installer::InstallerInfoList installerInfoListFromProperties(const QVariantMap &properties);

// The older form of the same information: the list of package identifiers
// under "patchInstallerIndentifier" (the key is spelled so), each becoming an
// entry with only unique_identifier, in list order. Empty when absent.
gpb_installer::InstallerInfoList installerInfoListFromLegacyIdentifiers(const QVariantMap &properties);

} // namespace VT
