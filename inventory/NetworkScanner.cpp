/*
 * Turns the system's interfaces into one client record. Each scan lists the interfaces, drops the
 * ignored ones and records the rest with their addresses. While walking them in order it also
 * settles the current interface and the client's current IP address, so the order of the list
 * decides which one wins.
 */
#include "inventory/NetworkScanner.h"

#include "model/VTINetworkAddress.h"
#include "model/VTINetworkInterface.h"

#include <QHostAddress>
#include <QSet>
#include <QVariantList>

VTIPlatformClient NetworkScanner::runScanner()
{
    // A fresh name for every scan: nothing carries over between scans.
    QString currentName;
    return buildClient(interfaces(), currentName);
}

QList<NetworkInterfaceHandle> NetworkScanner::interfaces()
{
    QList<NetworkInterfaceHandle> handles;
    for (const QNetworkInterface &systemInterface : QNetworkInterface::allInterfaces())
        handles.append(NetworkInterfaceHandle(systemInterface));
    return handles;
}

bool NetworkScanner::isIgnoredInterface(const NetworkInterfaceHandle &interface)
{
    if (interface.flags().testFlag(QNetworkInterface::IsLoopBack))
        return true;
    const QString hardwareAddress = interface.hardwareAddress();
    // Upper-casing lets the comparison match the address in either letter case.
    return hardwareAddress.isEmpty() || hardwareAddress.toUpper() == QLatin1String("02:00:4C:4F:4F:50");
}

QString NetworkScanner::networkName(const NetworkInterfaceHandle &)
{
    return QString(QLatin1String(""));
}

VTIPlatformClient NetworkScanner::buildClient(const QList<NetworkInterfaceHandle> &interfaces, QString &currentName)
{
    VTIPlatformClient client;
    QVariantList recorded;
    for (const NetworkInterfaceHandle &handle : interfaces) {
        if (isIgnoredInterface(handle))
            continue;
        VTINetworkInterface iface;
        iface.setInterfaceName(handle.humanReadableName());
        iface.setMacAddress(handle.hardwareAddress());
        iface.setNetworkName(networkName(handle));
        // Matches only when the caller passed a name or an earlier interface has set it; otherwise
        // the address loop below may still mark this interface.
        iface.setCurrent(!currentName.isEmpty() && currentName == handle.name());

        QSet<QString> seen;
        QVariantList addresses;
        for (const QNetworkAddressEntry &entry : handle.addressEntries()) {
            QHostAddress ip = entry.ip();
            const QString text = ip.toString();
            // Duplicates are judged by text within one interface; two interfaces may both record
            // the same address.
            if (seen.contains(text))
                continue;
            seen.insert(text);
            ip.setScopeId(QString());
            const bool v6 = ip.protocol() == QAbstractSocket::IPv6Protocol;
            VTINetworkAddress address;
            address.setIpAddress(text);
            address.setIpVersion(v6 ? VTINetworkAddress::EIpVersion::IPv6 : VTINetworkAddress::EIpVersion::IPv4);
            addresses.append(address.data());

            // Once the client has an address, later ones are only recorded. Example with an empty
            // name: the first interface has just a 169.254 address and stays not current; the
            // second has another IPv4 address, so it becomes current and gives the client that
            // address.
            if (client.currentIpAddress().isEmpty() && ip.protocol() == QAbstractSocket::IPv4Protocol) {
                if (currentName.isEmpty() && !text.startsWith(QLatin1String("169.254."))) {
                    currentName = handle.name();
                    iface.setCurrent(true);
                }
                if (iface.current())
                    client.setCurrentIpAddress(text);
            }
        }
        iface.setValue(QStringLiteral("network_addresses"), addresses);
        recorded.append(iface.data());
    }
    client.setValue(QStringLiteral("network_interfaces"), recorded);
    return client;
}
