/*
 * Moves the fixed reply between a data stream and host-order words. Reading converts after all 56
 * bytes have arrived; writing converts a copy, so the caller's reply stays in host order.
 */
#include "transfer/ServerReply.h"

#include "transfer/TornelRequest.h"

#include <QDataStream>
#include <QtEndian>

#include <stdexcept>

namespace VT {

void ServerReply::swapByteOrder()
{
    for (qint32 &word : words)
        word = qFromBigEndian(word);
}

ServerReply ServerReply::forRequest(const TornelRequest &request)
{
    ServerReply reply;
    reply.words[0] = request.magic;
    reply.words[1] = request.requestType;
    return reply;
}

void readServerReply(QDataStream &stream, ServerReply &reply)
{
    // A short read throws before the conversion, so the reply may then hold raw bytes and must not
    // be used.
    if (stream.readRawData(reinterpret_cast<char *>(reply.words.data()), ServerReply::kSize) != ServerReply::kSize)
        throw std::runtime_error("Unable to read serverReply.");
    reply.swapByteOrder();
}

void writeServerReply(QDataStream &stream, const ServerReply &reply)
{
    ServerReply network = reply;
    network.swapByteOrder();
    const char *data = reinterpret_cast<const char *>(network.words.data());
    int written = 0;
    // The stream may take fewer bytes than offered, so writing resumes at the first unsent one; a
    // count of 0 throws instead of looping forever.
    while (written < ServerReply::kSize) {
        const int count = stream.writeRawData(data + written, ServerReply::kSize - written);
        if (count <= 0)
            throw std::runtime_error("Unable to serialise serverReply to stream");
        written += count;
    }
}

} // namespace VT
