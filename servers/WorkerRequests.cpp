/*
 * Serves file requests over a worker's socket. The request code selects one of three paths: a list
 * of fileset properties, many forks in one go, or a single file. The first two read a further body
 * from the socket, whose length follows from the item's file number field; the third has all it
 * needs in the item. Each path writes a TornelReply before any payload, and the peer relies on
 * what that reply announced, so a transfer that breaks off in the middle ends with the socket
 * being closed.
 */
#include "servers/WorkerRequests.h"

#include "QtClient/FilesetContainer/FilesetStorePaths.h"
#include "QtClient/FilesetContainer/LocalContainerFile.h"
#include "core/Log.h"
#include "core/Monitoring.h"
#include "core/SharedPropertiesReply.h"
#include "servers/FileServerSettings.h"
#include "servers/FileServerStore.h"
#include "servers/FilesetPropertiesReply.h"
#include "servers/ServedFileMap.h"
#include "servers/ServerStatistics.h"
#include "transfer/RequestCodes.h"
#include "transfer/SslSocket.h"
#include "transfer/TornelReply.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtEndian>

#include <exception>
#include <vector>

namespace VT {

namespace {

// Accepts null so that callers can build their log lines before they test the socket.
QString peerOf(const SslSocket *socket)
{
    return socket ? socket->peerAddress().toString() : QStringLiteral("<null socket>");
}

// Reads the code as up to four characters, highest byte first, and stops at a zero byte:
// 0x41424300 gives "ABC".
QString codeText(qint32 code)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char letter = char((quint32(code) >> shift) & 0xff);
        if (letter == 0)
            break;
        text += QLatin1Char(letter);
    }
    return text;
}

// Fills in what the replies have in common; the result, the size and the extra words are left to
// the caller.
TornelReply replyFor(const ServerWorkItem &item, int version)
{
    TornelReply reply(version);
    reply.requestType = item.requestCode;
    reply.replyFlag = 1;
    reply.platform = quint8(platformCode());
    return reply;
}

void countRequest(Monitoring::MetricId id)
{
    // A failure of the monitoring is logged and swallowed here, so that it cannot stop the request
    // being counted.
    try {
        Monitoring::counter(id).increment();
    } catch (const std::exception &error) {
        VT_LOG(
            Log::Info,
            QStringLiteral("file server failed to update monitoring value: %1").arg(QString::fromUtf8(error.what())));
    }
}

// Has to accept the same letters as servedPath(), because a download-all request is checked with
// this function first and turned into paths later.
bool isServedFork(char fork)
{
    return fork == 'D' || fork == 'R' || fork == 'F';
}

// The store path of a fork ('D', 'R') or container ('F'); empty for any
// other letter.
QString servedPath(qint32 fileNumber, char fork, qint32 version, bool versioned, const QString &storeRoot)
{
    // The version matters only for containers, and only when a versioned path is asked for; the
    // other two forks ignore it.
    if (fork == 'F') {
        return versioned ? versionedStoreContainerPath(quint32(fileNumber), quint32(version), storeRoot)
                         : storeContainerPath(quint32(fileNumber), storeRoot);
    }
    if (fork == 'D' || fork == 'R')
        return filesetForkFilePath(fileNumber, fork, storeRoot);
    return QString();
}

// Keeps disk and network failures apart, since the callers log them differently.
enum class SendResult {
    Sent,
    ReadError,
    WriteError,
};

// Sends the file from its position to its end in pieces, letting the
// thread's events run between pieces.
SendResult sendFileData(QFile &file, SslSocket &socket, qint64 bytes, qint64 &remaining)
{
    std::vector<char> buffer(static_cast<size_t>(kServeChunkBytes));
    // Reports to the caller how much was still unsent when a transfer failed. If the chunk were 4
    // bytes, a 10-byte file would go out as 4, 4 and 2, with 6, 2 and 0 remaining.
    remaining = bytes;
    while (remaining > 0) {
        const qint64 want = qMin(remaining, kServeChunkBytes);
        const qint64 got = file.read(buffer.data(), want);
        // Reading 0 bytes counts as an error too: the file ended before the length worked out from
        // its size, for instance because it was shortened meanwhile.
        if (got <= 0)
            return SendResult::ReadError;
        if (socket.writeRawData(buffer.data(), got) != got)
            return SendResult::WriteError;
        remaining -= got;
        // Handlers run here in the middle of a transfer, so anything they wrote to this socket
        // would land among the file's bytes.
        QCoreApplication::processEvents();
    }
    return SendResult::Sent;
}

