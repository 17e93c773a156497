#pragma once

#include "transfer/RequestCodes.h"

#include <QString>

class QDataStream;
class QIODevice;
struct TornelReply;

// How long a header reader waits for a header to arrive: each wait for more
// bytes is bounded, and so is the whole wait, so a peer that trickles a
// header byte by byte cannot hold the reader for ever.
struct HeaderWait
{
    // The stream version the headers are read and written with.
    static constexpr int kStreamVersion = 7;
    static constexpr int kStepMs = 30000;      // one wait for more bytes
    static constexpr qint64 kLimitMs = 600000; // the whole header (10 minutes)

    int stepMs = kStepMs;
    qint64 limitMs = kLimitMs;

    // Waits until `size` bytes are available on the device; false when it
    // is closed, a wait ends without data or the whole limit has passed.
    bool waitForBytes(QIODevice *device, qint64 size) const;
};

// The 32-byte request header of the binary request protocol. Every integer
// is big-endian on the wire.
struct TornelRequest
{
    static constexpr int kSize = 32;

    qint32 magic = VT::kProtocolMagic;
    qint32 requestType = 0;
    qint32 userId = 0;
    quint8 platform = 0;
    quint8 fork = 0;
    qint32 param1 = 0;
    qint32 param2 = 0;
    qint32 param3 = 0;
    qint32 param4 = 0;

    // Not on the wire: how fromStream waits for the header.
    HeaderWait wait;

    // "[type=%1 - code=%2 - version/userID=%3]".
    QString description() const;

    // Writes the 32 bytes; returns 32.
    int toStream(QDataStream &stream) const;
    // Waits for 32 bytes and reads them; returns 32, or 0 (nothing read)
    // when they did not arrive.
    int fromStream(QDataStream &stream);

    // Whether the answer is a 44-byte reply header.
    bool needsVersion2Reply() const;
    // Prepares the reply header that answers this request.
    void makeReply(TornelReply &reply) const;

    bool isValid() const;
    bool isFileDataRequest() const;
};

namespace VT {
// fromStream on a version-7 stream over the device.
int readTornelRequest(QIODevice *device, TornelRequest &request);
} // namespace VT
