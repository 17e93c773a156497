/*
 * Returns the same keyless record that the software-update scanner reports.
 */
#include "inventory/UpgraderVersionScanner.h"

#include "inventory/SoftwareUpdateScanner.h"

VTIPlatformClient UpgraderVersionScanner::runScanner()
{
    return SoftwareUpdateScanner::platformRecord();
}
