#pragma once

#include "inventory/InventoryScanner.h"

// The installed applications.
// Until its scan is built it reports an empty record.
class ApplicationScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;

public slots:
    // A change of the permission to collect user data rescans.
    void slotAllowedUserDataCollectionChanged(bool allowed) override;

protected:
    VTIPlatformClient runScanner() override;
};
