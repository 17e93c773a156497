#include "inventory/UpgraderVersionScanner.h"

VTIPlatformClient UpgraderVersionScanner::runScanner()
{
    return VTIPlatformClient();
}
