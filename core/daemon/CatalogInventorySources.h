#pragma once

#include "inventory/InventorySources.h"

#include <QPointer>

class PolicyManager;

namespace VT {

class Catalog;

// The inventory's view of the catalog, its server connection, its kiosk
// server (when one runs) and the policy manager (once the daemon made it).
// Main thread only.
class CatalogInventorySources : public InventorySources
{
    Q_OBJECT
public:
    // The catalog is not owned and must outlive the object.
    explicit CatalogInventorySources(Catalog *catalog, QObject *parent = nullptr);

    // Follows this policy manager from now on (null: none); not owned.
    void setPolicyManager(PolicyManager *manager);

    bool isCatalogConnected() const override;
    quint64 userId() const override;
    qint32 modelNumber() const override;
    std::vector<VTIFileset> inventoryFilesets() override;
    bool isClientAllowed() const override;
    bool allowsUserDataCollection() const override;
    QString currentUpstreamHost() const override;
    quint16 currentUpstreamPort() const override;
    QString messagingUpstream() const override;
    std::vector<VTIPolicy> policies() const override;
    std::vector<VTIUserLogin> userLogins() const override;
    void saveUserLogins() override;

private:
    Catalog *m_catalog;
    QPointer<PolicyManager> m_policyManager;
    QMetaObject::Connection m_policyConnection;
};

} // namespace VT
