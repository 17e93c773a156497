#pragma once

#include "inventory/InventoryScanner.h"
#include "inventory/NetworkInterfaceHandle.h"

#include <QList>
#include <QString>

// The network interfaces with their addresses, the current interface and the
// client's current IP address. A standard scanner that runs inline on the
// manager's thread.
class NetworkScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;

    bool isThreaded() const override { return false; }

    // "network_interfaces" (always, possibly empty) and, when an interface is
    // current, "current_ip_address".
    VTIPlatformClient runScanner() override;

    // Every interface of the system, in the system's order.
    static QList<NetworkInterfaceHandle> interfaces();
    // The record of the interfaces that are not ignored. The current
    // interface is the first with an IPv4 address outside 169.254.0.0/16,
    // unless currentName already names one; currentName is set to it.
    static VTIPlatformClient buildClient(const QList<NetworkInterfaceHandle> &interfaces, QString &currentName);
    // Loopback interfaces, interfaces without a hardware address and the
    // one with 02:00:4C:4F:4F:50 are left out; down ones are not.
    static bool isIgnoredInterface(const NetworkInterfaceHandle &interface);
    // The name of the network the interface is on: empty on this platform.
    static QString networkName(const NetworkInterfaceHandle &interface);

signals:
    void scanRequired();
};
