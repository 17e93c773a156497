#include "inventory/LoginScanner.h"

VTIPlatformClient LoginScanner::runScanner()
{
    return VTIPlatformClient();
}

void LoginScanner::slotAllowedUserDataCollectionChanged(bool)
{
    startScan();
}
