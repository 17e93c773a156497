#pragma once

#include "transfer/SslSocket.h"

#include <QSet>
#include <QtGlobal>

struct TornelRequest;

namespace VT::client {
class Connector;
}

// Decides, request by request, whether a request goes to the management
// server over a direct connection or to the current Tornel. Owned by the
// server connection; main thread.
class RequestRouting
{
public:
    enum Destination : int {
        Tornel = 0,
        Server = 1,
    };

    // Four fixed sets of request codes, built once on first use.
    struct CodeSets
    {
        QSet<qint32> tornelRequests;
        QSet<qint32> serverRequests;
        QSet<qint32> downloadRequests;
        QSet<qint32> tornelControlRequests; // consulted by no rule
    };
    static const CodeSets &requestCodeSets();

    RequestRouting();

    Destination destinationFor(int code) const;
    Destination destinationForDownload(int code, char fork) const;
    Destination destinationForRequest(const TornelRequest &request) const;

    // The connection of the request's destination: a socket to the
    // connector's current upstream or to the configured server, owned by the
    // caller; null when none could be made or no connector is set.
    VT::SslSocketPtr connectionFor(const TornelRequest &request) const;
    // Not owned; the server connection owns both.
    void setConnector(VT::client::Connector *connector) { m_connector = connector; }

    // With routing on, every request goes to the Tornel.
    void setTornelRoutingActive(bool active);
    bool tornelRoutingActive() const { return m_tornelRoutingActive; }
    Destination defaultDestination() const { return m_defaultDestination; }

private:
    void logState() const;

    VT::client::Connector *m_connector = nullptr;
    bool m_tornelRoutingActive = false;
    Destination m_defaultDestination = Server;
};
