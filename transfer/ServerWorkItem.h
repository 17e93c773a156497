#pragma once

#include "transfer/TornelRequest.h"

#include <QByteArray>
#include <QtGlobal>

#include <string>

namespace VT {

class SslSocket;

// One request of another client that the file-serving engine's workers
// answer. Copied into computations that outlive the worker's own copy.
struct ServerWorkItem
{
    // Reply markers: which reply header version answers the request.
    static constexpr quint8 kReplyVersion1 = 10;
    static constexpr quint8 kReplyVersion2 = 20;

    quint64 requestId = 0;
    TornelRequest request;
    qint32 serviceId = 0;
    quint64 socketId = 0;
    QByteArray payload;

    // The request as its header gave it (WorkerThreadPool::submitRequest).
    qint32 requestCode = 0;
    qint32 fileNumber = 0; // or the count of what follows the header
    qint32 version = 0;    // container requests
    char fork = 0;         // 'D' data, 'R' resource, 'F' container
    quint8 replyMarker = kReplyVersion1;
    // The file offset of single-file requests; 1 marks a download-all
    // request that comes from the server.
    quint64 word = 0;
    qint32 crc = 0; // the CRC the peer holds (fork requests), 0 for none
    bool versionedContainerPath = false;
    // Not owned; moved into the worker's thread at dispatch.
    SslSocket *socket = nullptr;

    // "msgSvcId=<n> socketId=<n> reqId=<n> reqType=<code as unsigned>(<four letters>)".
    std::string describe() const;
};

} // namespace VT
