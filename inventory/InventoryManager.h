#pragma once

#include <QObject>
#include <QStringList>

namespace gpb_server {
class DjangoServerData;
}

namespace VT {
class PrefManager;
}

// The user-entered inventory fields, in this order: "department",
// "building", "location", "monitor_id".
QStringList inventoryUserFieldKeys();

// Gathers the client's inventory and sends it to the inventory service.
// Owned by the main controller; lives on the main thread.
class InventoryManager : public QObject
{
    Q_OBJECT
public:
    InventoryManager();
    ~InventoryManager() override;

public slots:
    void runScannersWhenCurrentUpstreamChanged();
    void runScannersWhenPreferencesChanged(VT::PrefManager *manager);
    // Runs the express scanners; their end emits expressScannersCompleted.
    void runVerifyNow();
    void resetAndRunStandardScanners();
    // Sends the gathered record unless nothing is connected, unacknowledged
    // data is pending or nothing changed. atExit is true for the last upload.
    void sendDataToInventory(bool atExit);
    // New inventory service settings: an empty host is ignored, a local one
    // means the management server's address.
    void inventorySettingsChanged(const gpb_server::DjangoServerData &settings);

public:
    struct Calls
    {
        int upstreamRescans = 0;
        int verifyRuns = 0;
        int standardRuns = 0;
        int uploads = 0;
        bool lastUploadAtExit = false;
    };
    const Calls &callsForTest() const { return m_calls; }

private:
    Calls m_calls;

signals:
    void finishedRunningScanners();
    void customFieldDefinitionReceived();
    void expressScannersCompleted();
};
