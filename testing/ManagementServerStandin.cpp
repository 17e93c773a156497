/*
 * Matches each HTTPS request against a fixed table of endpoints and builds the reply in answer(),
 * which is installed as the server's fallback handler. A reply is picked in steps: the table row
 * for method and path, then an answer set by name, then the scenario, and last the row's Kind with
 * the current data. Enrolments and renewals go on to the issuer, and what it signs is stored as
 * the certificate that later requests fetch. The test's thread and the server's thread share this
 * state through one mutex, which public methods take themselves and the private helpers expect to
 * be held already.
 */
#include "testing/ManagementServerStandin.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace vttest {

namespace {

// What an accepting server answers, beyond a plain {} with 200.
enum class Kind {
    Empty,
    EmptyList, // []
    // 201 with the same ID 1 for each request; nothing is stored.
    Created,
    ClientCertificate,
    CaForClients,
    Renewal,          // wants a client certificate
    ClearCertificate, // wants a client certificate
    // Wants an "Authorization" header, not a client certificate.
    ClearCertificates,
    InviteUrl,
    LicenseStatus,
    LicenseReport,
    MacProfile,
    ServerVersion,
    Components,
    FieldTypes,
    ReportMetadata,
    // Shared by enrolment and signing requests, which both carry a "csr".
    Enrolment,
    Crl,
};

// One row of the table: what a request must look like and which sort of answer it gets.
struct Endpoint
{
    // The key for setAnswer() and the result of endpointOf(). It has to stay unique, since rows
    // with the same name would share one replaced answer.
    const char *name;
    // Compared exactly, so it is written in upper case as in the request.
    const char *method;
    const char *pattern; // the whole path; segments stand for identifiers
    Kind kind;
};

// The first row that fits wins, so a new pattern must not also cover a later row of the same
// method. Paths served under two methods have two rows with different names, such as
// "organization_info" for GET and "organization_info_put" for PUT. A trailing slash counts as part
// of the path.
const Endpoint kEndpoints[] = {
    {"enrollment_request", "POST", "/auth/client/enrollment_request", Kind::Enrolment},
    {"certificate_signing_request", "POST", "/auth/client/certificate_signing_request/[^/]+", Kind::Enrolment},
    {"client_certificate", "GET", "/auth/client/certificate/[^/]+", Kind::ClientCertificate},
    {"ca_for_clients", "GET", "/auth/ca_for_clients", Kind::CaForClients},
    {"pending_certificate", "GET", "/auth/server/pending_certificate", Kind::Empty},
    {"certificate_renewal", "POST", "/auth/client/certificate_renewal", Kind::Renewal},
    {"clear_certificate", "POST", "/auth/client/clear_certificate", Kind::ClearCertificate},
    {"clear_certificates", "POST", "/auth/client/clear_certificates", Kind::ClearCertificates},
    {"accept_certificate_signing_request", "POST", "/auth/client/accept_certificate_signing_request", Kind::Empty},
    {"generate_certificate", "POST", "/auth/generate_certificate", Kind::Empty},
    {"login", "POST", "/auth/login", Kind::Empty},
    {"force_logout", "POST", "/auth/force_logout", Kind::Empty},
    {"check_session", "POST", "/auth/check_session", Kind::Empty},
    {"logout", "POST", "/auth/logout", Kind::Empty},
    {"license_association_create", "PUT", "/api/vppv2/license_association/[^/]+/[^/]+/[01]", Kind::Empty},
    {"license_association_delete", "DELETE", "/api/vppv2/license_association/[^/]+/[^/]+/", Kind::Empty},
    {"license_association_install", "PATCH", "/api/vppv2/license_association/[^/]+/[^/]+/", Kind::Empty},
    {"invite_url", "GET", "/api/vppv2/invite_url/[^/]+/[^/]+", Kind::InviteUrl},
    {"license_status", "GET", "/api/vppv2/license_status/[^/]+/[^/]+", Kind::LicenseStatus},
    {"license_report", "GET", "/api/vppv2/license_report/[^/]+", Kind::LicenseReport},
    {"check_online", "GET", "(/[^/]+)*/check_online/", Kind::Empty},
    {"component", "GET", "/inv/api/v1/component/", Kind::Components},
    {"field_type", "GET", "/inv/api/v1/field_type/", Kind::FieldTypes},
    {"report_metadata", "GET", "/inv/api/v1/notifications/report_metadata/", Kind::ReportMetadata},
    {"server_version", "GET", "(/inv/api/v1)?/client/vtVersion/[^/]+", Kind::ServerVersion},
    {"client_record", "PATCH", "/inv/api/v1/client/[^/]+", Kind::Empty},
    {"mac_profile", "GET", "/inv/api/v1/mac_profile/[^/]+/[^/]+(/[^/]+)?", Kind::MacProfile},
    {"upload_filesets", "POST", "/inv/api/v1/filesets", Kind::Created},
    {"smart_group_create", "POST", "/devices/v1/smart-groups", Kind::Created},
    {"smart_group_update", "PATCH", "/devices/v1/smart-groups/[0-9]+", Kind::Empty},
    {"group_create", "POST", "/devices/v1/groups", Kind::Created},
    {"device_update", "PATCH", "/devices/v1/devices/[0-9]+", Kind::Empty},
    {"payload_create", "POST", "/payloads/v1/payloads", Kind::Created},
    {"payload_update", "PATCH", "/payloads/v1/payloads/[0-9]+", Kind::Empty},
    {"devices_move", "POST", "/devices/v1/devices/bulk-move", Kind::Empty},
    {"payloads_move", "POST", "/payloads/v1/payloads/bulk-move", Kind::Empty},
    {"windows_restart", "POST", "/devices/v1/devices/windows-restart", Kind::Empty},
    {"device_names_for_imaging", "POST", "/devices/v1/devices/device-names-valid-for-imaging", Kind::Empty},
    {"devices_verify", "POST", "/devices/v1/devices/verify", Kind::Empty},
    {"payloads_delete", "POST", "/payloads/v1/payloads/bulk-delete", Kind::Empty},
    {"devices_added", "POST", "/devices/internal/devices/added", Kind::Empty},
    {"update_or_create_clients", "POST", "/client/update_or_create/", Kind::Empty},
    {"crl", "GET", "/crl/ca_for_clients.crl", Kind::Crl},
    // The administration side's services.
    {"ldap_configuration", "PUT", "/inv/ldap/configuration/", Kind::Empty},
    {"ldap_configuration_delete", "DELETE", "/inv/ldap/configuration/", Kind::Empty},
    {"ldap_compare_mdm_auth", "PUT", "/inv/ldap/compare_mdm_auth_configuration/", Kind::Empty},
    {"ldap_mdm_auth", "PUT", "/inv/ldap/mdm_auth_configuration/", Kind::Empty},
    {"delete_pending_auth", "POST", "/inv/notifications/configuration/delete-pending-auth", Kind::Empty},
    {"notification_settings", "GET", "/inv/notifications/configuration/", Kind::Empty},
    {"notification_settings_put", "PUT", "/inv/notifications/configuration/", Kind::Empty},
    {"imaging_shared_key", "PUT", "/imaging/set_shared_key/", Kind::Empty},
    {"imaging_admin_settings", "POST", "/imaging/set_admin_settings/", Kind::Empty},
    {"imaging_information", "GET", "/imaging/get_information/", Kind::Empty},
    {"imaging_mappings", "GET", "/imaging/mappings/", Kind::EmptyList},
    {"annotation_create", "POST", "/dashboard_datasource/create_single_annotation", Kind::Created},
    {"annotation_update", "POST", "/dashboard_datasource/update_annotation", Kind::Empty},
    {"refresh_dashboard_association", "POST", "/dashboard_datasource/refresh_dashboard_association", Kind::Empty},
    {"ldap_sync_interval", "PUT", "/api/ldap_sync_interval", Kind::Empty},
    {"key_value_preferences", "PUT", "/api/key_value_preferences", Kind::Empty},
    {"organization_info", "GET", "/api/organization_info", Kind::Empty},
    {"organization_info_put", "PUT", "/api/organization_info", Kind::Empty},
    {"admin_lockout_params", "GET", "/auth/admin-lockout-params", Kind::Empty},
    {"admin_lockout_params_put", "PUT", "/auth/admin-lockout-params", Kind::Empty},
    {"mdm_host_and_port", "PUT", "/api/set_mdm_host_and_port", Kind::Empty},
    {"ignore_notification", "POST", "/api/set_ignore_notification", Kind::Empty},
    {"valid_fingerprint", "GET", "/api/valid_fingerprint", Kind::Empty},
    {"ios_icon_upload", "POST", "/api/ios_icon/upload", Kind::Empty},
    {"windows_mdm_information", "POST", "/windows/management/mdm_information/[^/]+", Kind::Empty},
    {"device_assignables", "POST", "/api/vppv2/device_assignables", Kind::EmptyList},
    {"vpp_ldap_sync", "POST", "/api/vppv2/trigger_sync_ldap", Kind::Empty},
    {"build_vpp_payloads", "GET", "/sources/internal/apple/status/build-vpp-payloads", Kind::Empty},
    {"vpp_service_tokens", "GET", "/api/fetch_vpp_service_tokens", Kind::EmptyList},
    {"invite_email_attributes", "GET", "/api/invite_email_attributes", Kind::Empty},
    {"invite_email_attributes_put", "PUT", "/api/invite_email_attributes", Kind::Empty},
    {"frp_email_attributes", "GET", "/android/emm/frp_verification_email_attributes", Kind::Empty},
    {"frp_email_attributes_put", "PUT", "/android/emm/frp_verification_email_attributes", Kind::Empty},
    {"frp_emails", "PUT", "/android/emm/frp_emails", Kind::Empty},
    {"frp_email_delete", "DELETE", "/android/emm/frp_emails/[^/]+", Kind::Empty},
    {"android_auto_enroll", "POST", "/android/emm/auto_enroll_devices/[0-9]+", Kind::Empty},
    {"android_enterprise", "GET", "/android/emm/enterprise", Kind::EmptyList},
    {"android_service_account", "GET", "/android/emm/serviceAccount", Kind::EmptyList},
    {"chrome_sync_interval", "PUT", "/chrome/sync-interval", Kind::Empty},
    {"chrome_pending_org_units", "PATCH", "/chrome/manage_ous/pending", Kind::Empty},
    {"chromebooks_move", "PUT", "/chrome/move", Kind::Empty},
    {"chromebook_moves", "GET", "/chrome/move", Kind::EmptyList},
    {"chrome_service_account", "GET", "/chrome/service_account", Kind::Empty},
    {"classroom_settings", "PUT", "/apple/classroom/settings", Kind::Empty},
    {"classroom_one_to_one", "POST", "/apple/classroom/create_one_to_one_mapping/", Kind::Empty},
    {"classroom_cart_class", "POST", "/apple/classroom/create_cart_class_mapping/", Kind::Empty},
    {"classroom_profile", "POST", "/apple/classroom/assign_profile", Kind::Empty},
    {"activation_lock_support", "GET", "/apple/support_activation_lock/[^/]+", Kind::Empty},
    {"default_update_group", "GET", "/api/default_group_for_software_update_filesets_automation", Kind::Empty},
    {"default_update_group_put", "PUT", "/api/default_group_for_software_update_filesets_automation", Kind::Empty},
    {"update_automation_groups", "GET", "/api/fileset-groups-for-software-update-automation", Kind::EmptyList},
    {"update_automation_retarget", "PUT", "/api/fileset-groups-for-software-update-automation", Kind::Empty},
};

// Returns a pointer into the constant table, which stays valid for the whole run and needs no
// lock. Null when no row fits, which includes a known path asked with another method.
const Endpoint *findEndpoint(const QByteArray &method, const QByteArray &path)
{
    for (const Endpoint &endpoint : kEndpoints) {
        if (method != endpoint.method)
            continue;
        // Anchoring makes the pattern cover the whole path: PATCH "/devices/v1/devices/12" is
        // "device_update", while "/devices/v1/devices/12/x" finds nothing.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(QString::fromLatin1(endpoint.pattern)));
        if (pattern.match(QString::fromLatin1(path)).hasMatch())
            return &endpoint;
    }
    return nullptr;
}

// The body goes out as it is given, without a check that it is JSON; the texts set in the data
// rely on that.
ScriptedResponse jsonAnswer(int status, const QByteArray &body)
{
    return ScriptedResponse::json(status, body);
}

} // namespace

