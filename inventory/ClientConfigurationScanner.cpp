#include "inventory/ClientConfigurationScanner.h"

VTIPlatformClient ClientConfigurationScanner::runScanner()
{
    return VTIPlatformClient();
}
