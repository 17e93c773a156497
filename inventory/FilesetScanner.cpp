#include "inventory/FilesetScanner.h"

VTIPlatformClient FilesetScanner::runScanner()
{
    return VTIPlatformClient();
}