ManagementServerStandin::ManagementServerStandin(const StandinHttpsServer::Options &options)
    : m_server(std::make_unique<StandinHttpsServer>(options))
{
    // Installed in the constructor's body, when the mutex and the data that answer() uses have
    // been constructed. The handler holds this, so the object must stay at its address while the
    // server exists.
    m_server->setFallbackHandler([this](const RecordedRequest &request) { return answer(request); });
}

ManagementServerStandin::~ManagementServerStandin()
{
    // m_server is declared first and would by default be destroyed last, after the mutex and data
    // its handler uses. Resetting it here ends the server while they still exist.
    m_server.reset();
}

// A request being answered holds the lock, so it finishes under the old scenario and the next one
// sees the new.
void ManagementServerStandin::setScenario(Scenario scenario)
{
    QMutexLocker lock(&m_mutex);
    m_scenario = scenario;
}

// Replaces all the data, including the client certificate that an enrolment or renewal stored.
// With data(), a change and then setData(), a certificate issued in between is overwritten by the
// older copy, though issuedCertificates() still lists it.
void ManagementServerStandin::setData(const Data &data)
{
    QMutexLocker lock(&m_mutex);
    m_data = data;
}

// Returns a copy made under the lock, so later requests don't alter what the caller holds.
ManagementServerStandin::Data ManagementServerStandin::data() const
{
    QMutexLocker lock(&m_mutex);
    return m_data;
}

