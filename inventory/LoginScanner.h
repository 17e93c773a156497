#pragma once

#include "inventory/InventoryScanner.h"
#include "model/VTIUserLogin.h"

#include <vector>

class InventorySources;

// Who uses the computer: the user logins that the kiosk server keeps and the
// user who counts as the last one logged in. Runs inline on the main thread,
// where the kiosk server's list lives, and again whenever that list changes.
class LoginScanner : public InventoryScanner
{
    Q_OBJECT
public:
    // Not owned; must outlive the scanner.
    explicit LoginScanner(InventorySources *sources, QObject *parent = nullptr);

    bool isThreaded() const override { return false; }

    // Logged-in users first, the earliest login first; then the others, the
    // latest logout first. Not stable: records that tie keep no order.
    static void sortLogins(std::vector<VTIUserLogin> &logins);
    // The first user name of the sorted list other than "SYSTEM"; a null text
    // when there is none.
    static QString lastLoggedInUsername(const std::vector<VTIUserLogin> &sorted);

public slots:
    // The permission decides whether the kiosk server may keep the list, so
    // the report is made again.
    void slotAllowedUserDataCollectionChanged(bool allowed) override;

protected:
    VTIPlatformClient runScanner() override;

private:
    InventorySources *m_sources;
};
