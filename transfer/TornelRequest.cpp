/*
 * Writes, reads and classifies the fixed 32-byte request header. Reading waits until the whole
 * header is buffered, so a timeout consumes nothing and leaves the fields as they were. Parsing
 * does not judge the content: isValid is a separate check on the fields just read, and makeReply
 * derives the reply header from them.
 */
#include "transfer/TornelRequest.h"

#include "transfer/TornelReply.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QIODevice>

#include <algorithm>

bool HeaderWait::waitForBytes(QIODevice *device, qint64 size) const
{
    if (!device)
        return false;
    const QDeadlineTimer deadline(limitMs);
    // Bytes already buffered are accepted without looking at the deadline or the open state.
    while (device->bytesAvailable() < size) {
        if (!device->isOpen() || deadline.hasExpired())
            return false;
        const qint64 remaining = deadline.remainingTime();
        // Each wait is cut to the time left: with 45000 ms left the steps are 30000, then 15000. A
        // negative limit never expires and gives -1 here, hence the full step. stepMs must be at
        // least 1 for the clamp.
        const int step = remaining < 0 ? stepMs : int(std::clamp<qint64>(remaining, 1, stepMs));
        if (!device->waitForReadyRead(step))
            return false;
    }
    return true;
}

QString TornelRequest::description() const
{
    return QStringLiteral("[type=%1 - code=%2 - version/userID=%3]")
        .arg(requestTypeName(requestType))
        .arg(quint32(magic))
        .arg(quint32(userId));
}

int TornelRequest::toStream(QDataStream &stream) const
{
    // The two zero bytes pad platform and fork to four bytes: 12 + 4 + 16 = 32.
    stream << magic << requestType << userId << platform << fork << quint8(0) << quint8(0) << param1 << param2 << param3
           << param4;
    return kSize;
}

int TornelRequest::fromStream(QDataStream &stream)
{
    if (!wait.waitForBytes(stream.device(), kSize))
        return 0;
    qint32 platformAndFork = 0;
    stream >> magic >> requestType >> userId >> platformAndFork >> param1 >> param2 >> param3 >> param4;
    // Platform is the top byte and fork the next: 0x4C440000 gives 0x4C and 0x44 ('D'). The
    // unsigned cast keeps the shift free of sign bits.
    platform = quint8(quint32(platformAndFork) >> 24);
    fork = quint8(quint32(platformAndFork) >> 16);
    return kSize;
}

bool TornelRequest::needsVersion2Reply() const
{
    return requestType == VT::BR_REQUEST_DOWNLOAD_FILE_2 || requestType == VT::BR_REQUEST_FILE_INFO_2
           || requestType == VT::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES
           || requestType == VT::BR_REQUEST_GET_FS_PROPERTIES_LIST;
}

void TornelRequest::makeReply(TornelReply &reply) const
{
    reply.version = needsVersion2Reply() ? 2 : 1;
    reply.magic = magic;
    reply.requestType = requestType;
    reply.replyFlag = 1;
    reply.platform = quint8(VT::platformCode());
}

bool TornelRequest::isValid() const
{
    // A type differing only in its last letter's case also needs a known fork here, while
    // needsVersion2Reply compares exactly.
    const bool forkedRequest = requestType == VT::BR_REQUEST_GET_FS_PROPERTIES_LIST
                               || requestType == VT::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES
                               || VT::sameCodeIgnoringLastLetterCase(requestType, VT::BR_REQUEST_DOWNLOAD_FILE_2)
                               || VT::sameCodeIgnoringLastLetterCase(requestType, VT::BR_REQUEST_FILE_INFO_2);
    if (forkedRequest) {
        static constexpr char kForks[] = {'D', 'R', 'F', 'I', 'M', 'P', 'S'};
        if (std::find(std::begin(kForks), std::end(kForks), char(fork)) == std::end(kForks))
            return false;
    }
    return magic == VT::kProtocolMagic;
}

bool TornelRequest::isFileDataRequest() const
{
    const bool fileRequest =
        requestType == VT::BR_REQUEST_GET_FS_PROPERTIES_LIST || requestType == VT::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES
        || requestType == VT::BR_REQUEST_DOWNLOAD_FILE_2 || requestType == VT::BR_REQUEST_DOWNLOAD_FILE;
    return fileRequest && !VT::isManifestFork(char(fork));
}

namespace VT {

int readTornelRequest(QIODevice *device, TornelRequest &request)
{
    QDataStream stream(device);
    stream.setVersion(HeaderWait::kStreamVersion);
    return request.fromStream(stream);
}

} // namespace VT
