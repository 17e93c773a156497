/*
 * Downloads one file fork with a single request and reply over one socket. The constructor builds
 * the wire header once and asks the routing for the destination that fits it; execute() then
 * either lets the registered mocks answer or opens a socket and hands it to an Attempt. The
 * attempt sends the header, reads the reply header and lets evaluateReply() decide whether a body
 * follows, which getFileFromTornel() then streams to disk. Outcomes travel as numbers: finish()
 * stores one in the attempt and execute() returns it.
 */
#include "transfer/FileDownload.h"

#include "core/FileHelpers.h"
#include "core/Log.h"
#include "transfer/Connector.h"
#include "transfer/FileDownloadMock.h"
#include "transfer/RequestCodes.h"
#include "transfer/ServerRequestMock.h"

#include <QDebug>
#include <QFileInfo>
#include <QSaveFile>

#include <vector>

namespace Log = VT::Log;

namespace {

// The fork letter and number as the log lines give them.
QString forkText(const FileDownloadRequest &request)
{
    // The number comes first: 1234 with fork letter 'F' gives "1234 F".
    return QStringLiteral("%1 %2").arg(request.fileNumber).arg(QLatin1Char(request.extension));
}

} // namespace

// The destination is worked out in the body and not in the initialiser list, because m_destination
// is declared before m_header and the routing needs the finished header.
FileDownload::FileDownload(const FileDownloadRequest &request, const RequestRouting &routing,
                           VT::client::Connector *connector)
    : m_request(request)
    , m_connector(connector)
{
    m_header.magic = VT::kProtocolMagic;
    m_header.requestType = VT::BR_REQUEST_DOWNLOAD_FILE_2;
    m_header.userId = 0;
    m_header.platform = quint8(VT::platformCode());
    m_header.fork = quint8(request.extension);
    // The 64-bit file number is split over param1 (low half) and param4 (high half): 0x100000002
    // travels as 2 and 1.
    m_header.param1 = qint32(request.lowHalf());
    // A fileset container is asked for by its version; for any other fork the same field carries
    // the CRC the caller holds, and the version is not put into the header.
    m_header.param2 = request.extension == VT::kREQUEST_FILESET_CONTAINER ? request.version : request.crc;
    m_header.param3 = request.option;
    m_header.param4 = qint32(request.highHalf());
    // The routing sees the header as filled up to here, so a field that could affect the
    // destination has to be set above this line.
    m_destination = routing.destinationForRequest(m_header);
}

// The first match wins and the registry lists the oldest mock first, so of two mocks for the same
// file, version and fork the older one answers. A request that no mock matches is counted and gets
// 13, the code that a "not found" reply also gives.
int FileDownload::answerFromMocks() const
{
    for (VT::client::FileDownloadMock *mock : VT::client::FileDownloadMock::registry()) {
        if (mock->matches(m_request.fileNumber, m_request.version, m_request.extension))
            return mock->answer(m_request.targetFilePath);
    }
    VT::countUnmatchedMockRequest();
    qWarning().noquote() << QStringLiteral("No FileDownloadMock for file %1 version %2 fork %3 (target %4)")
                                .arg(m_request.fileNumber)
                                .arg(m_request.version)
                                .arg(QLatin1Char(m_request.extension))
                                .arg(m_request.targetFilePath);
    return 13;
}

int FileDownload::execute()
{
    // Tested before the connector is touched, so QA runs work with a null connector.
    if (VT::qaMockModeEnabled())
        return answerFromMocks();
    // A missing connector and a failed connection look the same to the caller: both give 131. The
    // socket pointer is declared before the attempt, so it is destroyed after it.
    VT::SslSocketPtr socket = m_connector ? m_connector->getSocket(m_destination) : nullptr;
    if (!socket)
        return 131;
    Attempt attempt(*this, socket.get());
    attempt.run();
    return attempt.result();
}

// The owner is held by reference and the socket as a plain pointer, so both must outlive the
// attempt.
FileDownload::Attempt::Attempt(const FileDownload &owner, VT::SslSocket *socket)
    : m_owner(owner)
    , m_socket(socket)
    , m_reply(2)
{
    owner.m_header.makeReply(m_reply);
}

