#pragma once

#include "transfer/TornelServerStatus.h"

class ClientSecurity;

namespace VT {

// Probes the configured upstreams.
class TornelServerProber
{
public:
    // What one probing pass applies, concurrently, to each upstream. Built
    // anew for each pass; its fields are only read while it is applied.
    struct ProbeFunctor
    {
        ProbeFunctor(bool alternativePort, qint32 attemptCount, qint64 attemptDelayMs, const TornelServerStatus &server,
                     ClientSecurity *security);

        bool alternativePort;
        qint32 attemptCount;
        qint64 attemptDelayMs;
        TornelServerStatus server; // a copy of the server's entry
        ClientSecurity *security;  // not owned
    };
};

} // namespace VT
