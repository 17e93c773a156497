// Manifests, kiosk lists, fileset properties and status reports.

#include "QtClient/Catalog/CatalogLink.h"
#include "core/FileHelpers.h"
#include "core/Log.h"
#include "core/Termination.h"
#include "transfer/FileDownload.h"
#include "transfer/FilesetPropertiesDownload.h"
#include "transfer/RequestCodes.h"
#include "transfer/ServerConnection.h"
#include "transfer/ServerReply.h"
#include "transfer/TornelReply.h"
#include "transfer/TornelRequest.h"

#include <QFileInfo>
#include <QSaveFile>

#include <google/protobuf/util/message_differencer.h>

#include <exception>
#include <limits>

namespace VT {

namespace {

// A manifest that comes over the bus is held in memory: one longer than
// this is refused and fetched directly.
constexpr qint64 kMaxBusManifestBytes = 64 << 20; // 64 MiB

template<typename Message>
QByteArray serialized(const Message &message, bool &ok)
{
    const size_t size = message.ByteSizeLong();
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    ok = size <= size_t(std::numeric_limits<int>::max()) && message.SerializeToArray(bytes.data(), int(size));
    return bytes;
}

// Writes a manifest from a bus reply: only a success reply whose declared
// size is what remains, whose CRC (when given) matches, and whose bytes all
// reach the disk replaces the file.
bool storeBusManifest(QIODevice *device, ServerConnection &connection, const QString &targetPath)
{
    // Nothing has touched the target yet, so each early return below leaves the old file as it
    // was.
    TornelReply reply(2);
    if (!connection.readReplyHeader(device, reply) || reply.magic != kProtocolMagic
        || reply.requestType != BR_REQUEST_DOWNLOAD_FILE_2 || reply.result != TornelReply::kSuccess)
        return false;
    // The size travels as two 32-bit halves, the low one in param and the high one in extra[0].
    // Going through quint32 stops sign extension: a param of -1 counts as 4294967295, and param =
    // 5 with extra[0] = 1 gives 4294967301.
    const qint64 declared = qint64(quint32(reply.param)) | (qint64(quint32(reply.extra[0])) << 32);
    // A high half with its top bit set makes the size negative, which cannot equal
    // bytesAvailable(), so it is refused here too. A size of 0 with nothing after the header
    // passes and stores an empty file.
    if (declared > kMaxBusManifestBytes || declared != device->bytesAvailable())
        return false;
    const QByteArray bytes = device->read(declared);
    quint32 crc = 0;
    crc32Update(crc, bytes.constData(), bytes.size());
    // Zero in extra[2] stands for "no CRC"; then the length alone is checked.
    if (bytes.size() != declared || (reply.extra[2] != 0 && quint32(reply.extra[2]) != crc))
        return false;
    // QSaveFile writes to a temporary file and puts it in place of the target in commit(), so
    // readers see either the old manifest or the complete new one. Access is narrowed to the owner
    // before the first byte is written.
    QSaveFile file(targetPath);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(bytes) != bytes.size() || !file.commit()) {
        file.cancelWriting();
        return false;
    }
    return true;
}

} // namespace

// Tries the bus first and falls back to a direct download. One request object serves both: a
// temporary FileDownload turns it into the bus header, and downloadFile() runs it when no reply
// device comes back or storeBusManifest() refuses the reply. Returns 0 for a manifest stored from
// the bus, otherwise the result of downloadFile().
qint32 ServerConnection::downloadManifestFile(const QString &targetPath, quint64 id, char kind, qint32 option)
{
    FileDownloadRequest request(id, 0, kind);
    request.targetFilePath = targetPath;
    request.option = option;
    TornelRequest header = FileDownload(request, *m_routing, &m_connector).header();
    QByteArray payload;
    if (ReplyDevice device = sendRequest(header, payload)) {
        if (storeBusManifest(device.get(), *this, targetPath)) {
            VT_LOG(Log::Debug, QStringLiteral("Downloaded Manifest %1 via NATS (size %2 bytes).")
                                   .arg(id)
                                   .arg(QFileInfo(targetPath).size()));
            return 0;
        }
    }
    return downloadFile(request);
}

// The request is a bare header whose one argument is the platform code, cut to 8 bits.
// getKioskCategoryResponse() works the same way with its own request code and message type.
bool ServerConnection::getKioskFilesetInfoList(gpb_client::KioskFilesetInfoList &out)
{
    TornelRequest header;
    header.requestType = BR_GET_KIOSK_FILESET_INFO_LIST;
    header.platform = quint8(platformCode());
    return sendHeaderAndReadResponse(header, out, "getKioskFilesetInfoList");
}

