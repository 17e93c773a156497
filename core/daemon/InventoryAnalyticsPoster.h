#pragma once

#include "core/AnalyticsPoster.h"

#include <functional>

class RestClient;

namespace VT {

// Posts the analytics counts through the inventory service's REST client
// (a blocking JSON POST; the calling thread waits for the reply).
class InventoryAnalyticsPoster : public AnalyticsPoster
{
public:
    // The client and the fingerprint default to InventoryClient::instance()
    // and the fingerprint keeper's fingerprint.
    InventoryAnalyticsPoster();
    InventoryAnalyticsPoster(RestClient *client, std::function<QString()> fingerprint);

    QString fingerprint() override;
    bool postJson(const QString &endpoint, const QVariant &body, QString *errorText) override;

private:
    RestClient *m_client; // not owned
    std::function<QString()> m_fingerprintSource;
};

} // namespace VT
