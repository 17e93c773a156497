#pragma once

#include <QString>

namespace VT {

// One upstream (the server or a Tornel) as the prober sees it.
struct TornelServerStatus
{
    enum Status : int {
        Unknown = 0,
        Unreachable = 1,
        Reachable = 2,
    };

    QString host;     // as configured
    quint16 port = 0; // the upstream's TLS port
    Status status = Unknown;
    qint32 latencyMs = -1; // of the last successful probe; -1 when unknown
};

} // namespace VT
