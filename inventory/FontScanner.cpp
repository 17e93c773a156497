#include "inventory/FontScanner.h"

VTIPlatformClient FontScanner::runScanner()
{
    return VTIPlatformClient();
}
