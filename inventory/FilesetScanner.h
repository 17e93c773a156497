#pragma once

#include "inventory/InventoryScanner.h"

// The filesets the catalog holds as installed.
// Until its scan is built it reports an empty record.
class FilesetScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;

    bool isThreaded() const override { return false; }

protected:
    VTIPlatformClient runScanner() override;
};
