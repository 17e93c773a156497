#pragma once

#include "network/DjangoRestClient.h"

#include <QStringList>

// The client of the management server's authorisation service (base path
// "auth"). Its host, port and shared secret follow VT::DjangoService: every
// configuration change of the service is copied here, in the emitting thread.
// Process-wide singleton in the main thread.
class AuthRestClient : public DjangoRestClient
{
public:
    static AuthRestClient *instance();

    // Asks the server to revoke the certificates of these devices: a blocking
    // JSON POST of the identifiers; the reply's JSON object lists them under
    // "SUCCESS", "NOT_FOUND" and "ERROR".
    NetworkReply clearCertificates(const QStringList &identifiers) const;
    // Asks the server to revoke the presented client certificate (status 400
    // when it could not be revoked).
    NetworkReply clearCertificate(const CertAndPKey &current) const;

private:
    AuthRestClient();
};
