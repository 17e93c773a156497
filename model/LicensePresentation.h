#pragma once

#include <QString>

class VTILicenseDefinition;

// How the administrative views show a licence definition: its platform kind
// 0 to 8 and the icon resource and translated label of that kind.
//   0 macOS, 1 Android, 2 Windows, 3 several or unknown systems, 4 iOS (VPP),
//   5 macOS (VPP), 6 Book (VPP), 7 ChromeOS, 8 Universal Apple (VPP).
// The platforms "OSX", "Book", "iOS" and "Universal" decide alone; otherwise
// the operating-system types that the definition's query targets do, which
// needs the field types to be loaded (kind 3 before).
int licensePlatformKind(const VTILicenseDefinition &definition);
QString licenseIconPath(const VTILicenseDefinition &definition);
QString licenseTypeLabel(const VTILicenseDefinition &definition);
