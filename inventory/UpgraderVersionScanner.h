#pragma once

#include "inventory/InventoryScanner.h"

// The version of the daemon's upgrader. This platform has none: the scan
// reports no key at all, so it never brings new data.
class UpgraderVersionScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;

    bool isThreaded() const override { return false; }

protected:
    VTIPlatformClient runScanner() override;
};