bool ServerConnection::getKioskCategoryResponse(gpb_kiosk::KioskCategoryResponse &out)
{
    TornelRequest header;
    header.requestType = BR_GET_KIOSK_CATEGORY_LIST;
    header.platform = quint8(platformCode());
    return sendHeaderAndReadResponse(header, out, "getKioskCategoryResponse");
}

// Builds the status from the arguments and the catalog, skips it when it equals the last
// acknowledged one, and sends it otherwise. An acknowledged status goes into m_lastSentStatuses, a
// failed one into m_pendingStatuses for resendPendingStatuses(). Both are keyed by revision, so a
// newer failed status takes the place of an older one.
bool ServerConnection::sendFilesetStatusImpl(qint32 status, quint32 revisionId, quint32 version, qint32 percentage,
                                             quint32 triggerAssociationId, bool isResend)
{
    // Reported as success, so nothing is queued, and a resend in this mode drops its pending
    // entry.
    if (m_imagingMode)
        return true;
    gpb_client::FilesetStatus message;
    message.set_fs_revision_id(revisionId);
    message.set_status(status);
    message.set_percentage(percentage);
    message.set_version(version);
    message.set_installtype(m_catalog ? m_catalog->installTypeOfRevision(revisionId) : 0);
    message.set_trigger_association_id(triggerAssociationId);
    message.set_is_selected_by_default(m_catalog ? m_catalog->isSelectedByDefault(revisionId) : true);

    const QString description =
        QStringLiteral("[%1] status = %2, filesetRevision = %3, filesetVersion = %4, percentageComplete = %5")
            .arg(QLatin1String("sendFilesetStatusImpl"))
            .arg(status)
            .arg(revisionId)
            .arg(version)
            .arg(percentage);
    // A status still waiting to be sent is never taken for a duplicate: the
    // server's last word for the revision may be another one.
    const auto last = m_lastSentStatuses.constFind(revisionId);
    if (!m_pendingStatuses.contains(revisionId) && last != m_lastSentStatuses.constEnd()
        && google::protobuf::util::MessageDifferencer::Equals(last.value(), message)) {
        VT_LOG(Log::Trace, QStringLiteral("%1 - NOT SENT, same as previous status.").arg(description));
        return true;
    }
    VT_LOG(Log::Debug, description);
    // Scripts must join the message before its size goes into param1, or the announced length
    // would be too short.
    if (m_catalog) {
        for (const gpb_client::FilesetScriptStatus &script : m_catalog->scriptStatusesOfRevision(revisionId))
            *message.add_scripts() = script;
    }

    TornelRequest header;
    header.requestType = BR_SERVER_SEND_FS_STATUS;
    header.param1 = qint32(message.ByteSizeLong());
    // The 64-bit user id is split: userId takes the low half, param4 the high half. An id of
    // 4294967303 travels as 7 and 1.
    header.userId = qint32(quint32(m_userId));
    header.param4 = qint32(quint32(m_userId >> 32));
    bool sent = false;
    if (ReplyDevice device = sendMessageRequest(header, message, "sendFilesetStatusImpl")) {
        ServerReply reply;
        if (readResponse(device.get(), reply) && reply.magic() == kProtocolMagic
            && reply.requestType() == BR_SERVER_SEND_FS_STATUS) {
            // The acknowledgement also updates the client's own state. Standing 0 allows the user
            // and clears m_archived, 2 disallows and sets it, and another value such as 1
            // disallows without archiving.
            const qint32 standing = reply.words[ServerReply::kStandingWord];
            setUserAllowed(standing == 0);
            setServerModelVersion(reply.words[ServerReply::kModelNumberWord]);
            m_archived = standing == 2;
            sent = true;
        } else {
            VT_LOG(Log::Info,
                   QStringLiteral("%1 - no valid reply from the server, kept to be sent again.").arg(description));
        }
    }
    if (sent) {
        m_lastSentStatuses.insert(revisionId, message);
        // During a resend the pending entry belongs to resendPendingStatuses(), which removes it
        // after success; after a failure it is still there and needs no new insert.
        if (!isResend)
            m_pendingStatuses.remove(revisionId);
    } else if (!isResend) {
        m_pendingStatuses.insert(revisionId, message);
    }
    return sent;
}