// Builds a big-endian list: a 4-byte count, then 9 bytes per entry for file id, version and fork
// letter. Two missing forks give 4 + 2 * 9 = 22 bytes.
QByteArray missingBlock(const QList<QPair<quint32, char>> &missing, const QList<ServerWorkItemNetwork> &records)
{
    QByteArray block;
    block.reserve(4 + missing.size() * 9);
    auto appendWord = [&block](quint32 word) {
        char bytes[4];
        qToBigEndian(word, bytes);
        block.append(bytes, 4);
    };
    appendWord(quint32(missing.size()));
    for (const auto &[fileId, fork] : missing) {
        // The missing list carries no version, so it is looked up in the request; the first record
        // with the same id and fork decides, and 0 stands for no match.
        qint32 version = 0;
        for (const ServerWorkItemNetwork &record : records) {
            if (quint32(record.fileNum) == fileId && char(record.fork) == fork) {
                version = record.fileVersion;
                break;
            }
        }
        appendWord(fileId);
        appendWord(quint32(version));
        block.append(fork);
    }
    return block;
}

void logIllegalPacket(const QString &peer, const QString &error, qint64 bytesRead)
{
    VT_LOG(Log::Fatal, QStringLiteral("workerThreadSendAllFilesetFiles: Illegal download Fileset packet received from "
                                      "%1, error: %2, bytesRead:%3")
                           .arg(peer, error)
                           .arg(bytesRead));
}

void logOffsetBeyondEnd(qint64 fileSize, quint64 offset)
{
    VT_LOG(Log::Fatal, QStringLiteral("assert: (0 == fileSize || fileNum.fileOffset <= fileSize). filesize:%1. "
                                      "fileOffset:%2")
                           .arg(fileSize)
                           .arg(offset));
}

// Serves one listed fork of a download-all request; false when the reply
// cannot go on (the peer would wait for bytes that never come).
bool serveRecord(const ServerWorkItemNetwork &record, SslSocket &socket, const QString &storeRoot, const QString &peer)
{
    const char fork = char(record.fork);
    // The path is asked for unversioned, so a container comes from its plain store path whatever
    // version the record names.
    const QString path = servedPath(record.fileNum, fork, record.fileVersion, false, storeRoot);
    if (path.isEmpty()) {
        VT_LOG(Log::Info, QStringLiteral(" fileNum '%1', fork '%2' - failed to form a path for the requested file "
                                         "from %3")
                              .arg(record.fileNum)
                              .arg(QLatin1Char(fork))
                              .arg(peer));
        return false;
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        VT_LOG(Log::Info, QStringLiteral("failed to stat file:%1 in sendAllFileset files").arg(path));
        // The file is gone from disk, so its entry in the map of served files is dropped as well.
        ServedFileMap::remove(ServedFileMap::key(quint32(record.fileNum), fork));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        VT_LOG(Log::Info, QStringLiteral("failed to open file:%1 in sendAllFileset files").arg(path));
        return false;
    }
    const qint64 fileSize = file.size();
    // The offset is signed in the record, hence the test for negative values. An offset equal to
    // the size is accepted and sends nothing: for a 100-byte file, offset 40 leaves 60 bytes to
    // send and offset 100 leaves 0.
    if (record.fileOffset < 0 || record.fileOffset > fileSize) {
        logOffsetBeyondEnd(fileSize, quint64(record.fileOffset));
        return false;
    }
    if (!file.seek(record.fileOffset)) {
        VT_LOG(Log::Info,
               QStringLiteral("error reading file %1%2 from disk").arg(record.fileNum).arg(QLatin1Char(fork)));
        return false;
    }
    VT_LOG(Log::Trace, QStringLiteral("about to serve fileID:%1, fork:%2 offset:%3 size:%4")
                           .arg(record.fileNum)
                           .arg(QLatin1Char(fork))
                           .arg(record.fileOffset)
                           .arg(fileSize));
    const qint64 toSend = fileSize - record.fileOffset;
    qint64 remaining = 0;
    switch (sendFileData(file, socket, toSend, remaining)) {
    case SendResult::ReadError:
        VT_LOG(Log::Info,
               QStringLiteral("error reading file %1%2 from disk").arg(record.fileNum).arg(QLatin1Char(fork)));
        return false;
    case SendResult::WriteError:
        VT_LOG(Log::Info, QStringLiteral("error %1 while trying to send file data %2%3 to %4, total size: %5, "
                                         "remaining size to send:%6")
                              .arg(socket.errorString())
                              .arg(record.fileNum)
                              .arg(QLatin1Char(fork))
                              .arg(peer)
                              .arg(fileSize)
                              .arg(remaining));
        return false;
    case SendResult::Sent:
        break;
    }
    VT_LOG(Log::Trace, QStringLiteral("FileID:%1 was just downloaded to %2").arg(record.fileNum).arg(peer));
    // Counts the bytes sent by this request, not the full size of a file that was resumed from an
    // offset.
    ServerStatistics::instance().countServed(quint64(toSend));
    return true;
}

} // namespace

