#pragma once

#include "inventory/InventoryScanner.h"

// The available software updates. This platform has no source of them: the
// scan reports no key at all, so it never brings new data.
class SoftwareUpdateScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;

    // The record of a platform without the list: no key. Shared with the
    // upgrader version scanner.
    static VTIPlatformClient platformRecord();

protected:
    VTIPlatformClient runScanner() override;
};