// The state becomes Done nowhere else, so a finished attempt has had its result set in the same
// step.
void FileDownload::Attempt::finish(int result)
{
    m_result = result;
    m_state = State::Done;
}

bool FileDownload::Attempt::readReply(bool &anyDataRead)
{
    const int read = VT::readTornelReply(m_socket, m_reply);
    // Worked out after the read, from the version that m_reply holds by then, because the two
    // header versions differ in size.
    const int expected = m_reply.version == 1 ? TornelReply::kSizeVersion1 : TornelReply::kSizeVersion2;
    // A header that did not arrive whole stays unread in the socket's buffer.
    anyDataRead = read > 0 || m_socket->bytesAvailable() > 0;
    if (read == expected)
        return true;
    VT_LOG(Log::Fatal,
           QStringLiteral("FileDownload::Attempt::readReply: read reply header failed - bytesExpected=%1 bytesRead=%2")
               .arg(expected)
               .arg(read > 0 ? read : m_socket->bytesAvailable()));
    return false;
}

// The reply is read only when the whole header went out, and the body only when evaluateReply()
// left the state at Body. In the other cases finish() has already set the result, so comparing it
// with 0 is enough.
bool FileDownload::Attempt::run()
{
    const FileDownloadRequest &request = m_owner.m_request;
    VT_LOG(Log::Debug, QStringLiteral("Attempting file download: upstream=%1 %2")
                           .arg(VT::describeSocket(m_socket), request.toString()));
    // A copy, so the owner's header stays as it was built whatever write() does with its argument.
    TornelRequest header = m_owner.m_header;
    const bool submitOK = m_socket->write(header) == TornelRequest::kSize;
    bool anyDataRead = false;
    if (submitOK && readReply(anyDataRead)) {
        evaluateReply();
        if (m_state == State::Body)
            getFileFromTornel();
        return m_result == 0;
    }
    VT_LOG(Log::Trace, QStringLiteral("File download attempt failed: submitOK=%1 anyDataRead=%2")
                           .arg(submitOK ? 1 : 0)
                           .arg(anyDataRead ? 1 : 0));
    // A header that was not sent whole and a reply that broke off both give 130. -10 is kept for a
    // request that went out and brought back not a single byte.
    finish(!submitOK ? 130 : (anyDataRead ? 130 : -10));
    return false;
}

// Ends in one of two ways: finish() was called and the exchange is over, or the state is Body and
// m_expectedBytes holds the length to read.
void FileDownload::Attempt::evaluateReply()
{
    const FileDownloadRequest &request = m_owner.m_request;
    switch (m_reply.result) {
    case TornelReply::kSuccess:
        break;
    case TornelReply::kUpstreamBusy:
        finish(129);
        return;
    case TornelReply::kNotFound:
        VT_LOG(Log::Fatal,
               QStringLiteral("file %1 not found on tornel/server. Has this file been deleted from the Server?")
                   .arg(forkText(request)));
        finish(13);
        return;
    case TornelReply::kNoDiskSpace:
        VT_LOG(Log::Fatal, QStringLiteral("file %1 not retrieved because that server/tornel has no disk space left")
                               .arg(forkText(request)));
        finish(13);
        return;
    default:
        VT_LOG(Log::Info, QStringLiteral("tornel/server failed to provide file %1, giving up").arg(forkText(request)));
        finish(-9);
        return;
    }

    // The length comes in two halves. Going through quint32 keeps a low half with its top bit set
    // from spreading its sign into the high half: 0x80000000 in param with 1 in extra[0] gives
    // 0x180000000, which is 6442450944 bytes.
    m_expectedBytes = quint64(quint32(m_reply.param)) | (quint64(quint32(m_reply.extra[0])) << 32);
    const quint32 upstreamCrc = quint32(m_reply.extra[2]);
    // With equal CRCs the body is not read. A request CRC of 0 means the caller holds none, so it
    // never takes this short cut, even when the upstream CRC is 0 too.
    if (request.crc != 0 && quint32(request.crc) == upstreamCrc) {
        const QFileInfo stored(request.targetFilePath);
        // A missing file counts as 0 bytes and so does not match an announced length above 0.
        const quint64 storedSize = stored.exists() ? quint64(stored.size()) : 0;
        if (storedSize == m_expectedBytes) {
            VT_LOG(Log::Debug, QStringLiteral("file %1 not changed on the server/tornel and it's still stored in %2")
                                   .arg(request.fileNumber)
                                   .arg(request.targetFilePath));
            finish(0);
        } else {
            VT_LOG(Log::Fatal, QStringLiteral("The file %1 on the server has the same CRC but not the same size: %2")
                                   .arg(request.fileNumber)
                                   .arg(request.targetFilePath));
            finish(-1);
        }
        return;
    }
    m_state = State::Body;
}

