/*
 * Pumps a fixed number of bytes from a Qt device into a socket through one reused buffer, stopping
 * at the first short write or failed read.
 */
#include "core/DeviceToSocket.h"

#include <QIODevice>

#include <algorithm>
#include <vector>

namespace VT {

namespace {
constexpr size_t kDeviceCopyBufferBytes = 524288;
} // namespace

int writeDeviceToSocket(RawDataSink &socket, QIODevice &source, qint64 count)
{
    if (count == 0)
        return 0;
    std::vector<char> buffer(kDeviceCopyBufferBytes);
    qint64 remaining = count;
    // With count 50 the steps are 24, 24 and 2 bytes.
    while (remaining != 0) {
        const qint64 n = source.read(buffer.data(), std::min(remaining, kDeviceCopyStepBytes));
        if (n <= 0)
            return -1;
        if (socket.writeRawData(buffer.data(), n) != n)
            return -2;
        remaining -= n;
    }
    return 0;
}

} // namespace VT
