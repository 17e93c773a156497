#include "transfer/TornelServerProber.h"

namespace VT {

TornelServerProber::ProbeFunctor::ProbeFunctor(bool alternativePort, qint32 attemptCount, qint64 attemptDelayMs,
                                               const TornelServerStatus &server, ClientSecurity *security)
    : alternativePort(alternativePort)
    , attemptCount(attemptCount)
    , attemptDelayMs(attemptDelayMs)
    , server(server)
    , security(security)
{ }

} // namespace VT
