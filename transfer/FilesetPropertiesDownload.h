#pragma once

#include "transfer/RequestRouting.h"
#include "transfer/TornelRequest.h"
#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <QByteArray>

#include <memory>

namespace VT::client {
class Connector;
}

// Sends a list of wanted fileset revisions ("FSpt") to the current upstream
// over one fresh connection and reads the list back with the properties
// filled in. Main thread; blocks while it connects, writes and reads.
class FilesetPropertiesDownload
{
public:
    enum Result : int {
        AllFound = 1,
        AskAgainLater = 2,
        NotFoundUnknown = 3, // or an empty reply list
        DefinitelyNotFound = 4,
        CommunicationError = 5,
    };
    // A reply list longer than this is a communication error, never an
    // allocation.
    static constexpr quint32 kMaxReplyBytes = 64u << 20; // 64 MiB

    // Throws std::runtime_error when the list cannot be serialised. A
    // wanted entry without its found flag is sent with found false. The
    // connector is not owned.
    FilesetPropertiesDownload(const gpb_server::FilesetPropertiesList &list, VT::client::Connector *connector);

    void setDestination(RequestRouting::Destination destination) { m_destination = destination; }
    RequestRouting::Destination destination() const { return m_destination; }

    int run();
    // The list of the last parsed reply (ownership passes to the caller);
    // null before one was parsed.
    std::unique_ptr<gpb_server::FilesetPropertiesList> takeList() { return std::move(m_received); }

private:
    int evaluate(const gpb_server::FilesetPropertiesList &list) const;

    RequestRouting::Destination m_destination = RequestRouting::Tornel;
    VT::client::Connector *m_connector;
    TornelRequest m_header;
    QByteArray m_payload;
    std::unique_ptr<gpb_server::FilesetPropertiesList> m_received;
};
