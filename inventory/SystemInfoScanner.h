#pragma once

#include "inventory/InventoryScanner.h"

// Hardware, disk, memory and operating system of the computer.
// Until its scan is built it reports an empty record.
class SystemInfoScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;

protected:
    VTIPlatformClient runScanner() override;
};