// Splits the bytes into records of fixed size with big-endian fields. Bytes 0 to 3 and 13 to 23 of
// a record are not used, and the record size has to cover byte 47, the last one read here. An
// incomplete record at the end is ignored by the integer division.
QList<ServerWorkItemNetwork> decodeWorkItemRecords(const QByteArray &bytes)
{
    QList<ServerWorkItemNetwork> records;
    const qsizetype count = bytes.size() / ServerWorkItemNetwork::kSize;
    records.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const uchar *data = reinterpret_cast<const uchar *>(bytes.constData()) + i * ServerWorkItemNetwork::kSize;
        ServerWorkItemNetwork record;
        // The bytes 00 00 01 02 at this position give file number 258.
        record.fileNum = qFromBigEndian<qint32>(data + 4);
        record.fileVersion = qFromBigEndian<qint32>(data + 8);
        record.fork = data[12];
        record.fileOffset = qFromBigEndian<qint64>(data + 24);
        record.requestType = qFromBigEndian<qint32>(data + 32);
        record.fileSize = qFromBigEndian<qint64>(data + 36);
        record.fileCRC = qFromBigEndian<qint32>(data + 44);
        records.append(record);
    }
    return records;
}

// Reads a protobuf list of filesets, has the answer computed and sends it behind a version 2
// reply. Until that reply is written, a failure closes the socket, so the peer sees the end of the
// connection instead of a partial answer.
void workerThreadSendAllFilesetProperties(ServerWorkItem &item)
{
    SslSocket *socket = item.socket;
    if (!socket) {
        VT_LOG(Log::Fatal, QStringLiteral("%1 was called without a valid socket.")
                               .arg(QStringLiteral("workerThreadSendAllFilesetProperties")));
        return;
    }
    const QString peer = peerOf(socket);
    VT_LOG(Log::Debug, QStringLiteral("workerThreadSendAllFilesetProperties. request from %1").arg(peer));
    // For this request the field holds the length of the body in bytes, not a file number.
    const qint32 expected = item.fileNumber;
    auto failedRead = [&](qint64 read) {
        VT_LOG(Log::Fatal, QStringLiteral("workerThreadSendAllFilesetProperties. request from %1 failed to read "
                                          "request, expected: %2, read: %3")
                               .arg(peer)
                               .arg(expected)
                               .arg(read));
        // After an incomplete read the start of the next request in the stream is unknown, so the
        // connection is given up.
        socket->close();
    };
    // Checked before the buffer is allocated, because the length comes from the peer. Both 0 and
    // the maximum are allowed.
    if (expected < 0 || expected > kMaxPropertiesRequestBytes) {
        failedRead(0);
        return;
    }
    QByteArray bytes(expected, Qt::Uninitialized);
    // An empty body needs no read and goes to the parser as zero bytes.
    const qint64 read = expected > 0 ? socket->readRawData(bytes.data(), expected) : 0;
    if (read != expected) {
        failedRead(qMax<qint64>(read, 0));
        return;
    }
    gpb_server::FilesetPropertiesList request;
    if (!request.ParseFromArray(bytes.constData(), int(bytes.size()))) {
        VT_LOG(Log::Fatal, QStringLiteral("Could not parse request from %1").arg(peer));
        socket->close();
        return;
    }
    QByteArray answer;
    // Covers both setting up the computation and waiting for its result; an exception from either
    // must not leave the worker function.
    try {
        const SharedPropertiesReply shared(request,
                                           storeFilesetPropertiesComputation(item, fileServerSettings().storeRoot));
        answer = shared.wait();
    } catch (const std::exception &error) {
        VT_LOG(Log::Fatal, QStringLiteral("workerThreadSendAllFilesetProperties. reply to %1 failed: %2")
                               .arg(peer, QString::fromUtf8(error.what())));
        socket->close();
        return;
    }
    TornelReply reply = replyFor(item, 2);
    // Announces the length of the payload that follows; 0 means that the reply stands alone.
    reply.param = qint32(answer.size());
    const int sent = socket->write(reply);
    if (sent != TornelReply::kSizeVersion2) {
        VT_LOG(Log::Fatal, QStringLiteral("workerThreadSendAllFilesetProperties. reply to %1 failed to send reply: "
                                          "%2, sent: %3")
                               .arg(peer)
                               .arg(TornelReply::kSizeVersion2)
                               .arg(sent));
        return;
    }
    if (answer.isEmpty())
        return;
    const qint64 payloadSent = socket->writeRawData(answer.constData(), answer.size());
    if (payloadSent != answer.size())
        VT_LOG(Log::Fatal, QStringLiteral("workerThreadSendAllFilesetProperties. reply to %1 failed to send return "
                                          "list: %2, sent: %3")
                               .arg(peer)
                               .arg(answer.size())
                               .arg(payloadSent));
}

