/*
 * Adapts the catalog and the objects reached through it to the InventorySources interface. Changes
 * flow through signals that the constructor and setPolicyManager forward, while the getters ask
 * the underlying objects at each call and cache nothing. The kiosk server, messaging controller
 * and policy manager may be absent, in which case the getters return empty results.
 */
#include "core/daemon/CatalogInventorySources.h"

#include "QtClient/Catalog/Catalog.h"
#include "inventory/PolicyManager.h"
#include "messaging/MessagingControllerBase.h"
#include "servers/KioskServer.h"
#include "transfer/ServerConnection.h"

namespace VT {

CatalogInventorySources::CatalogInventorySources(Catalog *catalog, QObject *parent)
    : InventorySources(parent)
    , m_catalog(catalog)
{
    // Signals are connected straight to signals of the base class, so listeners need to know just
    // InventorySources and no slot runs in between.
    connect(catalog, &Catalog::wasReset, this, &InventorySources::catalogWasReset);
    connect(catalog, &Catalog::connected, this, &InventorySources::catalogConnected);
    connect(catalog, &Catalog::newModelNumber, this, &InventorySources::newModelNumber);
    connect(catalog, &Catalog::catalogChanged, this, &InventorySources::catalogChanged);
    ServerConnection *connection = catalog->serverConnection();
    connect(connection, &ServerConnection::inventorySettingsChanged, this, &InventorySources::inventorySettingsChanged);
    connect(connection, &ServerConnection::allowedUserDataCollectionChanged, this,
            &InventorySources::allowedUserDataCollectionChanged);
    connect(connection, &ServerConnection::lockStatusChanged, this, &InventorySources::lockStatusChanged);
    connect(connection, &ServerConnection::currentUpstreamChanged, this, &InventorySources::currentUpstreamChanged);
    // Login changes are forwarded from a kiosk server that exists at construction; without one
    // this connection is simply not made.
    if (KioskServer *kiosk = catalog->kioskServer())
        connect(kiosk, &KioskServer::loggedInUserDataChanged, this, &InventorySources::loggedInUserDataChanged);
}

void CatalogInventorySources::setPolicyManager(PolicyManager *manager)
{
    // The previous manager's connection is dropped first, or a replaced manager would go on
    // triggering policyChanged. On the first call the handle is still empty and disconnecting it
    // does nothing.
    disconnect(m_policyConnection);
    m_policyManager = manager;
    if (manager)
        m_policyConnection = connect(manager, &PolicyManager::policyChanged, this, &InventorySources::policyChanged);
}

bool CatalogInventorySources::isCatalogConnected() const
{
    return m_catalog->isConnected();
}

quint64 CatalogInventorySources::userId() const
{
    return m_catalog->userId();
}

qint32 CatalogInventorySources::modelNumber() const
{
    return qint32(m_catalog->modelNumber());
}

std::vector<VTIFileset> CatalogInventorySources::inventoryFilesets()
{
    return m_catalog->inventoryFilesets();
}

bool CatalogInventorySources::isClientAllowed() const
{
    return m_catalog->serverConnection()->isAllowed();
}

bool CatalogInventorySources::allowsUserDataCollection() const
{
    return m_catalog->serverConnection()->allowUserDataCollection();
}

QString CatalogInventorySources::currentUpstreamHost() const
{
    return m_catalog->serverConnection()->connector().currentUpstream().host;
}

quint16 CatalogInventorySources::currentUpstreamPort() const
{
    return m_catalog->serverConnection()->connector().currentUpstream().port;
}

QString CatalogInventorySources::messagingUpstream() const
{
    msg::MessagingControllerBase *controller = m_catalog->serverConnection()->messagingController();
    // Without a controller the result is a null string, so callers need no check of their own.
    return controller ? QString::fromStdString(controller->connectedServer()) : QString();
}

std::vector<VTIPolicy> CatalogInventorySources::policies() const
{
    // The QPointer turns null when the manager is destroyed, so a manager that goes away first
    // yields an empty list instead of a dangling pointer.
    return m_policyManager ? m_policyManager->policies() : std::vector<VTIPolicy>();
}

std::vector<VTIUserLogin> CatalogInventorySources::userLogins() const
{
    const KioskServer *kiosk = m_catalog->kioskServer();
    return kiosk ? kiosk->userLogins() : std::vector<VTIUserLogin>();
}

void CatalogInventorySources::saveUserLogins()
{
    // Without a kiosk server there are no logins to save and the call does nothing.
    if (KioskServer *kiosk = m_catalog->kioskServer())
        kiosk->saveUserLogins();
}

} // namespace VT
