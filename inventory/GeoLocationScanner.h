#pragma once

#include "inventory/InventoryScanner.h"

// The computer's position, when tracking is allowed.
// Until its scan is built it reports an empty record.
class GeoLocationScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;

    bool isExpress() const override { return true; }
    // Re-evaluates whether the position is tracked; with scanNow it scans.
    void updateTracking(bool scanNow);

public slots:
    // A change of the permission to collect user data rescans.
    void slotAllowedUserDataCollectionChanged(bool allowed) override;

protected:
    VTIPlatformClient runScanner() override;
};
