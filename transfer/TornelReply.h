#pragma once

#include "transfer/TornelRequest.h"

#include <array>

// The reply header of the binary request protocol: 20 bytes in version 1,
// 44 bytes (six further words) in version 2. The version is held in memory
// only and decides the size.
struct TornelReply
{
    static constexpr int kSizeVersion1 = 20;
    static constexpr int kSizeVersion2 = 44;

    // Result values the readers tell apart; any other value is an error.
    static constexpr qint16 kSuccess = 0;
    static constexpr qint16 kNotFound = -1;
    static constexpr qint16 kUpstreamBusy = -5; // ask again later
    static constexpr qint16 kNoDiskSpace = -6;  // on the upstream

    explicit TornelReply(int version);

    qint32 magic = VT::kProtocolMagic;
    qint32 requestType = 0;
    qint32 replyFlag = 0;
    qint32 param = 0;
    qint16 result = 0;
    quint8 platform = 0;
    std::array<qint32, 6> extra{};

    // Not on the wire.
    int version;
    HeaderWait wait;

    // 20 or 44 for versions 1 and 2, 0 for any other version.
    int size() const;

    // Write or read the version's size; return it, or 0 when the version is
    // neither 1 nor 2 or (reading) the bytes did not arrive.
    int toStream(QDataStream &stream) const;
    int fromStream(QDataStream &stream);

    // Version 2 for "dlFI", "gFIN" and "dLAF", 1 for "dlFi" and "gFIn",
    // unchanged otherwise; returns the version.
    int setVersionForRequestType();
};

namespace VT {
// fromStream on a version-7 stream over the device.
int readTornelReply(QIODevice *device, TornelReply &reply);
} // namespace VT