// A later answer for the same name replaces the earlier one. The name isn't checked against the
// table, so a misspelt one is stored without effect. The endpoint's usual work is skipped as well:
// with an answer set for "enrollment_request", no certificate is signed there.
void ManagementServerStandin::setAnswer(const QByteArray &endpoint, const ScriptedResponse &response)
{
    QMutexLocker lock(&m_mutex);
    m_answers.insert(endpoint, response);
}

void ManagementServerStandin::clearAnswers()
{
    QMutexLocker lock(&m_mutex);
    m_answers.clear();
}

// The issuer's pki is a plain pointer that isn't owned here, so it must outlive its use by the
// server; null turns signing off. The CA certificate served on "ca_for_clients" comes from the
// data and has to be set separately to match.
void ManagementServerStandin::setIssuer(const Issuer &issuer)
{
    QMutexLocker lock(&m_mutex);
    m_issuer = issuer;
}

// Counts for certificates signed from now on, a pending one included. A later setIssuer() replaces
// these options too.
void ManagementServerStandin::setIssueOptions(const TestPki::IssueOptions &options)
{
    QMutexLocker lock(&m_mutex);
    m_issuer.options = options;
}

// Has an effect only with an issuer. A request already left pending is kept when the mode changes
// and can still be signed with issuePending().
void ManagementServerStandin::setEnrolment(Enrolment enrolment)
{
    QMutexLocker lock(&m_mutex);
    m_enrolment = enrolment;
}

