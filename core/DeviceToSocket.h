#pragma once

#include <QtGlobal>

class QIODevice;

namespace VT {

// The raw write of a TLS socket, as the copy below needs it. The socket of
// the file-serving engine implements it.
class RawDataSink
{
public:
    virtual ~RawDataSink() = default;
    // Returns the number of bytes taken, or a negative number on failure.
    virtual qint64 writeRawData(const char *data, qint64 size) = 0;
};

// Bytes moved per step of writeDeviceToSocket.
constexpr qint64 kDeviceCopyStepBytes = 24;

// Copies count bytes from source to socket. 0 when all were copied; -1 when
// the device ran dry or failed first; -2 when the socket took fewer bytes
// than it was given. Bytes already written stay written; nothing is logged.
int writeDeviceToSocket(RawDataSink &socket, QIODevice &source, qint64 count);

} // namespace VT
