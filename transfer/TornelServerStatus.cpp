/*
 * Gives upstream statuses a text form for messages and makes them known to Qt's meta-type system.
 */
#include "transfer/TornelServerStatus.h"

namespace VT {

QString TornelServerStatus::statusText(int status)
{
    switch (status) {
    case Unreachable:
        return QStringLiteral("unreachable");
    case Reachable:
        return QStringLiteral("reachable");
    default:
        return QStringLiteral("unknown");
    }
}

QString TornelServerStatus::toString() const
{
    return QStringLiteral("TornelServerStatus{host=%1 port=%2 status=%3}").arg(host).arg(port).arg(statusText(status));
}

void TornelServerStatus::registerMetaTypes()
{
    // The names are spelled with the namespace, as in the prober's signal, because queued
    // connections may look argument types up by name.
    qRegisterMetaType<VT::TornelServerStatus>("VT::TornelServerStatus");
    qRegisterMetaType<QList<VT::TornelServerStatus>>("QList<VT::TornelServerStatus>");
}

} // namespace VT
