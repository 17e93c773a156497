#include "inventory/SystemInfoScanner.h"

VTIPlatformClient SystemInfoScanner::runScanner()
{
    return VTIPlatformClient();
}
