// The endpoints of the REST client family against the stand-in management
// server over real TLS: verb, path, query, headers, body and presented client
// certificate of every call, the typed results and the failures, the
// inventory client's metadata chain and the report-definition cache.
#include "model/VTIClassRegistry.h"
#include "model/VTIFieldTypeRegistry.h"
#include "network/AuthRestClient.h"
#include "network/InventoryClient.h"
#include "network/KelvraRestClient.h"
#include "network/NulCharacters.h"
#include "network/ReportDefinition.h"
#include "network/VPPRestClient.h"
#include "network/tests/EndpointFixture.h"
#include "testing/LogCapture.h"
#include "testing/ManagementServerStandin.h"
#include "testing/TestSupport.h"

#include "model/VTIClient.h"
#include "model/VTIFileset.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

// Calls the REST clients against a local TLS server and compares what that server recorded with
// tables of expected requests, then looks at the replies and at the state the calls leave behind.
// A table row holds its call as a lambda, and checkRequests takes the whole table. The clients
// come from instance() and the registries and report cache are reached through static functions,
// so their state can outlive a test. The recorded requests pile up until clearRequests, which is
// why it precedes the places that count them. Asynchronous calls are followed by
// processEventsUntil, which waits for a visible effect before the checks go on.
TEST(NulCharacters, RemovedFromStringsAndKeysWithTheHashesTheyInvalidate)
{
    const QString nul = QString(QChar(u'\0'));
    // Here the NUL sits in a key, not in a value. Cleaning turns the key into plain "x", and that
    // counts as a change of this map, so its own unique_hash "n" has to go as well.
    const QVariantMap nested{{QStringLiteral("x") + nul, QStringLiteral("y")},
                             {QStringLiteral("unique_hash"), QStringLiteral("n")}};
    // Holds no NUL, so it must come back whole, hash "u" included. It lies in a list beside a
    // string that does change, which shows that a changed neighbour does not cost a map its hash.
    const QVariantMap untouchedNested{{QStringLiteral("z"), 1}, {QStringLiteral("unique_hash"), QStringLiteral("u")}};
    const QVariantMap record{
        {QStringLiteral("name"), QStringLiteral("a") + nul + QStringLiteral("b")},
        {QStringLiteral("list"), QVariantList{QStringLiteral("c") + nul, 5, untouchedNested}},
        {QStringLiteral("nested"), nested},
        {QStringLiteral("unique_hash"), QStringLiteral("top")},
    };
    // Traced: the name loses its inner NUL and becomes "ab", the list string becomes "c", and the
    // number 5 stays a number. The hashes "top" and "n" disappear because a direct entry of their
    // maps changed, while "u" stays.
    const QVariantMap expected{
        {QStringLiteral("name"), QStringLiteral("ab")},
        {QStringLiteral("list"), QVariantList{QStringLiteral("c"), 5, untouchedNested}},
        {QStringLiteral("nested"), QVariantMap{{QStringLiteral("x"), QStringLiteral("y")}}},
    };
    EXPECT_EQ(VT::removeNulCharacters(record), QVariant(expected));

    // A change only deeper down leaves the outer hash alone.
    const QVariantMap outer{{QStringLiteral("nested"), nested}, {QStringLiteral("unique_hash"), QStringLiteral("o")}};
    EXPECT_EQ(VT::removeNulCharacters(outer).toMap().value(QStringLiteral("unique_hash")), QStringLiteral("o"));
    // A bare value that is neither text nor a container passes through with its type and value
    // kept.
    EXPECT_EQ(VT::removeNulCharacters(QVariant(7)), QVariant(7));
}

