#pragma once

#include "testing/StandinHttpsServer.h"
#include "testing/TestPki.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <memory>

namespace vttest {

// A stand-in for the management server's REST services (the authorisation
// service under "auth/", the App Store service under "api/vppv2/", the
// inventory service under "inv/api/v1/" and the device and payload API at
// the root, and the administration side's LDAP, notification, imaging,
// dashboard and settings endpoints) on a StandinHttpsServer. Every endpoint the REST clients call is
// answered from the scenario:
//   Accepting: each endpoint answers as a working server does; the
//     certificate calls want a client certificate and the token call an
//     "Authorization" header, else they answer 403.
//   Refusing: 403 everywhere, but 400 for the revocation of a presented
//     certificate (the server refuses to revoke it).
//   Failing: 500 everywhere.
// A single endpoint's answer can be replaced by name. Unknown paths get 404.
//
// With an issuer set, the accepting server is a certificate authority for
// clients: it signs the "csr" of enrolments and signing requests with the
// issuer's CA (openssl), answers renewals with a certificate for the sent
// public key (or the presented certificate's key), and serves the issued
// certificate on "client/certificate/<id>". Its revocation list is served on
// "crl/ca_for_clients.crl".
// Thread-safe; the answers are built on the server's thread.
class ManagementServerStandin
{
public:
    enum class Scenario {
        Accepting,
        Refusing,
        Failing
    };

    // What the accepting server hands out.
    struct Data
    {
        QByteArray clientCertificatePem; // "client/certificate/<id>"; 404 when empty
        QByteArray caForClientsPem;      // "ca_for_clients"
        // The list of the "client/clear_certificates" answer that names the
        // identifiers sent ("SUCCESS", "NOT_FOUND", "ERROR"); any other text
        // is sent as the whole body (an unexpected payload).
        QByteArray clearedListName = "SUCCESS";
        QByteArray inviteUrl = "https://invite.example/join";
        QByteArray inviteOrganization = "Example School";
        int licenseStatus = 109;         // "license_status/<device>/<application>": {"status": N}
        QByteArray licenseReport = "{}"; // "license_report/<device>": application ID to status
        QByteArray macProfile = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>";
        QByteArray serverVersion = "2.7.1 (4be5a1c)";
        QByteArray components = "{}";     // "component/"
        QByteArray fieldTypes = "{}";     // "field_type/"
        QByteArray reportMetadata = "[]"; // "notifications/report_metadata/"
        QByteArray crlPem;                // "crl/ca_for_clients.crl"; 404 when empty
    };

    // What an enrolment (or signing request) gets from an accepting server
    // with an issuer.
    enum class Enrolment {
        IssueAtOnce, // {"certificate": PEM}
        Pending,     // {} and 404 for the certificate until issuePending()
        Refuse,      // 400 with a detail
    };
    struct Issuer
    {
        TestPki *pki = nullptr; // used on the server's thread, under the stand-in's lock
        QString caName;
        TestPki::IssueOptions options; // for every certificate issued
    };

    explicit ManagementServerStandin(const StandinHttpsServer::Options &options);
    ~ManagementServerStandin();

    StandinHttpsServer &http() { return *m_server; }
    bool isListening() const { return m_server->isListening(); }
    quint16 port() const { return m_server->port(); }

    void setScenario(Scenario scenario);
    void setData(const Data &data);
    Data data() const;
    // The answer of one endpoint by its name (below), whatever the scenario.
    void setAnswer(const QByteArray &endpoint, const ScriptedResponse &response);
    void clearAnswers();

    void setIssuer(const Issuer &issuer);
    void setIssueOptions(const TestPki::IssueOptions &options);
    void setEnrolment(Enrolment enrolment);
    // Signs the request a pending enrolment left; false without one or when
    // signing failed.
    bool issuePending();
    // The certificates issued so far, oldest first.
    QList<QByteArray> issuedCertificates() const;

    // The endpoint name of a request's method and path; empty for none.
    // Names: "enrollment_request", "certificate_signing_request",
    // "client_certificate", "ca_for_clients", "pending_certificate",
    // "certificate_renewal", "clear_certificate", "clear_certificates",
    // "accept_certificate_signing_request", "generate_certificate", "login",
    // "force_logout", "check_session", "logout", "license_association_create",
    // "license_association_delete", "license_association_install",
    // "invite_url", "license_status", "license_report", "client_record", "mac_profile", "server_version",
    // "check_online", "component", "field_type", "report_metadata",
    // "upload_filesets", "smart_group_create", "smart_group_update",
    // "group_create", "device_update", "payload_create", "payload_update",
    // "devices_move", "payloads_move", "windows_restart",
    // "device_names_for_imaging", "devices_verify", "payloads_delete",
    // "devices_added", "update_or_create_clients", "crl", and the
    // administration side's names of the table in the source
    // ("ldap_configuration", "imaging_mappings", "annotation_create",
    // "valid_fingerprint", ...).
    static QByteArray endpointOf(const QByteArray &method, const QByteArray &path);

private:
    ScriptedResponse answer(const RecordedRequest &request);
    // Under m_mutex.
    ScriptedResponse enrol(const RecordedRequest &request);
    ScriptedResponse renew(const RecordedRequest &request);
    QByteArray recordIssued(const QByteArray &pem);

    std::unique_ptr<StandinHttpsServer> m_server;
    mutable QMutex m_mutex;
    Scenario m_scenario = Scenario::Accepting;
    Data m_data;
    QHash<QByteArray, ScriptedResponse> m_answers;
    Issuer m_issuer;
    Enrolment m_enrolment = Enrolment::IssueAtOnce;
    QByteArray m_pendingRequest;
    QList<QByteArray> m_issued;
};

} // namespace vttest
