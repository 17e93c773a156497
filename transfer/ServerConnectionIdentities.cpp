// The identities of the logged-in users and the smart-filter matches the
// server answers with.
#include "transfer/ServerConnection.h"

#include "core/ClientIdentities.h"
#include "core/Log.h"
#include "core/PlatformHooks.h"
#include "core/PrefManager.h"
#include "core/StatusDisplay.h"
#include "transfer/RequestCodes.h"
#include "transfer/ServerReply.h"
#include "transfer/TornelRequest.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>

namespace VT {

namespace {

constexpr qint64 kLongRecordBytes = 16;
constexpr qint64 kShortRecordBytes = 12;

bool answersIdentityRequest(const ServerReply &reply)
{
    return reply.magic() == kProtocolMagic && reply.requestType() == BR_SERVER_SEND_IDENTITY;
}

} // namespace

bool ServerConnection::readSmartFilterMatches(const QByteArray &payload, QList<SmartFilterMatch> &matches)
{
    if (payload.size() < 4)
        return false;
    QDataStream stream(payload);
    stream.setByteOrder(QDataStream::BigEndian);
    quint32 count = 0;
    stream >> count;
    const qint64 recordBytes = payload.size() - 4;
    QList<SmartFilterMatch> read;
    if (count != 0) {
        // Checked against the payload before anything is sized by it.
        if (qint64(count) * kShortRecordBytes > recordBytes)
            return false;
        const bool longRecords = recordBytes / qint64(count) == kLongRecordBytes;
        read.reserve(count);
        for (quint32 i = 0; i < count; ++i) {
            SmartFilterMatch match;
            quint32 id = 0;
            quint32 date = 0;
            stream >> id;
            if (longRecords) {
                quint64 ucgId = 0;
                stream >> ucgId;
                match.ucgId = qint64(ucgId);
            } else {
                quint32 ucgId = 0;
                stream >> ucgId;
                match.ucgId = qint64(ucgId);
            }
            stream >> date;
            match.smartFilterId = qint32(id);
            match.date = date;
            read.append(match);
        }
    }
    matches = read;
    return true;
}

bool ServerConnection::fetchAndSendIdentities()
{
    const QLatin1String tag("fetchAndSendIdentities");
    if (m_userId == 0) {
        VT_LOG(Log::Debug,
               QStringLiteral("[%1] No user-id yet, so identities for this client will not be sent to the server")
                   .arg(tag));
        return false;
    }
    gpb_server::ClientIdentitySet identities = currentClientIdentities(PrefManager::instance()->clientName);
    identities.set_ucgid(m_userId);
    if (Log::isEnabled(Log::Trace))
        VT_LOG(Log::Trace, QStringLiteral("Identities for user id %1 are: %2")
                               .arg(m_userId)
                               .arg(QString::fromStdString(identities.ShortDebugString())));

    TornelRequest header;
    header.requestType = BR_SERVER_SEND_IDENTITY;
    header.platform = quint8(platformCode());
    header.param4 = qint32(quint32(m_userId));
    ReplyDevice device = sendMessageRequest(header, identities, "fetchAndSendIdentities");
    if (!device)
        return false;
    ServerReply reply;
    if (!readResponse(device.get(), reply))
        return false;

    const qint32 length = reply.words[ServerReply::kPayloadLengthWord];
    if (length != 0) {
        QByteArray payload;
        QList<SmartFilterMatch> matches;
        if (length < 0 || quint32(length) > kMaxReplyBytes || !readResponse(device.get(), payload, length)) {
            VT_LOG(Log::Trace, QStringLiteral("[%1] Failed to read attached identities.").arg(tag));
            return false;
        }
        if (!readSmartFilterMatches(payload, matches)) {
            VT_LOG(Log::Info,
                   QStringLiteral("[%1] The smart-filter matches of %2 bytes do not fit their count.")
                       .arg(tag)
                       .arg(payload.size()));
            return false;
        }
        // A reply that is not the answer to this request changes nothing,
        // even when its payload reads.
        if (!answersIdentityRequest(reply))
            return false;
        if (matches != m_smartFilterMatches) {
            m_smartFilterMatches = matches;
            m_smartFilterMatchesChanged = true;
        }
        VT_LOG(Log::Trace, QStringLiteral("returned %1 filter matches").arg(matches.size()));
        for (qsizetype i = 0; i < matches.size(); ++i)
            VT_LOG(Log::Trace, QStringLiteral("match %1, smart_filter_id: %2, ucgID: %3 (date: %4)")
                                   .arg(i)
                                   .arg(matches[i].smartFilterId)
                                   .arg(matches[i].ucgId)
                                   .arg(QDateTime::fromSecsSinceEpoch(matches[i].date).toString()));
    } else {
        VT_LOG(Log::Trace, QStringLiteral("No identity matching information returned"));
    }

    if (!answersIdentityRequest(reply))
        return false;
    if (m_statusDisplay)
        m_statusDisplay->setStatusText(QCoreApplication::translate("VT::ServerConnection", "Running..."));
    return true;
}

} // namespace VT