TEST_F(EndpointTest, AuthorisationEndpointsSendWhatTheServiceExpects)
{
    AuthRestClient *auth = configured(AuthRestClient::instance());
    vttest::ManagementServerStandin::Data data;
    data.clientCertificatePem = m_pki->certificate(QStringLiteral("client")).toPem();
    m_standin->setData(data);
    const QSslKey renewalKey = m_pki->key(QStringLiteral("server"));
    const QString nul = QString(QChar(u'\0'));
    // The record is dirty on purpose: a NUL in the serial and a hash. Enrolment and signing
    // request must both send cleanRecord, which shows that they clean the record before it is put
    // into the body.
    const QVariantMap record{{QStringLiteral("serial"), QStringLiteral("S1") + nul},
                             {QStringLiteral("unique_hash"), QStringLiteral("h")}};
    const QByteArray cleanRecord = "{\"serial\": \"S1\"}";
    // The columns are label, call, verb, target, content type and body, with "-" where no content
    // type is expected. The final true marks the calls made with clientIdentity(). Building the
    // table sends nothing; the lambdas refer to the locals above, which must therefore live until
    // checkRequests has run. The identifier "a/b?c#d&e f" has to arrive as a%2Fb%3Fc%23d%26e%20f:
    // unencoded, its slash would add a path segment and its question mark would start a query.
    const std::vector<Expected> cases = {
        {"enrolment", [&] { return auth->enrollmentRequest(record); }, "POST", "/auth/client/enrollment_request", kJson,
         cleanRecord},
        {"signing request", [&] { return auth->certificateSigningRequest(QStringLiteral("fp1"), record); }, "POST",
         "/auth/client/certificate_signing_request/fp1", kJson, cleanRecord},
        {"identifier is encoded", [&] { return auth->getClientCertificate(QStringLiteral("a/b?c#d&e f")); }, "GET",
         "/auth/client/certificate/a%2Fb%3Fc%23d%26e%20f", "-", ""},
        {"CA for clients", [&] { return auth->caForClients(); }, "GET", "/auth/ca_for_clients", "-", ""},
        {"pending", [&] { return auth->pendingCertificate(); }, "GET", "/auth/server/pending_certificate", "-", ""},
        {"renewal", [&] { return auth->certificateRenewal(clientIdentity(), renewalKey); }, "POST",
         "/auth/client/certificate_renewal", kJson,
         QJsonDocument::fromVariant(QVariantMap{{"public_key", QString::fromLatin1(renewalKey.toPem())}}).toJson(),
         true},
        {"renewal without key", [&] { return auth->certificateRenewal(clientIdentity(), QSslKey()); }, "POST",
         "/auth/client/certificate_renewal", kJson, "", true},
        {"clear certificate", [&] { return auth->clearCertificate(clientIdentity()); }, "POST",
         "/auth/client/clear_certificate", "-", "", true},
        {"clear certificates", [&] { return auth->clearCertificates({QStringLiteral("fp1")}); }, "POST",
         "/auth/client/clear_certificates?identifier=device_id", kJson, "[\"fp1\"]"},
        {"clear no certificates", [&] { return auth->clearCertificates({}); }, "POST",
         "/auth/client/clear_certificates?identifier=device_id", kJson, "[]"},
        {"accept",
         [&] {
             return auth->acceptCertificateSigningRequest({"a", "b"});
         },
         "POST", "/auth/client/accept_certificate_signing_request", kJson, "[\"a\",\"b\"]"},
        {"login", [&] { return auth->login(QStringLiteral("admin"), QStringLiteral("pw"), true); }, "POST",
         "/auth/login", kJson, "{\"username\":\"admin\",\"password\":\"pw\",\"force_logout\":true}"},
        {"force logout", [&] { return auth->forceLogout(); }, "POST", "/auth/force_logout", kJson,
         "{\"all_sessions\":true}"},
        {"check session", [&] { return auth->checkSession(QStringLiteral("h")); }, "POST", "/auth/check_session", kJson,
         "{\"session_key_hash\":\"h\"}"},
        {"logout", [&] { return auth->logout(); }, "POST", "/auth/logout", kJson, ""},
    };
    checkRequests(cases);
    // The header is the bare Base64 form of the shared secret, with no scheme name such as Basic
    // in front of it.
    for (const vttest::RecordedRequest &request : m_standin->http().requests())
        EXPECT_EQ(request.header("Authorization"), QByteArray("shared").toBase64());

    // The certificate request is a PKCS#10 request for the key, CN = name.
    m_standin->http().clearRequests();
    EXPECT_TRUE(auth->generateCertificate(QStringLiteral("device-7"), m_pki->key(QStringLiteral("client")))
                    .errorString.isEmpty());
    // Exactly one request may be on record, so the list was cleared just before the call. The
    // ASSERT guards the indexing that follows.
    const QList<vttest::RecordedRequest> generated = m_standin->http().requests();
    ASSERT_EQ(generated.size(), 1);
    EXPECT_EQ(generated[0].path, QByteArray("/auth/generate_certificate"));
    const QByteArray csr = QJsonDocument::fromJson(generated[0].body).object().value("csr").toString().toLatin1();
    // Without an -in argument openssl reads the request from standard input. The RFC2253 name
    // option fixes the spelling of the subject, since the default spacing around the equals sign
    // differs between openssl releases.
    const QByteArray subject =
        vttest::outputOrFail(QStringLiteral("openssl"), {"req", "-noout", "-subject", "-nameopt", "RFC2253"}, csr);
    EXPECT_EQ(subject.trimmed(), QByteArray("subject=CN=device-7"));
    // Without a usable key nothing is sent.
    m_standin->http().clearRequests();
    // The null key is reported through errorString like a network failure, so a caller needs only
    // one check for both.
    EXPECT_FALSE(auth->generateCertificate(QStringLiteral("x"), QSslKey()).errorString.isEmpty());
    EXPECT_TRUE(m_standin->http().requests().isEmpty());
}

