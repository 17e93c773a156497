#pragma once

#include "inventory/InventoryScanner.h"

// The installed fonts. This platform has no font source: the list is always
// empty, and always reported, so the service learns of it after a reset.
class FontScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;

protected:
    VTIPlatformClient runScanner() override;
};
