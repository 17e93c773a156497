/*
 * Converts the reply header between its fields and the stream. The in-memory version picks the
 * layout through size(), so it must be set, for instance by setVersionForRequestType, before
 * either direction runs; both sides must agree on it, as it is not sent.
 */
#include "transfer/TornelReply.h"

#include "core/Log.h"

#include <QDataStream>
#include <QIODevice>

TornelReply::TornelReply(int version_)
    : version(version_)
{ }

int TornelReply::size() const
{
    switch (version) {
    case 1:
        return kSizeVersion1;
    case 2:
        return kSizeVersion2;
    default:
        return 0;
    }
}

int TornelReply::toStream(QDataStream &stream) const
{
    const int bytes = size();
    if (bytes == 0)
        return 0;
    VT_LOG(VT::Log::Trace, QStringLiteral("TornelReply::toStream(). %1").arg(requestTypeName(requestType)));
    // Platform goes into the high byte of a 16-bit word: 3 becomes 0x0300, sent big-endian as 03
    // 00, which fromStream reads back as platform and pad. Four 32-bit and two 16-bit values make
    // 20 bytes.
    stream << magic << requestType << replyFlag << param << result << qint16(quint16(platform) << 8);
    if (version == 2) {
        for (qint32 word : extra)
            stream << word;
    }
    return bytes;
}

int TornelReply::fromStream(QDataStream &stream)
{
    const int bytes = size();
    // Waits for the whole header before extracting, so a return of 0 leaves the fields untouched.
    if (bytes == 0 || !wait.waitForBytes(stream.device(), bytes))
        return 0;
    quint8 pad = 0;
    stream >> magic >> requestType >> replyFlag >> param >> result >> platform >> pad;
    if (version == 2) {
        for (qint32 &word : extra)
            stream >> word;
    }
    VT_LOG(VT::Log::Trace, QStringLiteral("TornelReply::fromStream(). %1").arg(requestTypeName(requestType)));
    return bytes;
}

int TornelReply::setVersionForRequestType()
{
    if (requestType == VT::BR_REQUEST_DOWNLOAD_FILE_2 || requestType == VT::BR_REQUEST_FILE_INFO_2
        || requestType == VT::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES)
        version = 2;
    else if (requestType == VT::BR_REQUEST_DOWNLOAD_FILE || requestType == VT::BR_REQUEST_FILE_INFO)
        version = 1;
    return version;
}

namespace VT {

int readTornelReply(QIODevice *device, TornelReply &reply)
{
    QDataStream stream(device);
    stream.setVersion(HeaderWait::kStreamVersion);
    return reply.fromStream(stream);
}

} // namespace VT
