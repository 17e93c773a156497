#pragma once

#include "inventory/InventoryScanner.h"

// The catalog's model number and the policies in force.
// Until its scan is built it reports an empty record.
class VantrellScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;

    bool isThreaded() const override { return false; }

protected:
    VTIPlatformClient runScanner() override;
};
