#include "inventory/ApplicationScanner.h"

VTIPlatformClient ApplicationScanner::runScanner()
{
    return VTIPlatformClient();
}

void ApplicationScanner::slotAllowedUserDataCollectionChanged(bool)
{
    startScan();
}
