#pragma once

#include "inventory/InventoryScanner.h"

// The client's configuration and connection state: names, upstreams, routing, remote access.
// Until its scan is built it reports an empty record.
class ClientConfigurationScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;

    bool isExpress() const override { return true; }

protected:
    VTIPlatformClient runScanner() override;
};
