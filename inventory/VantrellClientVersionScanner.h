/*
 * Declares an inventory scanner that reports itself as not threaded and overrides runScanner to
 * supply the record.
 */
#pragma once

#include "inventory/InventoryScanner.h"

// The daemon's own version and revision.
class VantrellClientVersionScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;

    bool isThreaded() const override { return false; }

protected:
    VTIPlatformClient runScanner() override;
};
