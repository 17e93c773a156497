#pragma once

#include "network/tests/HttpTestFixture.h"
#include "security/CertAndPKey.h"
#include "testing/ManagementServerStandin.h"

#include <QByteArray>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

// One call of a REST operation and what the stand-in must have received.
// A call of an operation without a reply of its own returns a default
// (successful) NetworkReply.
struct Expected
{
    const char *name;
    std::function<NetworkReply()> call;
    QByteArray method;
    QByteArray target;      // path and query as sent
    QByteArray contentType; // "-" for no header at all
    QByteArray body;        // JSON compared as values; raw bytes when not JSON
    bool clientCertificate = false;
};

// A body as a value: JSON (bare scalars too) or else the bytes.
QVariant jsonValue(const QByteArray &bytes);

inline const QByteArray kJson = "application/json";

// RestTest with the stand-in management server over real TLS, asking for a
// client certificate.
class EndpointTest : public RestTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    template<typename Client>
    Client *configured(Client *client, const QString &secret = QStringLiteral("shared"))
    {
        client->configure(QStringLiteral("127.0.0.1"), m_standin->port(), secret, false);
        return client;
    }
    CertAndPKey clientIdentity() const;

    // Runs each call against the stand-in and checks its one request: verb,
    // target, content type, body, no administrator identity and the client
    // certificate presented or not.
    void checkRequests(const std::vector<Expected> &cases);

    std::unique_ptr<vttest::ManagementServerStandin> m_standin;
};
