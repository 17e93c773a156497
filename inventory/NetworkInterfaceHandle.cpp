/*
 * Answers questions about a network interface from one of two shared, constant objects. The public
 * constructor fills m_system and fromData fills m_data, so one of them is set in every handle
 * these two make.
 */
#include "inventory/NetworkInterfaceHandle.h"

NetworkInterfaceHandle::NetworkInterfaceHandle(const QNetworkInterface &systemInterface)
    : m_system(std::make_shared<const QNetworkInterface>(systemInterface))
{ }

NetworkInterfaceHandle NetworkInterfaceHandle::fromData(const QString &name, const QString &humanReadableName,
                                                        const QString &hardwareAddress, qint32 index,
                                                        QNetworkInterface::InterfaceFlags flags,
                                                        const QList<QNetworkAddressEntry> &addressEntries)
{
    NetworkInterfaceHandle handle;
    // The initializer is positional and must follow the field order of NetworkInterfaceData, which
    // differs from the parameter order here.
    handle.m_data = std::make_shared<const NetworkInterfaceData>(
        NetworkInterfaceData{addressEntries, flags, hardwareAddress, humanReadableName, index, name});
    return handle;
}

QNetworkInterface::InterfaceFlags NetworkInterfaceHandle::flags() const
{
    // Described data wins; m_system is dereferenced only without it, as it is null in a handle
    // from fromData. The other getters follow the same rule.
    return m_data ? m_data->flags : m_system->flags();
}

QString NetworkInterfaceHandle::hardwareAddress() const
{
    return m_data ? m_data->hardwareAddress : m_system->hardwareAddress();
}

QString NetworkInterfaceHandle::humanReadableName() const
{
    return m_data ? m_data->humanReadableName : m_system->humanReadableName();
}

QString NetworkInterfaceHandle::name() const
{
    return m_data ? m_data->name : m_system->name();
}

int NetworkInterfaceHandle::index() const
{
    return m_data ? m_data->index : m_system->index();
}

QList<QNetworkAddressEntry> NetworkInterfaceHandle::addressEntries() const
{
    return m_data ? m_data->addressEntries : m_system->addressEntries();
}
