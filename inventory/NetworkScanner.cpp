#include "inventory/NetworkScanner.h"

VTIPlatformClient NetworkScanner::runScanner()
{
    return VTIPlatformClient();
}
