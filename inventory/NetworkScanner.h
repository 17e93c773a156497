#pragma once

#include "inventory/InventoryScanner.h"

// The network interfaces and their addresses.
// Until its scan is built it reports an empty record.
class NetworkScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;

    bool isThreaded() const override { return false; }

protected:
    VTIPlatformClient runScanner() override;
};
