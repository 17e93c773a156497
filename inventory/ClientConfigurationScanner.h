#pragma once

#include "core/PrefManager.h"
#include "inventory/InventoryScanner.h"

#include <QString>

#include <array>

class InventorySources;

// The client's configuration and connection state: its Tornel servers, the
// management server, routing, the current upstreams and the remote-access
// policy.
class ClientConfigurationScanner : public InventoryScanner
{
    Q_OBJECT
public:
    // Neither is owned; both must outlive the scanner.
    ClientConfigurationScanner(VT::PrefManager *prefs, InventorySources *sources, QObject *parent = nullptr);

    bool isExpress() const override { return true; }

    // What a scan reports, read on the main thread as the scan starts.
    struct Snapshot
    {
        struct Tornel
        {
            QString host;
            int port = 0;
        };
        std::array<Tornel, VT::PrefManager::kTornelCount> tornels;
        QString server;
        bool tornelRouting = false;
        QString upstreamHost;
        quint16 upstreamPort = 0;
        QString messagingUpstream;
        bool vncManaged = false;
        bool vncPromptClient = false;
    };
    // The record of the snapshot, its keys in the order of the table.
    static VTIPlatformClient recordOf(const Snapshot &snapshot);

protected:
    void prepareScan() override;
    VTIPlatformClient runScanner() override;

private:
    VT::PrefManager *m_prefs;
    InventorySources *m_sources;
    Snapshot m_snapshot;
};
