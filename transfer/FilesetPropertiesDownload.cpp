/*
 * Sends a serialised list of wanted fileset properties and reduces the returned list to one result
 * code. The constructor prepares header and payload once; run() opens a socket, writes both, reads
 * the reply header and then the body whose length it announces. A step that fails in run() gives
 * CommunicationError. A parsed list is kept for takeList(), whatever evaluate() makes of it.
 */
#include "transfer/FilesetPropertiesDownload.h"

#include "core/Log.h"
#include "transfer/Connector.h"
#include "transfer/RequestCodes.h"
#include "transfer/SslSocket.h"
#include "transfer/TornelReply.h"

#include <limits>
#include <stdexcept>

namespace Log = VT::Log;

FilesetPropertiesDownload::FilesetPropertiesDownload(const gpb_server::FilesetPropertiesList &list,
                                                     VT::client::Connector *connector)
    : m_connector(connector)
{
    gpb_server::FilesetPropertiesList wanted = list;
    for (gpb_server::FilesetProperty &property : *wanted.mutable_fs_property()) {
        if (!property.has_found())
            property.set_found(false);
    }
    const size_t size = wanted.ByteSizeLong();
    m_payload.resize(qsizetype(size));
    // SerializeToArray() takes the size as an int, so a larger payload is refused instead of
    // having its length cut.
    if (size > size_t(std::numeric_limits<int>::max()) || !wanted.SerializeToArray(m_payload.data(), int(size))) {
        const char *const text = "Unable to serialise fileset properties download request";
        VT_LOG(Log::Fatal, QString::fromLatin1(text));
        throw std::runtime_error(text);
    }
    m_header.requestType = VT::BR_REQUEST_GET_FS_PROPERTIES_LIST;
    m_header.platform = quint8(VT::platformCode());
    m_header.fork = quint8(VT::kREQUEST_PROPERTIES_LIST);
    // Announces how many payload bytes follow the header, so it must equal the size of m_payload.
    m_header.param1 = qint32(size);
}

int FilesetPropertiesDownload::run()
{
    VT::SslSocketPtr socket = m_connector ? m_connector->getSocket(m_destination) : nullptr;
    if (!socket)
        return CommunicationError;
    VT_LOG(Log::Debug,
           QStringLiteral("Attempting fileset properties download: server=%1").arg(VT::describeSocket(socket.get())));
    TornelRequest header = m_header;
    if (socket->write(header) != TornelRequest::kSize)
        return CommunicationError;
    if (!m_payload.isEmpty() && socket->writeRawData(m_payload.constData(), m_payload.size()) < m_payload.size())
        return CommunicationError;

    TornelReply reply(2);
    m_header.makeReply(reply);
    if (VT::readTornelReply(socket.get(), reply) != reply.size())
        return CommunicationError;
    // Read as unsigned, so a negative value becomes a huge length and fails the limit: -1 turns
    // into 4294967295, far above 67108864.
    const quint32 length = quint32(reply.param);
    if (length > kMaxReplyBytes)
        return CommunicationError;
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    if (length > 0 && socket->readRawData(bytes.data(), length) != qint64(length))
        return CommunicationError;
    // Parsed into a fresh list, so a reply that cannot be parsed leaves the list of an earlier
    // run() in place.
    auto received = std::make_unique<gpb_server::FilesetPropertiesList>();
    if (!received->ParseFromArray(bytes.constData(), int(bytes.size())))
        return CommunicationError;
    m_received = std::move(received);
    return evaluate(*m_received);
}

int FilesetPropertiesDownload::evaluate(const gpb_server::FilesetPropertiesList &list) const
{
    if (list.fs_property_size() == 0)
        return NotFoundUnknown;
    // The first entry that was not found decides the result and later ones are not looked at. If
    // it says to ask again, the answer is AskAgainLater even when the next entry is definitely
    // missing.
    for (const gpb_server::FilesetProperty &property : list.fs_property()) {
        if (property.found())
            continue;
        bool askAgain = false;
        bool definitelyNotFound = false;
        // The optional flag gives three cases: true is AskAgainLater, false is DefinitelyNotFound,
        // and an absent flag is NotFoundUnknown.
        if (property.has_askagainlater()) {
            askAgain = property.askagainlater();
            definitelyNotFound = !askAgain;
        }
        VT_LOG(
            Log::Trace,
            QStringLiteral("FilesetPropertiesDownload: properties not found - id=%1 askAgain=%2, definitelyNotFound=%3")
                .arg(property.id())
                .arg(askAgain ? 1 : 0)
                .arg(definitelyNotFound ? 1 : 0));
        return askAgain ? AskAgainLater : (definitelyNotFound ? DefinitelyNotFound : NotFoundUnknown);
    }
    return AllFound;
}
