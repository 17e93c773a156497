/*
 * Answers each scan with a default-constructed record that has no key set.
 */
#include "inventory/SoftwareUpdateScanner.h"

VTIPlatformClient SoftwareUpdateScanner::platformRecord()
{
    return VTIPlatformClient();
}

VTIPlatformClient SoftwareUpdateScanner::runScanner()
{
    return platformRecord();
}
