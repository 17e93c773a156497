#include "inventory/InventoryManager.h"

QStringList inventoryUserFieldKeys()
{
    return {QStringLiteral("department"), QStringLiteral("building"), QStringLiteral("location"),
            QStringLiteral("monitor_id")};
}

InventoryManager::InventoryManager() = default;

InventoryManager::~InventoryManager() = default;

// No scanner is registered in this build, so a run gathers nothing and
// nothing is ever due for upload.
void InventoryManager::runScannersWhenCurrentUpstreamChanged() {}
void InventoryManager::runScannersWhenPreferencesChanged(VT::PrefManager *) {}
void InventoryManager::runVerifyNow() {}
void InventoryManager::resetAndRunStandardScanners() {}
void InventoryManager::sendDataToInventory(bool) {}