// Reads a list of fork records, checks them against the store and answers with one reply for the
// whole list. File data follows only when the check returned 0; otherwise the reply, with or
// without a list of missing files, is the end of it.
void workerThreadSendAllFilesetFiles(ServerWorkItem &item)
{
    countRequest(Monitoring::MetricId::FilesetsFilesCountRequests);
    SslSocket *socket = item.socket;
    // In this request the word is a flag: 1 means that the requester takes all missing files in
    // one block.
    const bool fromServer = item.word == 1;
    VT_LOG(Log::Trace, QStringLiteral("Tornel can handle all missing files IDs together: %1")
                           .arg(fromServer ? QStringLiteral("true") : QStringLiteral("false")));
    const QString peer = peerOf(socket);
    VT_LOG(Log::Debug, QStringLiteral("workerThreadSendAllFilesetFiles. enter. numberOfFiles:%1. thread:%2. addr :%3")
                           .arg(item.fileNumber)
                           .arg(QThread::currentThread()->objectName(), peer));
    if (!socket)
        return;
    // Here the field holds the number of records that follow on the socket.
    const qint32 count = item.fileNumber;
    if (count < 0 || count > kMaxDownloadAllRecords) {
        logIllegalPacket(peer, QStringLiteral("record count %1 out of range").arg(count), 0);
        socket->close();
        return;
    }
    // The count is widened first, so the multiplication is done in 64 bits.
    const qint64 size = qint64(count) * ServerWorkItemNetwork::kSize;
    QByteArray bytes(size, Qt::Uninitialized);
    const qint64 read = size > 0 ? socket->readRawData(bytes.data(), size) : 0;
    if (read != size) {
        logIllegalPacket(peer, socket->errorString(), qMax<qint64>(read, 0));
        socket->close();
        return;
    }
    const QList<ServerWorkItemNetwork> records = decodeWorkItemRecords(bytes);
    QList<ForkRequestItem> items;
    // All fork letters are checked before anything is sent, so a bad record near the end cannot
    // interrupt a transfer already under way.
    for (const ServerWorkItemNetwork &record : records) {
        if (!isServedFork(char(record.fork))) {
            logIllegalPacket(peer, QStringLiteral("unknown fork letter %1").arg(int(record.fork)), read);
            socket->close();
            return;
        }
        // Empty forks are not looked up in the store, and the sending loop below skips them by the
        // same test; the two conditions have to stay alike.
        if (record.fileSize != 0)
            items.append(
                {quint32(record.fileNum), quint32(record.fileVersion), char(record.fork), quint64(record.fileSize)});
    }
    const QString storeRoot = fileServerSettings().storeRoot;
    FileServerStore store(storeRoot);
    QList<QPair<quint32, char>> missing;
    ForkRequestItem firstMissing;
    // A status of 0 lets the data follow and -1 reports missing files; any other value goes out in
    // the reply and ends the request.
    const int status = checkRequestedForks(items, fromServer, missing, firstMissing, store);
    VT_LOG(Log::Debug,
           QStringLiteral("workerThreadSendAllFilesetFiles: about to send reply: %1 to %2").arg(status).arg(peer));
    TornelReply reply = replyFor(item, 2);
    reply.result = qint16(status);
    QByteArray block;
    if (status == -1 && fromServer) {
        block = missingBlock(missing, records);
        // Gives the length of the block sent after the reply, such as 4 + 3 * 9 = 31 bytes for
        // three missing forks.
        reply.param = qint32(block.size());
        VT_LOG(Log::Fatal,
               QStringLiteral("%1 files cannot be found for request download all fileset files").arg(missing.size()));
        for (const auto &[fileId, fork] : std::as_const(missing))
            VT_LOG(Log::Trace, QStringLiteral("Client: %1 requested fileset file: %2 %3 not found")
                                   .arg(peer)
                                   .arg(fileId)
                                   .arg(QLatin1Char(fork)));
    } else if (status == -1) {
        // Without the flag only the first missing fork is reported, inside the reply itself. The
        // platform field then carries the fork letter and no longer the platform code set by
        // replyFor().
        reply.extra[0] = qint32(firstMissing.fileId);
        reply.extra[1] = qint32(firstMissing.version);
        reply.platform = quint8(firstMissing.fork);
        VT_LOG(Log::Fatal, QStringLiteral("Client: %1 requested fileset file: %2 %3 not found")
                               .arg(peer)
                               .arg(firstMissing.fileId)
                               .arg(QLatin1Char(firstMissing.fork)));
    }
    if (socket->write(reply) != TornelReply::kSizeVersion2) {
        VT_LOG(Log::Info,
               QStringLiteral("error: %1 while sending TORNEL_RESPONSE_2 to %2").arg(socket->errorString(), peer));
        return;
    }
    // The block takes the place of the file data: once something is missing, the files that do
    // exist are not sent either.
    if (!block.isEmpty()) {
        if (socket->writeRawData(block.constData(), block.size()) == block.size())
            VT_LOG(Log::Info, QStringLiteral("Sending information about missing files in one message"));
        return;
    }
    if (status != 0)
        return;
    // The files go out back to back with nothing between them, so the order of the request is what
    // tells the peer where each belongs.
    for (const ServerWorkItemNetwork &record : records) {
        // The peer reads nothing for an empty fork.
        if (record.fileSize == 0)
            continue;
        if (!serveRecord(record, *socket, storeRoot, peer)) {
            socket->close();
            return;
        }
    }
    VT_LOG(Log::Debug, QStringLiteral("workerThreadSendAllFilesetFiles. finished sending to %1").arg(peer));
}