TEST_F(EndpointTest, AuthorisationRepliesReachTheCallerAsTheyCame)
{
    AuthRestClient *auth = configured(AuthRestClient::instance());
    vttest::ManagementServerStandin::Data data;
    data.clientCertificatePem = m_pki->certificate(QStringLiteral("client")).toPem();
    data.caForClientsPem = m_pki->certificate(QStringLiteral("ca")).toPem();
    data.clearedListName = "NOT_FOUND";
    m_standin->setData(data);

    const NetworkReply certificate = auth->getClientCertificate(QStringLiteral("fp1"));
    EXPECT_EQ(certificate.statusCode, 200);
    // The PEM must arrive byte for byte in body; json is of use only for replies such as the one
    // to clearCertificates below.
    EXPECT_EQ(certificate.body, data.clientCertificatePem);
    EXPECT_EQ(auth->caForClients().body, data.caForClientsPem);
    const NetworkReply cleared = auth->clearCertificates({QStringLiteral("fp1")});
    EXPECT_EQ(cleared.json.toMap().value(QStringLiteral("NOT_FOUND")).toStringList(), QStringList{"fp1"});
    // toList() of a missing key is an empty list, so this holds whether the server sends an empty
    // SUCCESS list or leaves the key out.
    EXPECT_TRUE(cleared.json.toMap().value(QStringLiteral("SUCCESS")).toList().isEmpty());

    // Failures are the caller's to read: status and error text, no retries.
    const struct
    {
        // A row pairs a scenario with the status of each of the three calls. They need columns of
        // their own because a refusal is not uniform: clearing by client certificate gets 400
        // where the other two get 403.
        vttest::ManagementServerStandin::Scenario scenario;
        int renewal;
        int clear;
        int clearByToken;
    } scenarios[] = {
        {vttest::ManagementServerStandin::Scenario::Refusing, 403, 400, 403},
        {vttest::ManagementServerStandin::Scenario::Failing, 500, 500, 500},
    };
    for (const auto &s : scenarios) {
        m_standin->setScenario(s.scenario);
        // Cleared in each round so that the count at the end of the loop covers this scenario
        // alone.
        m_standin->http().clearRequests();
        const NetworkReply renewal = auth->certificateRenewal(clientIdentity(), QSslKey());
        const NetworkReply clear = auth->clearCertificate(clientIdentity());
        const NetworkReply byToken = auth->clearCertificates({QStringLiteral("fp1")});
        EXPECT_EQ(renewal.statusCode, s.renewal);
        EXPECT_EQ(clear.statusCode, s.clear);
        EXPECT_EQ(byToken.statusCode, s.clearByToken);
        for (const NetworkReply *reply : {&renewal, &clear, &byToken})
            EXPECT_FALSE(reply->errorString.isEmpty());
        // Three calls must leave three requests; a single retry after a 403 or 500 would make it
        // four.
        EXPECT_EQ(m_standin->http().requests().size(), 3);
    }
    // Without its client certificate the stand-in refuses a renewal.
    m_standin->setScenario(vttest::ManagementServerStandin::Scenario::Accepting);
    // The scenario is back to Accepting, so the 403 can only come from the empty identity. This
    // separates a missing certificate from the general refusal tested above.
    EXPECT_EQ(auth->certificateRenewal(CertAndPKey(), QSslKey()).statusCode, 403);
}

