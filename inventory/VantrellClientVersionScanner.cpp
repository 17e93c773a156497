#include "inventory/VantrellClientVersionScanner.h"

VTIPlatformClient VantrellClientVersionScanner::runScanner()
{
    return VTIPlatformClient();
}
