#include "inventory/GeoLocationScanner.h"

VTIPlatformClient GeoLocationScanner::runScanner()
{
    return VTIPlatformClient();
}

void GeoLocationScanner::updateTracking(bool scanNow)
{
    if (scanNow)
        startScan();
}

void GeoLocationScanner::slotAllowedUserDataCollectionChanged(bool)
{
    updateTracking(true);
}