// Gives each waiting status one more try; a failure keeps its entry for the next call and does not
// hold up the other revisions. Status, version, percentage and trigger id come from the stored
// message, while install type, default selection and scripts are read from the catalog again.
void ServerConnection::resendPendingStatuses()
{
    // keys() returns a separate list, so removing entries in the loop does not disturb the
    // iteration.
    const QList<quint32> revisions = m_pendingStatuses.keys();
    for (quint32 revisionId : revisions) {
        const auto pending = m_pendingStatuses.constFind(revisionId);
        if (pending == m_pendingStatuses.constEnd())
            continue;
        const gpb_client::FilesetStatus status = pending.value();
        if (sendFilesetStatusImpl(status.status(), revisionId, status.version(), status.percentage(),
                                  status.trigger_association_id(), true))
            m_pendingStatuses.remove(revisionId);
    }
}

// Sends the whole list as one message and resets what sendFilesetStatusImpl() compares against.
// m_pendingStatuses is left alone, so statuses waiting there are still sent again later.
bool ServerConnection::sendFullStatus(gpb_client::FilesetStatusList &list)
{
    TornelRequest header;
    header.requestType = BR_SERVER_SEND_FULL_STATUS_2;
    header.platform = quint8(platformCode());
    header.userId = qint32(quint32(m_userId));
    header.param1 = qint32(list.ByteSizeLong());
    bool sent = false;
    if (ReplyDevice device = sendMessageRequest(header, list, "sendFullStatus")) {
        ServerReply reply;
        sent = readResponse(device.get(), reply) && reply.magic() == kProtocolMagic
               && reply.requestType() == BR_SERVER_SEND_FULL_STATUS_2;
    }
    // Only what the server acknowledged counts as its last word; after a
    // failure every later status is sent in full again.
    m_lastSentStatuses.clear();
    if (sent) {
        for (const gpb_client::FilesetStatus &status : list.filesetstatus())
            m_lastSentStatuses.insert(status.fs_revision_id(), status);
    }
    return sent;
}

// Asks one upstream after another for the properties. The inner loop retries the current upstream;
// the outer one moves on with forceNext() until a result stops it, no upstream is left or
// termination is requested. This method assigns list only at the end, after an answer.
bool ServerConnection::getFilesetPropertiesListLegacy(gpb_server::FilesetPropertiesList &list)
{
    const QString tag = QStringLiteral("getFilesetPropertiesList");
    const client::Connector::RequestGuard scope(m_connector);
    // Declared outside the loops so that what one attempt found survives the failure of a later
    // one.
    std::unique_ptr<gpb_server::FilesetPropertiesList> answer;
    bool exhausted = false;
    try {
        bool stop = false;
        while (!stop) {
            // Each upstream starts afresh with the connection policy and attempt 0.
            RetryPolicy policy = kConnectionRetryPolicy;
            quint32 attempt = 0;
            bool retry = false;
            do {
                FilesetPropertiesDownload download(list, &m_connector);
                const int result = download.run();
                retry = false;
                switch (result) {
                case FilesetPropertiesDownload::AllFound:
                    answer = download.takeList();
                    stop = true;
                    break;
                case FilesetPropertiesDownload::DefinitelyNotFound:
                    VT_LOG(Log::Trace, QStringLiteral("Fileset properties not found. Trying to fall back to the "
                                                      "server to keep VT10 behaviour."));
                    // Kept before the fallback is tried: if the server then cannot be reached,
                    // this answer is still the one returned.
                    answer = download.takeList();
                    if (m_connector.fallbackToServer()) {
                        retry = true;
                    } else {
                        VT_LOG(Log::Trace, QStringLiteral("Fall back failed. Server connector not found, or we "
                                                          "already sent the request to the server."));
                        stop = true;
                    }
                    break;
                case FilesetPropertiesDownload::AskAgainLater:
                    // The busy policy stays in force for this upstream, so a later communication
                    // error is also handled under it.
                    policy = kBusyUpstreamRetryPolicy;
                    retry = handleRetry(attempt, policy, tag, QStringLiteral("upstream answered 'Ask Again'"), true);
                    break;
                case FilesetPropertiesDownload::CommunicationError:
                    retry = handleRetry(attempt, policy, tag, QStringLiteral("Communication error"), true);
                    break;
                // Neither retries nor stops, so control goes on to the next upstream.
                default:
                    break;
                }
                ++attempt;
            } while (retry && !stop && !isTerminationRequested());
            if (stop || isTerminationRequested())
                break;
            if (!m_connector.forceNext()) {
                exhausted = true;
                break;
            }
        }
    } catch (const std::exception &error) {
        VT_LOG(Log::Fatal, QStringLiteral("[%1] %2").arg(tag, QString::fromUtf8(error.what())));
        return false;
    }
    // Termination wins even over an answer that has already arrived.
    if (isTerminationRequested())
        return false;
    if (exhausted)
        m_connector.resetUpstreamList(tag);
    if (!answer)
        return false;
    list = *answer;
    emit serverContacted();
    return true;
}

} // namespace VT
