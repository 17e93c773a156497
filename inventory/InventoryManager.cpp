#include "inventory/InventoryManager.h"

#include "core/Log.h"
#include "vantrell/vt_gpb/VTInventoryMessages.pb.h"

QStringList inventoryUserFieldKeys()
{
    return {QStringLiteral("department"), QStringLiteral("building"), QStringLiteral("location"),
            QStringLiteral("monitor_id")};
}

InventoryManager::InventoryManager() = default;

InventoryManager::~InventoryManager() = default;

// No scanner is registered in this build, so a run gathers nothing, ends at
// once and nothing is ever due for upload.
void InventoryManager::runScannersWhenCurrentUpstreamChanged()
{
    ++m_calls.upstreamRescans;
}
void InventoryManager::runScannersWhenPreferencesChanged(VT::PrefManager *) { }

void InventoryManager::runVerifyNow()
{
    ++m_calls.verifyRuns;
    emit expressScannersCompleted();
}

void InventoryManager::resetAndRunStandardScanners()
{
    ++m_calls.standardRuns;
    emit finishedRunningScanners();
}

void InventoryManager::sendDataToInventory(bool atExit)
{
    ++m_calls.uploads;
    m_calls.lastUploadAtExit = atExit;
}

void InventoryManager::inventorySettingsChanged(const gpb_server::DjangoServerData &settings)
{
    if (settings.host().empty()) {
        VT_LOG(VT::Log::Info,
               QStringLiteral("InventoryManager::inventorySettingsChanged received empty host, do nothing."));
        return;
    }
}