// Ends the wait of a pending enrolment: afterwards "client_certificate" answers with the new PEM
// instead of 404.
bool ManagementServerStandin::issuePending()
{
    QMutexLocker lock(&m_mutex);
    if (m_pendingRequest.isEmpty() || !m_issuer.pki)
        return false;
    const QByteArray pem = m_issuer.pki->signRequest(m_issuer.caName, m_pendingRequest, m_issuer.options);
    // The request is kept when signing fails, so the call can be repeated, for example after
    // setIssueOptions().
    if (pem.isEmpty())
        return false;
    // Each request is signed once; a second call without a new enrolment returns false.
    m_pendingRequest.clear();
    recordIssued(pem);
    return true;
}

QList<QByteArray> ManagementServerStandin::issuedCertificates() const
{
    QMutexLocker lock(&m_mutex);
    return m_issued;
}

// Needs m_mutex held. It writes the members directly because the mutex isn't recursive, and
// calling setData() from here would deadlock. The newest certificate becomes the one served, while
// the list keeps the earlier ones too.
QByteArray ManagementServerStandin::recordIssued(const QByteArray &pem)
{
    m_issued.append(pem);
    m_data.clientCertificatePem = pem;
    return pem;
}

ScriptedResponse ManagementServerStandin::enrol(const RecordedRequest &request)
{
    // Without an issuer an enrolment succeeds but yields no certificate, whatever the enrolment
    // mode.
    if (!m_issuer.pki)
        return jsonAnswer(200, "{}");
    // A body that isn't a JSON object, or has no "csr" string, gives an empty request here rather
    // than an error.
    const QByteArray csr =
        QJsonDocument::fromJson(request.body).object().value(QStringLiteral("csr")).toString().toLatin1();
    switch (m_enrolment) {
    case Enrolment::Refuse:
        return jsonAnswer(400, "{\"detail\": \"enrolment refused\"}");
    case Enrolment::Pending:
        // There is room for one pending request, so a later enrolment replaces an earlier one that
        // wasn't signed.
        m_pendingRequest = csr;
        // Drops a certificate from an earlier enrolment, which the client would otherwise fetch as
        // if it were the answer to this request.
        m_data.clientCertificatePem.clear();
        return jsonAnswer(200, "{}");
    case Enrolment::IssueAtOnce:
        break;
    }
    const QByteArray pem = m_issuer.pki->signRequest(m_issuer.caName, csr, m_issuer.options);
    // A failed signing is answered as the client's error and records nothing, so the certificate
    // served before stays in place.
    if (pem.isEmpty())
        return jsonAnswer(400, "{\"detail\": \"the signing request cannot be signed\"}");
    recordIssued(pem);
    const QJsonObject answer{{QStringLiteral("certificate"), QString::fromLatin1(pem)}};
    return jsonAnswer(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

// Needs m_mutex held, an issuer with a pki and a client certificate in the request; answer()
// checks the last two before it calls.
ScriptedResponse ManagementServerStandin::renew(const RecordedRequest &request)
{
    QByteArray publicKey =
        QJsonDocument::fromJson(request.body).object().value(QStringLiteral("public_key")).toString().toLatin1();
    // A request without a "public_key" renews the key of the presented certificate.
    if (publicKey.isEmpty())
        publicKey = request.clientCertificate.publicKey().toPem();
    // The new certificate keeps the first common name of the presented one, or gets an empty name
    // if it has none.
    const QStringList names = request.clientCertificate.subjectInfo(QSslCertificate::CommonName);
    const QByteArray pem = m_issuer.pki->issueForPublicKey(
        m_issuer.caName, publicKey, names.isEmpty() ? QString() : names.first(), m_issuer.options);
    if (pem.isEmpty())
        return jsonAnswer(500, "{\"detail\": \"cannot issue\"}");
    // The body is the bare PEM, unlike an enrolment's, which wraps it in JSON. Recording it also
    // makes "client_certificate" serve the renewed certificate.
    return ScriptedResponse::text(200, recordIssued(pem));
}

// Uses the same lookup as the server, so a test can name a recorded request just as setAnswer()
// does.
QByteArray ManagementServerStandin::endpointOf(const QByteArray &method, const QByteArray &path)
{
    const Endpoint *endpoint = findEndpoint(method, path);
    return endpoint ? QByteArray(endpoint->name) : QByteArray();
}

// Takes the lock itself, so it must not be called with m_mutex held.
ScriptedResponse ManagementServerStandin::answer(const RecordedRequest &request)
{
    const Endpoint *endpoint = findEndpoint(request.method, request.path);
    // An unknown path gets 404 in every scenario, with method and path in the body to show what
    // the client asked for.
    if (!endpoint)
        return ScriptedResponse::text(404, "no endpoint " + request.method + ' ' + request.path);
    // Held until the reply is built, signing included, so setters called meanwhile wait. From here
    // on only members and the private helpers may be used, not the public methods that lock.
    QMutexLocker lock(&m_mutex);
    // Looked up before the scenario, so one endpoint can succeed while the others fail, or the
    // reverse.
    if (const auto it = m_answers.constFind(endpoint->name); it != m_answers.constEnd())
        return *it;
    switch (m_scenario) {
    case Scenario::Failing:
        return ScriptedResponse::text(500, "Internal Server Error");
    case Scenario::Refusing:
        // The 400 is for "clear_certificate" alone; "clear_certificates" has a Kind of its own and
        // gets 403.
        return jsonAnswer(endpoint->kind == Kind::ClearCertificate ? 400 : 403, "{\"detail\": \"refused\"}");
    case Scenario::Accepting:
        break;
    }

    const QByteArray forbidden = "{\"detail\": \"Authentication credentials were not provided.\"}";
    switch (endpoint->kind) {
    case Kind::Empty:
        return jsonAnswer(200, "{}");
    case Kind::EmptyList:
        return jsonAnswer(200, "[]");
    case Kind::Created:
        return jsonAnswer(201, "{\"id\": 1}");
    case Kind::ClientCertificate:
        // The identifier in the path isn't looked at: whichever one is asked for, the latest
        // certificate is served.
        if (m_data.clientCertificatePem.isEmpty())
            return jsonAnswer(404, "{\"detail\": \"Not found.\"}");
        return ScriptedResponse::text(200, m_data.clientCertificatePem);
    case Kind::CaForClients:
        return ScriptedResponse::text(200, m_data.caForClientsPem);
    case Kind::Renewal:
    case Kind::ClearCertificate:
        // Only the presence of a certificate is tested here, not its issuer or dates.
        if (request.clientCertificate.isNull())
            return jsonAnswer(403, forbidden);
        if (endpoint->kind == Kind::Renewal && m_issuer.pki)
            return renew(request);
        // Reached by a renewal without an issuer and by each accepted "clear_certificate". Nothing
        // is withdrawn: the stored certificate is still served afterwards.
        return jsonAnswer(200, "{}");
    case Kind::Enrolment:
        return enrol(request);
    case Kind::Crl:
        if (m_data.crlPem.isEmpty())
            return jsonAnswer(404, "{\"detail\": \"Not found.\"}");
        return ScriptedResponse::text(200, m_data.crlPem);
    case Kind::ClearCertificates: {
        // Any value of the header will do; it isn't compared with anything.
        if (!request.hasHeader("Authorization"))
            return jsonAnswer(403, forbidden);
        const QByteArray list = m_data.clearedListName;
        if (list != "SUCCESS" && list != "NOT_FOUND" && list != "ERROR")
            return jsonAnswer(200, list);
        // All three lists are present in the answer, two of them empty. With "SUCCESS" and a sent
        // body of ["a","b"], "SUCCESS" holds a and b while "NOT_FOUND" and "ERROR" are [].
        QJsonObject lists{{QStringLiteral("SUCCESS"), QJsonArray()},
                          {QStringLiteral("NOT_FOUND"), QJsonArray()},
                          {QStringLiteral("ERROR"), QJsonArray()}};
        // Replaces the empty list under that name. A body that isn't a JSON array leaves it empty.
        lists.insert(QString::fromLatin1(list), QJsonDocument::fromJson(request.body).array());
        return jsonAnswer(200, QJsonDocument(lists).toJson(QJsonDocument::Compact));
    }
    case Kind::InviteUrl: {
        const QJsonObject invite{{QStringLiteral("url"), QString::fromUtf8(m_data.inviteUrl)},
                                 {QStringLiteral("organization"), QString::fromUtf8(m_data.inviteOrganization)}};
        return jsonAnswer(200, QJsonDocument(invite).toJson(QJsonDocument::Compact));
    }
    case Kind::LicenseStatus:
        // The default data gives {"status": 109}.
        return jsonAnswer(200, "{\"status\": " + QByteArray::number(m_data.licenseStatus) + "}");
    case Kind::LicenseReport:
        return jsonAnswer(200, m_data.licenseReport);
    case Kind::MacProfile:
        return ScriptedResponse::text(200, m_data.macProfile);
    case Kind::ServerVersion:
        return ScriptedResponse::text(200, m_data.serverVersion);
    case Kind::Components:
        return jsonAnswer(200, m_data.components);
    case Kind::FieldTypes:
        return jsonAnswer(200, m_data.fieldTypes);
    case Kind::ReportMetadata:
        return jsonAnswer(200, m_data.reportMetadata);
    }
    // Each Kind has a case that returns, so this answers only for a Kind added without one.
    return ScriptedResponse::text(500, "unhandled endpoint");
}

} // namespace vttest
