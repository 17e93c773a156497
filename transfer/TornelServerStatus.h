#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace VT {

// One upstream (the server or a Tornel) as the prober sees it. Two statuses
// are the same upstream when host (exactly) and port are equal; status and
// latency do not take part.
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

    // "unknown", "unreachable", "reachable"; "unknown" for any other value.
    static QString statusText(int status);
    // "TornelServerStatus{host=%1 port=%2 status=%3}".
    QString toString() const;

    bool operator==(const TornelServerStatus &other) const { return host == other.host && port == other.port; }
    bool operator!=(const TornelServerStatus &other) const { return !(*this == other); }

    // Registers the status and its list for queued signals; once is enough,
    // more calls are harmless.
    static void registerMetaTypes();
};

} // namespace VT

Q_DECLARE_METATYPE(VT::TornelServerStatus)
