#pragma once

#include <QList>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QString>

#include <memory>

// An interface described directly rather than taken from the system.
struct NetworkInterfaceData
{
    QList<QNetworkAddressEntry> addressEntries;
    QNetworkInterface::InterfaceFlags flags;
    QString hardwareAddress;
    QString humanReadableName;
    qint32 index = 0; // not read by the scanner
    QString name;
};

// One network interface as the network scanner sees it: either an interface
// of the system or one described by NetworkInterfaceData. A copyable value;
// copies share the object they answer from.
class NetworkInterfaceHandle
{
public:
    explicit NetworkInterfaceHandle(const QNetworkInterface &systemInterface);

    static NetworkInterfaceHandle fromData(const QString &name, const QString &humanReadableName,
                                           const QString &hardwareAddress, qint32 index,
                                           QNetworkInterface::InterfaceFlags flags,
                                           const QList<QNetworkAddressEntry> &addressEntries);

    QNetworkInterface::InterfaceFlags flags() const;
    QString hardwareAddress() const;
    QString humanReadableName() const;
    QString name() const;
    int index() const;
    QList<QNetworkAddressEntry> addressEntries() const;

private:
    NetworkInterfaceHandle() = default;

    std::shared_ptr<const QNetworkInterface> m_system;
    std::shared_ptr<const NetworkInterfaceData> m_data;
};

// The name the REST client module's support routines give the same record.
using NetworkInterfaceDescription = NetworkInterfaceHandle;

namespace VT {
inline QString interfaceHumanReadableName(const NetworkInterfaceDescription &description)
{
    return description.humanReadableName();
}
inline QString interfaceName(const NetworkInterfaceDescription &description)
{
    return description.name();
}
inline QList<QNetworkAddressEntry> interfaceAddressEntries(const NetworkInterfaceDescription &description)
{
    return description.addressEntries();
}
} // namespace VT
