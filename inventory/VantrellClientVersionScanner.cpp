/*
 * Fills a fresh record from one default-built VersionInfo, the version through toString(3) and the
 * revision unchanged.
 */
#include "inventory/VantrellClientVersionScanner.h"

#include "core/VersionInfo.h"

VTIPlatformClient VantrellClientVersionScanner::runScanner()
{
    const VT::VersionInfo version;
    VTIPlatformClient record;
    record.setVantrellClientVersion(version.toString(3));
    record.setVantrellClientRevision(version.revision);
    return record;
}
