#pragma once

#include <QString>

namespace VT {

// One configured upstream: the management server (kind 0) or one Tornel
// caching server (kind 1). A host that is not configured holds the
// placeholder of its kind.
class UpstreamHost
{
public:
    static constexpr int kServer = 0;
    static constexpr int kTornel = 1;
    static constexpr int kMinPort = 1024;
    static constexpr int kMaxPort = 65530; // not 65535
    // The longest name DNS can carry, in characters.
    static constexpr int kMaxHostNameLength = 253;

    // A Tornel entry with the placeholder host and port 0.
    UpstreamHost();
    explicit UpstreamHost(int kind);

    // Trims the text; the empty text becomes the kind's placeholder; "0.0.0.0"
    // and a name longer than kMaxHostNameLength are refused (the host stays,
    // a TRACE line is written).
    void setHost(const QString &text);
    bool isSet() const;
    bool isUsable() const;
    // A port outside kMinPort..kMaxPort becomes 0.
    void validatePort();

    bool operator==(const UpstreamHost &other) const;
    bool operator!=(const UpstreamHost &other) const { return !(*this == other); }

    int kind = kTornel;
    QString host;
    int port = 0;
    int secondPort = 0; // the server's status port; unused by Tornel entries
};

// "no.server.set" for the server, "no.tornel.set" for any other kind.
QString upstreamPlaceholderHost(int kind);

} // namespace VT
