#include "inventory/VantrellScanner.h"

VTIPlatformClient VantrellScanner::runScanner()
{
    return VTIPlatformClient();
}
