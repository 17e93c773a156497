#pragma once

#include "inventory/InventoryScanner.h"

// The installed fonts.
// Until its scan is built it reports an empty record.
class FontScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;

protected:
    VTIPlatformClient runScanner() override;
};
