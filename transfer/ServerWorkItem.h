#pragma once

#include "transfer/TornelRequest.h"

#include <QByteArray>
#include <QtGlobal>

#include <string>

namespace VT {

// One request of another client that the file-serving engine's workers
// answer. Copied into computations that outlive the worker's own copy.
struct ServerWorkItem
{
    quint64 requestId = 0;
    TornelRequest request;
    qint32 serviceId = 0;
    quint64 socketId = 0;
    QByteArray payload;

    // "msgSvcId=<n> socketId=<n> reqId=<n> reqType=<code as unsigned>(<four letters>)".
    std::string describe() const;
};

} // namespace VT
