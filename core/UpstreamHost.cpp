/*
 * Holds one upstream address and tells "not configured" by comparing host with the placeholder of
 * its kind, not by a flag. Changing kind later therefore makes the old placeholder count as a set
 * host.
 */
#include "core/UpstreamHost.h"

#include "core/ClientConstants.h"
#include "core/Log.h"

namespace VT {

QString upstreamPlaceholderHost(int kind)
{
    return kind == UpstreamHost::kServer ? kNoServerSetHost : kNoTornelSetHost;
}

UpstreamHost::UpstreamHost()
    : UpstreamHost(kTornel)
{ }

UpstreamHost::UpstreamHost(int kind)
    : kind(kind)
    , host(upstreamPlaceholderHost(kind))
{ }

void UpstreamHost::setHost(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        host = upstreamPlaceholderHost(kind);
    } else if (trimmed == kInvalidUpstreamHost || trimmed.size() > kMaxHostNameLength) {
        VT_LOG(Log::Trace, QStringLiteral("Host setting invalid"));
    } else {
        host = trimmed;
    }
}

bool UpstreamHost::isSet() const
{
    return host != upstreamPlaceholderHost(kind);
}

// Tests only for a port other than 0, so 80 passes until validatePort has run.
bool UpstreamHost::isUsable() const
{
    return isSet() && port != 0;
}

void UpstreamHost::validatePort()
{
    // 0 stays as the unset value; 80 and 65535 both become 0.
    if (port != 0 && (port < kMinPort || port > kMaxPort))
        port = 0;
}

bool UpstreamHost::operator==(const UpstreamHost &o) const
{
    return kind == o.kind && host == o.host && port == o.port && secondPort == o.secondPort;
}

} // namespace VT