void FileDownload::Attempt::getFileFromTornel()
{
    const FileDownloadRequest &request = m_owner.m_request;
    const quint32 upstreamCrc = quint32(m_reply.extra[2]);
    // Refused before the target is opened or a byte is read; a length of exactly kMaxForkBytes
    // still passes.
    if (m_expectedBytes > kMaxForkBytes) {
        VT_LOG(Log::Fatal, QStringLiteral("error receiving data in getFileFromTornel, return -6"));
        finish(-6);
        return;
    }

    // The target is replaced only by a complete and checked fork; the
    // temporary file is private to root whatever mode an old target had.
    QSaveFile file(request.targetFilePath);
    // The permissions are narrowed before the first byte is written, so the content is not
    // readable to others while it arrives.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        VT_LOG(Log::Fatal,
               QStringLiteral("Could not write to file %1, error: %2").arg(request.targetFilePath, file.errorString()));
        file.cancelWriting();
        finish(-7);
        return;
    }
    VT_LOG(Log::Debug, QStringLiteral("downloading file %1 %2 to %3, expected bytes %4")
                           .arg(request.fileNumber)
                           .arg(QLatin1Char(request.extension))
                           .arg(request.targetFilePath)
                           .arg(m_expectedBytes));

    std::vector<char> buffer(size_t(VT::SslSocket::kChunkBytes));
    quint32 crc = 0;
    quint64 remaining = m_expectedBytes;
    bool ok = true;
    // A read may bring less than was asked for, so the loop counts what came. A fork of length 0
    // skips the loop, keeps crc at 0 and still commits an empty file.
    while (remaining > 0) {
        // Never asks for more than is left of the fork: with 100 bytes remaining and a larger
        // buffer, want is 100.
        const qint64 want = qint64(qMin<quint64>(remaining, quint64(buffer.size())));
        const qint64 got = m_socket->readRawData(buffer.data(), want);
        // A closed connection, a read error and a short write all end the loop and give -6. The
        // CRC takes in a chunk only after it was written.
        if (got <= 0 || file.write(buffer.data(), got) != got) {
            ok = false;
            break;
        }
        VT::crc32Update(crc, buffer.data(), got);
        remaining -= quint64(got);
    }
    if (!ok) {
        VT_LOG(Log::Fatal, QStringLiteral("error receiving data in getFileFromTornel, return -6"));
        file.cancelWriting();
        finish(-6);
        return;
    }
    // An upstream CRC of 0 means there is nothing to compare with, and the fork is accepted on its
    // length alone. A mismatch gives 132, apart from the -6 of a broken transfer.
    if (upstreamCrc != 0 && upstreamCrc != crc) {
        VT_LOG(Log::Info, QStringLiteral("invalid crc: %1 for file: %2, delete and redownload")
                              .arg(upstreamCrc)
                              .arg(request.targetFilePath));
        file.cancelWriting();
        finish(132);
        return;
    }
    // A full disk may show only when the last bytes are flushed.
    if (!file.commit()) {
        VT_LOG(Log::Fatal,
               QStringLiteral("Could not write to file %1, error: %2").arg(request.targetFilePath, file.errorString()));
        finish(-6);
        return;
    }
    finish(0);
}
