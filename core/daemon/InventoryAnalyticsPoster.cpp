/*
 * Hands analytics posts to a REST client and takes the fingerprint from a replaceable function, so
 * both can be swapped through the second constructor.
 */
#include "core/daemon/InventoryAnalyticsPoster.h"

#include "network/InventoryClient.h"
#include "security/ClientFingerprint.h"

namespace VT {

InventoryAnalyticsPoster::InventoryAnalyticsPoster()
    : InventoryAnalyticsPoster(InventoryClient::instance(), [] { return ClientFingerprint::instance()->fingerprint(); })
{ }

InventoryAnalyticsPoster::InventoryAnalyticsPoster(RestClient *client_, std::function<QString()> fingerprint_)
    : m_client(client_)
    , m_fingerprintSource(std::move(fingerprint_))
{ }

QString InventoryAnalyticsPoster::fingerprint()
{
    // Asked anew on each call, so nothing is cached here.
    return m_fingerprintSource();
}

bool InventoryAnalyticsPoster::postJson(const QString &endpoint, const QVariant &body, QString *errorText)
{
    const NetworkReply reply = m_client->blockingPostJson(endpoint, body);
    // An empty errorString alone counts as success; errorText is left untouched then, and may be
    // null.
    if (reply.errorString.isEmpty())
        return true;
    if (errorText)
        *errorText = reply.errorMessage();
    return false;
}

} // namespace VT
