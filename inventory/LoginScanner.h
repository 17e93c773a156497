#pragma once

#include "inventory/InventoryScanner.h"

// The users' logins.
// Until its scan is built it reports an empty record.
class LoginScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;

    bool isThreaded() const override { return false; }

public slots:
    // A change of the permission to collect user data rescans.
    void slotAllowedUserDataCollectionChanged(bool allowed) override;

protected:
    VTIPlatformClient runScanner() override;
};
