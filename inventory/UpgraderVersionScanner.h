#pragma once

#include "inventory/InventoryScanner.h"

// The version of the daemon's upgrader.
// Until its scan is built it reports an empty record.
class UpgraderVersionScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;

    bool isThreaded() const override { return false; }

protected:
    VTIPlatformClient runScanner() override;
};