TEST_F(EndpointTest, BodiesWithSecretsNeverReachTheLog)
{
    // Captures from the Trace level, so that the most detailed messages are searched too, and
    // starts before the client is configured so that messages about the configuration are
    // included.
    const vttest::LogCapture trace(VT::Log::Trace, "CLIENT");
    // Uses a long, distinctive secret in place of the fixture's default. A short ordinary word
    // could turn up in the log by chance and fail the search below.
    AuthRestClient *auth = configured(AuthRestClient::instance(), QStringLiteral("SharedSecretValue"));
    const QString secret = QStringLiteral("EnrolmentTokenValue");
    EXPECT_TRUE(auth->enrollmentRequest({{QStringLiteral("token"), secret}}).errorString.isEmpty());
    EXPECT_TRUE(auth->certificateSigningRequest(QStringLiteral("fp"), {{QStringLiteral("token"), secret}})
                    .errorString.isEmpty());
    EXPECT_TRUE(auth->login(QStringLiteral("admin"), secret, false).errorString.isEmpty());
    // The secret stands in for the session key hash here, which puts the body of this endpoint
    // under the same search as the token and the password.
    EXPECT_TRUE(auth->checkSession(secret).errorString.isEmpty());
    const QString log = trace.text();
    // Proves that the capture works and that requests are logged at all. With an empty log the
    // checks below would pass without showing anything.
    EXPECT_TRUE(log.contains(QStringLiteral("/auth/login"))) << qPrintable(log);
    // The Base64 form is searched for separately because the Authorization header carries the
    // secret in that form, and a logged header would not contain the plain text.
    for (const QString &hidden :
         {secret, QStringLiteral("SharedSecretValue"), QString::fromLatin1(QByteArray("SharedSecretValue").toBase64())})
        EXPECT_FALSE(log.contains(hidden)) << qPrintable(hidden);
}

TEST_F(EndpointTest, ClientEndpointsOfTheManagementServer)
{
    VPPRestClient *vpp = configured(VPPRestClient::instance());
    InventoryClient *inventory = configured(InventoryClient::instance());
    // The flag of an association travels as a path segment, 1 or 0, and its last argument as the
    // query value license_assignment. Installing and uninstalling share verb and path and differ
    // only in the body, a bare JSON true or false. An empty extra leaves its segment out
    // completely, while "e#1" becomes e%231, since a raw # would begin a fragment, which is not
    // sent to a server.
    const std::vector<Expected> cases = {
        {"create association", [&] { return vpp->createLicenseAssociation(42, QStringLiteral("F"), true, 2); }, "PUT",
         "/api/vppv2/license_association/F/42/1?license_assignment=2", kJson, ""},
        {"create association, flag off",
         [&] { return vpp->createLicenseAssociation(42, QStringLiteral("F"), false, 3); }, "PUT",
         "/api/vppv2/license_association/F/42/0?license_assignment=3", kJson, ""},
        {"delete association", [&] { return vpp->deleteLicenseAssociation(42, QStringLiteral("F")); }, "DELETE",
         "/api/vppv2/license_association/F/42/", "-", ""},
        {"install association", [&] { return vpp->installLicenseAssociation(42, QStringLiteral("F")); }, "PATCH",
         "/api/vppv2/license_association/F/42/", kJson, "true"},
        {"uninstall association", [&] { return vpp->uninstallLicenseAssociation(42, QStringLiteral("F")); }, "PATCH",
         "/api/vppv2/license_association/F/42/", kJson, "false"},
        {"fingerprint is encoded", [&] { return vpp->inviteUrl(QStringLiteral("F/x?y"), 42); }, "GET",
         "/api/vppv2/invite_url/F%2Fx%3Fy/42", "-", ""},
        {"profile", [&] { return inventory->getMacProfile(QStringLiteral("P"), QStringLiteral("F"), QString()); },
         "GET", "/inv/api/v1/mac_profile/P/F", "-", ""},
        {"profile with extra",
         [&] { return inventory->getMacProfile(QStringLiteral("P"), QStringLiteral("F"), QStringLiteral("e#1")); },
         "GET", "/inv/api/v1/mac_profile/P/F/e%231", "-", ""},
    };
    checkRequests(cases);

    const NetworkReply invite = vpp->inviteUrl(QStringLiteral("F"), 42);
    EXPECT_EQ(invite.json.toMap().value(QStringLiteral("url")).toString(),
              QStringLiteral("https://invite.example/join"));
    EXPECT_EQ(invite.json.toMap().value(QStringLiteral("organization")).toString(), QStringLiteral("Example School"));
    EXPECT_EQ(inventory->getMacProfile(QStringLiteral("P"), QStringLiteral("F"), QString()).body,
              m_standin->data().macProfile);

    // The server's version: parsed when the server answers, the program's own
    // otherwise, and without a request for an empty id.
    m_standin->http().clearRequests();
    // The request list was cleared just above, so the counts that follow start with this call.
    const VT::VersionInfo version = inventory->fetchServerVersion(QStringLiteral("7"));
    EXPECT_EQ(version.toString(3), QStringLiteral("2.7.1"));
    EXPECT_EQ(version.revision, QStringLiteral("4be5a1c"));
    EXPECT_EQ(m_standin->http().requests().last().path, QByteArray("/inv/api/v1/client/vtVersion/7"));
    // An empty id gives the same default-built version as a failure, and the next line shows that
    // the count is still one, so the client answered without going to the server.
    EXPECT_EQ(inventory->fetchServerVersion(QString()), VT::VersionInfo());
    EXPECT_EQ(m_standin->http().requests().size(), 1);
    m_standin->setScenario(vttest::ManagementServerStandin::Scenario::Failing);
    // The fallback looks like an ordinary result. A caller cannot tell a failed query from a
    // server that runs the same version as the program.
    EXPECT_EQ(inventory->fetchServerVersion(QStringLiteral("7")), VT::VersionInfo());
    // In the same scenario a call that returns a NetworkReply does show the failure, as status
    // 500.
    EXPECT_EQ(vpp->createLicenseAssociation(42, QStringLiteral("F"), true, 2).statusCode, 500);
}

