#pragma once

#include "inventory/InventoryScanner.h"

// The available software updates.
// Until its scan is built it reports an empty record.
class SoftwareUpdateScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;

protected:
    VTIPlatformClient runScanner() override;
};
