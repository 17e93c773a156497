#pragma once

#include "vantrell/vt_gpb/VTInventoryMessages.pb.h"
#include "vt_gpb/WireMetaTypes.h"

#include <QObject>

// What the inventory reads of the catalog and its server connection, and the
// signals of theirs it follows. The daemon top puts the real catalog behind
// it; tests and the probe put stand-ins. Lives on the main thread.
class InventorySources : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Logged on to the management server with a user id.
    virtual bool isCatalogConnected() const = 0;
    virtual quint64 userId() const = 0;

signals:
    void catalogWasReset();
    void allowedUserDataCollectionChanged(bool allowed);
    // The inventory service's connection data delivered by the server.
    void inventorySettingsChanged(const gpb_server::DjangoServerData &settings);
    void currentUpstreamChanged();
};