TEST_F(EndpointTest, ClientRecordUploadGoesToItsDeviceAndNeverToTheBarePath)
{
    InventoryClient *inventory = configured(InventoryClient::instance());
    const QString nul = QString(QChar(u'\0'));
    // The record combines an id that needs encoding, a name with a NUL and a hash, so one upload
    // exercises the path and the cleaning of the body together.
    VTIClient record;
    record.setValue(QStringLiteral("device_id"), QStringLiteral("dev/1"));
    record.setValue(QStringLiteral("name"), QStringLiteral("Lab") + nul);
    record.setValue(QStringLiteral("unique_hash"), QStringLiteral("h"));

    QObject receiver;
    QList<NetworkReply> replies;
    // Appending instead of overwriting lets the test count the calls of the handler. It refers to
    // replies, which must stay alive until both answers have been delivered.
    const auto handler = [&](const NetworkReply &reply) { replies.append(reply); };
    inventory->patchClientRecord(record, &receiver, handler);
    // The upload returns before its answer exists; the handler runs only while events are
    // processed. ASSERT is needed because the next line reads the first reply.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return replies.size() == 1; }));
    EXPECT_TRUE(replies[0].errorString.isEmpty()) << qPrintable(replies[0].errorMessage());
    const vttest::RecordedRequest got = m_standin->http().requests().last();
    EXPECT_EQ(got.method, QByteArray("PATCH"));
    // The id "dev/1" is encoded as one segment, dev%2F1, for the path, while the body below keeps
    // it as it is. A raw slash would address a different resource.
    EXPECT_EQ(got.target, QByteArray("/inv/api/v1/client/dev%2F1"));
    EXPECT_EQ(got.header("Content-Type"), kJson);
    // Comparing the whole map also proves that unique_hash is gone: the name lost its NUL, so the
    // hash no longer fits.
    EXPECT_EQ(jsonValue(got.body), QVariant(QVariantMap{{QStringLiteral("device_id"), QStringLiteral("dev/1")},
                                                        {QStringLiteral("name"), QStringLiteral("Lab")}}));
    // This upload goes out without a client certificate, unlike the renewal and clearing calls of
    // the authorisation client.
    EXPECT_TRUE(got.clientCertificate.isNull());

    // Without a device id the record is refused, logged, and the handler
    // still hears of it.
    m_standin->http().clearRequests();
    const vttest::LogCapture log(VT::Log::Warn, "CLIENT");
    // With an empty id the path would end at the client collection itself, so a PATCH meant for
    // one device would address the collection.
    record.setValue(QStringLiteral("device_id"), QString());
    inventory->patchClientRecord(record, &receiver, handler);
    // The count must still be one directly after the call. A caller can rely on its handler not
    // being run from inside patchClientRecord.
    EXPECT_EQ(replies.size(), 1) << "the refusal arrives later, in the receiver's thread";
    ASSERT_TRUE(vttest::processEventsUntil([&] { return replies.size() == 2; }));
    EXPECT_FALSE(replies[1].errorString.isEmpty());
    // Status 0 together with an error text marks a failure for which no HTTP exchange took place,
    // as the empty request list confirms.
    EXPECT_EQ(replies[1].statusCode, 0);
    EXPECT_TRUE(m_standin->http().requests().isEmpty());
    EXPECT_EQ(log.messages(QStringLiteral("WARN")).size(), 1) << qPrintable(log.text());
}

