#pragma once

#include <QList>
#include <QString>

namespace VT::client {

struct UpstreamEndpoint
{
    QString host;
    quint16 port = 0;

    bool operator==(const UpstreamEndpoint &other) const { return host == other.host && port == other.port; }
};

// What the upstream connector derives from the preferences and the prober
// works with.
struct UpstreamConfiguration
{
    static constexpr qint64 kProbePeriodMs = 300000;
    static constexpr quint32 kDefaultProbeAttempts = 3;
    static constexpr qint64 kDefaultAttemptDelayMs = 5000;

    QList<UpstreamEndpoint> tornelEndpoints; // in preference order
    qint64 probePeriodMs = kProbePeriodMs;
    quint32 probeAttempts = kDefaultProbeAttempts;
    qint64 attemptDelayMs = kDefaultAttemptDelayMs;
    UpstreamEndpoint serverEndpoint; // the server's port + 2

    bool operator==(const UpstreamConfiguration &other) const
    {
        return tornelEndpoints == other.tornelEndpoints && probePeriodMs == other.probePeriodMs
               && probeAttempts == other.probeAttempts && attemptDelayMs == other.attemptDelayMs
               && serverEndpoint == other.serverEndpoint;
    }
};

} // namespace VT::client
