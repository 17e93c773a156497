#pragma once

#include "model/VTIFileset.h"
#include "model/VTIPolicy.h"
#include "model/VTIUserLogin.h"
#include "vantrell/vt_gpb/VTInventoryMessages.pb.h"
#include "vt_gpb/WireMetaTypes.h"

#include <QObject>
#include <QString>

#include <vector>

// What the inventory reads of the catalog, its server connection, its kiosk
// server and the policy manager, and the signals of theirs it follows. The
// daemon top puts the real ones behind it; tests and the probe put
// stand-ins. Lives on the main thread and is read there only: a threaded
// scanner copies what it needs as its scan starts.
//
// Every reader but the first two has an answer for "nothing there": empty
// texts and lists, port 0, model number 0, allowed.
class InventorySources : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Logged on to the management server with a user id.
    virtual bool isCatalogConnected() const = 0;
    virtual quint64 userId() const = 0;

    virtual qint32 modelNumber() const { return 0; }
    // The catalog's installed filesets, one record per revision.
    virtual std::vector<VTIFileset> inventoryFilesets() { return {}; }
    // False when the server locked the client.
    virtual bool isClientAllowed() const { return true; }
    // Whether the server allows collecting user data.
    virtual bool allowsUserDataCollection() const { return true; }
    // The upstream the server connection talks to now (a Tornel or the
    // server): its host and port.
    virtual QString currentUpstreamHost() const { return {}; }
    virtual quint16 currentUpstreamPort() const { return 0; }
    // The URL of the messaging server the bus connection is attached to;
    // empty without a connected bus.
    virtual QString messagingUpstream() const { return {}; }
    // The policy manager's state records, in its order.
    virtual std::vector<VTIPolicy> policies() const { return {}; }
    // The kiosk server's user logins, as it keeps them.
    virtual std::vector<VTIUserLogin> userLogins() const { return {}; }
    // Asks the kiosk server to store its login list.
    virtual void saveUserLogins() { }

signals:
    void catalogWasReset();
    void catalogConnected(bool connected);
    void newModelNumber(uint modelNumber);
    void catalogChanged();
    void allowedUserDataCollectionChanged(bool allowed);
    void lockStatusChanged(bool locked);
    // The inventory service's connection data delivered by the server.
    void inventorySettingsChanged(const gpb_server::DjangoServerData &settings);
    void currentUpstreamChanged();
    void policyChanged();
    void loggedInUserDataChanged();
};