TEST_F(EndpointTest, DeviceAndPayloadOperations)
{
    KelvraRestClient *kelvra = configured(KelvraRestClient::instance());
    InventoryClient *inventory = configured(InventoryClient::instance());
    // Filesets with nothing but an id keep the expected body short: both together serialise to
    // [{"id":1},{"id":2}].
    VTIFileset first;
    first.setValue(QStringLiteral("id"), 1);
    VTIFileset second;
    second.setValue(QStringLiteral("id"), 2);
    const std::vector<VTIFileset> filesets{first, second};
    const QVariantMap group{{QStringLiteral("name"), QStringLiteral("g")}};
    // Watch how an id of 0 is sent, because it differs by endpoint: moving devices to the root
    // sends a null parent, moving payloads to the root sends the number 0. The device id
    // 18446744073709551615 is the largest unsigned 64-bit value; it would not survive a detour
    // through a signed integer or a double. Empty lists are still posted, as [] or as an empty
    // items list.
    const std::vector<Expected> cases = {
        {"smart group", [&] { return kelvra->createSmartGroup(group); }, "POST",
         "/devices/v1/smart-groups?from_native=1", kJson, "{\"name\":\"g\"}"},
        {"smart group update", [&] { return kelvra->updateSmartGroup(9, group); }, "PATCH",
         "/devices/v1/smart-groups/9?from_native=1", kJson, "{\"name\":\"g\"}"},
        {"group", [&] { return kelvra->createGroup(group); }, "POST", "/devices/v1/groups", kJson, "{\"name\":\"g\"}"},
        {"device update", [&] { return kelvra->updateDevice(18446744073709551615ull, group); }, "PATCH",
         "/devices/v1/devices/18446744073709551615", kJson, "{\"name\":\"g\"}"},
        {"payload", [&] { return kelvra->createPayload(group); }, "POST", "/payloads/v1/payloads", kJson,
         "{\"name\":\"g\"}"},
        {"payload update", [&] { return kelvra->updatePayload(4, group); }, "PATCH", "/payloads/v1/payloads/4", kJson,
         "{\"name\":\"g\"}"},
        {"move devices to the root",
         [&] {
             // Parent 0 means the root here and must become null in the body, while a real parent
             // such as 8 in the next case stays a number.
             return kelvra->moveDevices({1, 2}, 0);
         },
         "POST", "/devices/v1/devices/bulk-move", kJson, "{\"items\":[1,2],\"parent_id\":null}"},
        {"move devices", [&] { return kelvra->moveDevices({1}, 8); }, "POST", "/devices/v1/devices/bulk-move", kJson,
         "{\"items\":[1],\"parent_id\":8}"},
        {"move payloads to the root", [&] { return kelvra->movePayloads({3}, 0); }, "POST",
         "/payloads/v1/payloads/bulk-move", kJson, "{\"items\":[3],\"parent_id\":0}"},
        {"restart", [&] { return kelvra->restartWindowsDevices({5}); }, "POST", "/devices/v1/devices/windows-restart",
         kJson, "{\"ids\":[5]}"},
        {"imaging names",
         [&] {
             return kelvra->checkDeviceNamesForImaging({"a", "b"});
         },
         "POST", "/devices/v1/devices/device-names-valid-for-imaging", kJson, "{\"device_names\":[\"a\",\"b\"]}"},
        {"verify",
         [&] {
             // The 0 in the middle becomes null but keeps its place, so the list sent is as long
             // as the list passed in.
             return kelvra->verifyDevices({5, 0, 7});
         },
         "POST", "/devices/v1/devices/verify", kJson, "{\"ids\":[5,null,7]}"},
        {"delete none", [&] { return kelvra->deletePayloads({}); }, "POST", "/payloads/v1/payloads/bulk-delete", kJson,
         "{\"items\":[]}"},
        {"added", [&] { return kelvra->notifyDevicesAdded(); }, "POST", "/devices/internal/devices/added", kJson, "{}"},
        {"update or create, locked",
         [&] { return kelvra->updateOrCreateClients(filesets, QStringLiteral("Mac"), QStringLiteral("x"), true); },
         "POST", "/client/update_or_create/?model_name=Mac&ios_type=x&already_locked=1", kJson,
         "[{\"id\":1},{\"id\":2}]"},
        {"update or create, values encoded",
         [&] {
             // Both texts contain query syntax. Left raw, "a&b=c" would cut model_name down to "a"
             // and add a parameter b, and "#" would end the query. The empty list still gives a
             // body, [].
             return kelvra->updateOrCreateClients(std::vector<VTIFileset>{}, QStringLiteral("a&b=c"),
                                                  QStringLiteral("#"), false);
         },
         "POST", "/client/update_or_create/?model_name=a%26b%3Dc&ios_type=%23&already_locked=0", kJson, "[]"},
        {"fileset upload", [&] { return inventory->uploadFilesets(filesets); }, "POST", "/inv/api/v1/filesets", kJson,
         "[{\"id\":1},{\"id\":2}]"},
    };
    checkRequests(cases);
}

