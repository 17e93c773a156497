#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace VT {

// One request of another client that the file-serving engine's workers
// answer. Copied into computations that outlive the worker's own copy.
struct ServerWorkItem
{
    quint64 requestId = 0;
    qint32 serviceId = 0;
    quint64 socketId = 0;
    QByteArray payload;
};

} // namespace VT
