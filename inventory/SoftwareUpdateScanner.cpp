#include "inventory/SoftwareUpdateScanner.h"

VTIPlatformClient SoftwareUpdateScanner::runScanner()
{
    return VTIPlatformClient();
}