TEST_F(EndpointTest, MetadataChainFillsTheRegistriesAndTheReportCache)
{
    vttest::ManagementServerStandin::Data data;
    // DesktopClient declares only ram and names Client as its base, so its name field can be found
    // only through the base class.
    data.components = R"({"Client": {"display_name": "Client", "fields": [{"column": "name", "type": "string"}]},
                          "DesktopClient": {"base_component": "Client",
                                            "fields": [{"column": "ram", "type": "bytesize"}]}})";
    data.fieldTypes = R"({"string": {"is": "eq", "isnot": "ne", "default": "contains"}})";
    // The entries are picked for their edges: type 300 lies beyond one byte and is expected back
    // under 300 - 256 = 44, and type 1 comes twice, where the later entry must win.
    data.reportMetadata = R"([{"type": 0, "name": "Licenses", "description": "d0"},
                              {"type": 300, "name": "Wrapped", "description": "d44"},
                              {"type": 1, "name": "Old"}, {"type": 1, "name": "Queries", "description": "d1"}])";
    m_standin->setData(data);
    // Holds only while no earlier test in the same process has loaded report metadata, because the
    // cache is reached through static functions and is not reset here.
    EXPECT_TRUE(ReportDefinition::name(0).isEmpty()) << "nothing before the first load";

    InventoryClient *inventory = InventoryClient::instance();
    int finished = 0;
    // Connected before the client is configured, so that the end of a quick chain cannot be
    // missed. The connection is kept because it has to be undone at the end.
    const QMetaObject::Connection counting =
        QObject::connect(inventory, &InventoryClient::buildMetadataFinished, [&finished] { ++finished; });
    // Becoming reachable starts the chain.
    inventory->configure(QStringLiteral("127.0.0.1"), m_standin->port(), QStringLiteral("s"), true);
    ASSERT_TRUE(vttest::processEventsUntil([&] { return finished == 1; }));
    // No further reachability checks while the test goes on.
    inventory->configure(QStringLiteral("127.0.0.1"), m_standin->port(), QStringLiteral("s"), false);
    QStringList paths;
    for (const vttest::RecordedRequest &request : m_standin->http().requests())
        paths.append(QString::fromLatin1(request.path));
    // The exact list checks the order as well as the number: the online check comes first, then
    // classes, field types and report kinds, one request each.
    EXPECT_EQ(paths, QStringList({"/inv/api/v1/check_online/", "/inv/api/v1/component/", "/inv/api/v1/field_type/",
                                  "/inv/api/v1/notifications/report_metadata/"}));

    EXPECT_TRUE(VTIClassRegistry::contains(QStringLiteral("Client")));
    const VTIClassInfo desktop = VTIClassRegistry::classInfo(QStringLiteral("DesktopClient"));
    // The server sends type names and the registry holds numbers; "bytesize" is expected as 7.
    EXPECT_EQ(desktop.field(QStringLiteral("ram")).type, 7);
    // The inherited field is found through DesktopClient, but its owner remains the class that
    // declared it.
    EXPECT_EQ(desktop.field(QStringLiteral("name")).ownerTypeName, QStringLiteral("Client"));
    // An unknown column gives a field info with the marker type kNoField, which a caller has to
    // test for before using the result.
    EXPECT_EQ(desktop.field(QStringLiteral("absent")).type, VTIFieldInfo::kNoField);
    EXPECT_EQ(VTIFieldTypeRegistry::typeInfo(0).equalOperator, QStringLiteral("eq"));
    EXPECT_EQ(VTIFieldTypeRegistry::typeInfo(0).notEqualOperator, QStringLiteral("ne"));
    EXPECT_EQ(ReportDefinition::name(0), QStringLiteral("Licenses"));
    EXPECT_EQ(ReportDefinition::description(44), QStringLiteral("d44"));
    EXPECT_EQ(ReportDefinition::name(1), QStringLiteral("Queries"));
    EXPECT_TRUE(ReportDefinition::name(2).isEmpty());

    // A failing field-type step keeps the newly loaded classes and the old
    // field types and report kinds, logs once and announces nothing.
    data.components = R"({"Fileset": {"fields": []}})";
    m_standin->setData(data);
    // Overrides only the answer for field types. The classes still load from the data set above,
    // so the chain breaks at its second step.
    m_standin->setAnswer("field_type", vttest::ScriptedResponse::text(503, "down"));
    m_standin->http().clearRequests();
    const vttest::LogCapture log(VT::Log::Fatal, "CLIENT");
    inventory->buildMetadata();
    // The finished signal does not come after a failure, so the wait is for the FATAL line
    // instead.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return !log.messages(QStringLiteral("FATAL")).isEmpty(); }));
    EXPECT_TRUE(log.messages(QStringLiteral("FATAL"))
                    .first()
                    .startsWith(QStringLiteral("Error 503 while retrieving component information from server: ")))
        << qPrintable(log.text());
    EXPECT_TRUE(VTIClassRegistry::contains(QStringLiteral("Fileset")));
    // Loading classes replaces the earlier set instead of adding to it, so Client is gone. Each
    // step takes effect at once and is not rolled back when a later one fails.
    EXPECT_FALSE(VTIClassRegistry::contains(QStringLiteral("Client")));
    EXPECT_EQ(VTIFieldTypeRegistry::typeInfo(0).equalOperator, QStringLiteral("eq"));
    EXPECT_EQ(ReportDefinition::name(0), QStringLiteral("Licenses"));
    EXPECT_EQ(finished, 1);

    // A failing report step leaves the cache as it was.
    m_standin->clearAnswers();
    // The answers were cleared first, otherwise the 503 for field types would still stop the chain
    // before it reached the report step.
    m_standin->setAnswer("report_metadata", vttest::ScriptedResponse::text(500, "broken"));
    inventory->buildMetadata();
    // The same capture still holds the line of the first failure, so the wait looks for the text
    // of this one, with its own status, and not for just any FATAL line.
    ASSERT_TRUE(vttest::processEventsUntil([&] {
        return log.count(QStringLiteral("Error 500 while retrieving report definition from server: ")) == 1;
    })) << qPrintable(log.text());
    EXPECT_EQ(ReportDefinition::name(0), QStringLiteral("Licenses"));
    EXPECT_EQ(finished, 1);
    // The client outlives this test while the connected lambda refers to the local counter. Left
    // connected, a later chain would write to a variable that no longer exists.
    QObject::disconnect(counting);
}

TEST_F(EndpointTest, MetadataChainWaitsForTheServerToBeOnline)
{
    InventoryClient *inventory = configured(InventoryClient::instance());
    // A precondition rather than a result: if the client were already online, the chain would be
    // allowed to start and the check below would mean nothing.
    ASSERT_FALSE(inventory->isOnline());
    inventory->buildMetadata();
    // Gives work that was queued by buildMetadata a chance to run, so that a request which is
    // merely deferred is more likely to be noticed.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_standin->http().requests().isEmpty());
}
