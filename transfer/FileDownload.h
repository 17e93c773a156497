#pragma once

#include "transfer/FileDownloadRequest.h"
#include "transfer/RequestRouting.h"
#include "transfer/SslSocket.h"
#include "transfer/TornelReply.h"
#include "transfer/TornelRequest.h"

#include <QtGlobal>

namespace VT::client {
class Connector;
}

// Fetches one file fork ("dlFI") from the destination that request routing
// gives the header, over one fresh connection, and checks its CRC-32. The
// bytes go to a temporary file beside the target, which replaces the target
// only when every byte came and the CRC matched, so a failed download leaves
// the previous file as it was. Retries are the caller's business.
// Main thread; blocks while it connects, writes and reads.
class FileDownload
{
public:
    // Results beside the request outcomes of the protocol vocabulary.
    static constexpr int kNotStarted = -11;
    // A declared fork length above this fails the download unread.
    static constexpr quint64 kMaxForkBytes = quint64(1) << 40; // 1 TiB

    // The connector is not owned and must outlive the download.
    FileDownload(const FileDownloadRequest &request, const RequestRouting &routing, VT::client::Connector *connector);

    // 0 received (or unchanged and in place), else the failure code: 13,
    // 129, 130, 131, 132, -1, -6, -7, -9 or -10. In QA mode the registered
    // mocks answer without a connection.
    int execute();

    const FileDownloadRequest &request() const { return m_request; }
    const TornelRequest &header() const { return m_header; }
    RequestRouting::Destination destination() const { return m_destination; }

    // One exchange on one socket.
    class Attempt
    {
    public:
        enum class State {
            New,
            Body, // the reply announced the bytes to receive
            Done,
        };

        Attempt(const FileDownload &owner, VT::SslSocket *socket);
        // Whether the result is 0.
        bool run();
        // Reads the reply header; anyDataRead tells whether any byte came.
        bool readReply(bool &anyDataRead);
        int result() const { return m_result; }
        State state() const { return m_state; }
        quint64 expectedBytes() const { return m_expectedBytes; }

    private:
        void evaluateReply();
        void getFileFromTornel();
        void finish(int result);

        const FileDownload &m_owner;
        VT::SslSocket *m_socket;
        TornelReply m_reply;
        quint64 m_expectedBytes = 0;
        State m_state = State::New;
        int m_result = kNotStarted;
    };

private:
    int answerFromMocks() const;

    FileDownloadRequest m_request;
    VT::client::Connector *m_connector;
    RequestRouting::Destination m_destination;
    TornelRequest m_header;
};