namespace {

// Sends a reply with size and checksum, then the file from the requested offset. Problems found
// before the reply return without closing the socket here, whereas a failure after a successful
// reply closes it, because the peer is by then waiting for data.
void sendSingleFile(ServerWorkItem &item)
{
    SslSocket *socket = item.socket;
    const QString peer = peerOf(socket);
    const QString storeRoot = fileServerSettings().storeRoot;
    const char fork = item.fork;
    if (fork == 'F')
        countRequest(Monitoring::MetricId::FilesetsFilesetContainerCountRequests);
    const QString path = servedPath(item.fileNumber, fork, item.version, item.versionedContainerPath, storeRoot);
    if (path.isEmpty() || !socket) {
        VT_LOG(Log::Info, QStringLiteral("for socket '%1' / '%2', fileNum '%3', version '%4', fork '%5' - failed to "
                                         "form a path for the requested file")
                              .arg(item.socketId)
                              .arg(peer)
                              .arg(item.fileNumber)
                              .arg(item.version)
                              .arg(QLatin1Char(fork)));
        return;
    }
    // The requester chooses the reply layout through the marker, which is why the write below is
    // compared with reply.size() and not with the version 2 constant.
    TornelReply reply = replyFor(item, item.replyMarker == ServerWorkItem::kReplyVersion1 ? 1 : 2);
    const QFileInfo info(path);
    if (info.isDir()) {
        VT_LOG(Log::Info, QStringLiteral("WorkerThreadProcessRequest(): unsupported request for directory: %1, "
                                         "requested by: %2")
                              .arg(path, peer));
        return;
    }
    quint32 crc = 0;
    qint64 fileSize = 0;
    if (!info.exists()) {
        VT_LOG(Log::Info,
               QStringLiteral("WorkerThreadProcessRequest() couldn't find file: %1, requested by: %2").arg(path, peer));
        // A missing versioned container ends without any reply; other missing files are answered
        // with kNotFound.
        if (item.versionedContainerPath)
            return;
        reply.result = TornelReply::kNotFound;
    } else {
        fileSize = info.size();
        crc = getCRCFromCRCFileForFileID(quint32(item.fileNumber), fork, storeRoot);
        reply.result = TornelReply::kSuccess;
        // The 64-bit size is split into two words, the low half here and the high half in the
        // first extra word. A file of 5368709120 bytes gives 1073741824 and 1.
        reply.param = qint32(quint32(quint64(fileSize) & 0xffffffffu));
        reply.extra[0] = qint32(quint32(quint64(fileSize) >> 32));
        reply.extra[2] = qint32(crc);
    }
    if (socket->write(reply) != reply.size()) {
        VT_LOG(Log::Info, QStringLiteral("error while trying to write reply. Client connection closed."));
        return;
    }
    // A matching checksum means that the peer already has this content, so the reply is enough. A
    // requested checksum of 0 stands for none given, and the data is sent even if the file's own
    // value is 0.
    if (reply.result != TornelReply::kSuccess || (item.crc != 0 && quint32(item.crc) == crc))
        return;
    // For a single file the word is the starting offset, not the flag it is in a download-all
    // request.
    const quint64 offset = item.word;
    // The reply has already announced the file, so closing the socket is the way left to tell the
    // peer that no data will come.
    if (offset > quint64(fileSize)) {
        logOffsetBeyondEnd(fileSize, offset);
        socket->close();
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(qint64(offset))) {
        VT_LOG(Log::Info, QStringLiteral("error reading file VT%1%2 error:%3")
                              .arg(item.fileNumber)
                              .arg(QLatin1Char(fork))
                              .arg(file.errorString()));
        socket->close();
        return;
    }
    // A 1000-byte file requested from offset 400 sends 600 bytes; from offset 1000 it sends none
    // and still counts as success.
    const qint64 toSend = fileSize - qint64(offset);
    qint64 remaining = 0;
    switch (sendFileData(file, *socket, toSend, remaining)) {
    case SendResult::ReadError:
        VT_LOG(Log::Info,
               QStringLiteral("error reading file %1%2 from disk").arg(item.fileNumber).arg(QLatin1Char(fork)));
        socket->close();
        return;
    case SendResult::WriteError:
        VT_LOG(Log::Info, QStringLiteral("error %1 while trying to send file data %2%3, total size: %4, bytes "
                                         "remaining to be read: %5, bytes remaining to be sent: %6, bytes being "
                                         "sent: %7")
                              .arg(socket->errorString())
                              .arg(item.fileNumber)
                              .arg(QLatin1Char(fork))
                              .arg(fileSize)
                              .arg(remaining)
                              .arg(remaining)
                              .arg(qMin(remaining, kServeChunkBytes)));
        socket->close();
        return;
    case SendResult::Sent:
        break;
    }
    ServerStatistics::instance().countServed(quint64(toSend));
    VT_LOG(Log::Debug, QStringLiteral("workerThreadProcessRequest. exit"));
}

} // namespace

// Entry point for one work item. Any code other than the two list requests is treated as a request
// for a single file. A null socket is tolerated here, since each of the three handlers tests for
// it before using the socket.
void workerThreadProcessRequest(ServerWorkItem &item)
{
    SslSocket *socket = item.socket;
    VT_LOG(Log::Trace, QStringLiteral("[%1]:  request %2 socket %3 descriptor %4")
                           .arg(QStringLiteral("workerThreadProcessRequest"), codeText(item.requestCode))
                           .arg(quintptr(socket))
                           .arg(socket ? qint64(socket->socketDescriptor()) : -1));
    if (item.requestCode == BR_REQUEST_GET_FS_PROPERTIES_LIST)
        workerThreadSendAllFilesetProperties(item);
    else if (item.requestCode == BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES)
        workerThreadSendAllFilesetFiles(item);
    else
        sendSingleFile(item);
}

} // namespace VT
