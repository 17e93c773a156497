#pragma once

#include "network/DjangoRestClient.h"

#include <QSslKey>
#include <QStringList>
#include <QVariantMap>

// The client of the management server's authorisation service (base path
// "auth"). Its host, port and shared secret follow VT::DjangoService: every
// configuration change of the service is copied here, in the emitting thread.
// Process-wide singleton in the main thread.
//
// Every operation is a blocking call that returns the NetworkReply as it
// came: none interprets status codes, retries or throws. Identifiers are
// percent-encoded into the path. Bodies that carry secrets (enrolment
// records, login, session checks) are never written to the log.
class AuthRestClient : public DjangoRestClient
{
public:
    static AuthRestClient *instance();

    // POST "client/enrollment_request": the record as a JSON object, NUL
    // characters removed first (VT::removeNulCharacters).
    NetworkReply enrollmentRequest(const QVariantMap &record) const;
    // POST "client/certificate_signing_request/<identifier>", the record as
    // for the enrolment.
    NetworkReply certificateSigningRequest(const QString &identifier, const QVariantMap &record) const;
    // GET "client/certificate/<identifier>": the issued certificate.
    NetworkReply getClientCertificate(const QString &identifier) const;
    // GET "ca_for_clients".
    NetworkReply caForClients() const;
    // GET "server/pending_certificate".
    NetworkReply pendingCertificate() const;
    // POST "client/certificate_renewal" presenting the current certificate:
    // {"public_key": PEM of key}, an empty body when the key is null (the
    // JSON Content-Type stays).
    NetworkReply certificateRenewal(const CertAndPKey &current, const QSslKey &key) const;
    // Asks the server to revoke the certificates of these devices: a JSON
    // array of the identifiers; the reply's JSON object lists them under
    // "SUCCESS", "NOT_FOUND" and "ERROR".
    NetworkReply clearCertificates(const QStringList &identifiers) const;
    // Asks the server to revoke the presented client certificate (status 400
    // when it could not be revoked). No body and no Content-Type.
    NetworkReply clearCertificate(const CertAndPKey &current) const;
    // POST "client/accept_certificate_signing_request": a JSON array.
    NetworkReply acceptCertificateSigningRequest(const QStringList &identifiers) const;
    // POST "generate_certificate": {"csr": a PKCS#10 request for the private
    // key with subject CN = name}. When no request can be made from the key,
    // nothing is sent and the reply carries the error.
    NetworkReply generateCertificate(const QString &name, const QSslKey &key) const;
    // POST "login": {"username", "password", "force_logout"}.
    NetworkReply login(const QString &username, const QString &password, bool forceLogout) const;
    // POST "force_logout": {"all_sessions": true}.
    NetworkReply forceLogout() const;
    // POST "check_session": {"session_key_hash": ...}.
    NetworkReply checkSession(const QString &sessionKeyHash) const;
    // POST "logout" with an empty JSON body.
    NetworkReply logout() const;

private:
    AuthRestClient();
};
