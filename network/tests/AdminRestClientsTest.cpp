// The administrative REST clients against the stand-in management server
// over real TLS: their requests, the imaging registry and mappings, the
// upload bodies as the server receives them, the dashboard annotations and
// the administrator permission sets.
#include "network/AdminPermissions.h"
#include "network/DashBoardClient.h"
#include "network/DashboardAnnotationHandler.h"
#include "network/DjangoService.h"
#include "network/ImagingMapping.h"
#include "network/ImagingRestClient.h"
#include "network/KelvraRestClient.h"
#include "network/LDAPRestClient.h"
#include "network/NotificationsRestClient.h"
#include "network/UploadBodies.h"
#include "network/tests/EndpointFixture.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QHttpMultiPart>
#include <QSemaphore>
#include <QThreadPool>
#include <QUuid>

namespace {

using vttest::ScriptedResponse;

class AdminRestClientsTest : public EndpointTest
{
protected:
    void TearDown() override
    {
        // Tasks and clients of a test never outlive its server.
        QThreadPool::globalInstance()->waitForDone();
        gpb_server::DjangoServerDataList none;
        syncImagingClients(none, false);
        // Removed clients are only scheduled for deletion. No event loop runs at this point, so
        // the pending deletions are delivered by hand before the base class takes its turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EndpointTest::TearDown();
    }

    // A null uuid leaves the field unset, while an empty one sets it to the empty string. The
    // registry test needs both kinds of record.
    gpb_server::DjangoServerData standinRecord(const QString &uuid = QString()) const
    {
        gpb_server::DjangoServerData record;
        record.set_host("127.0.0.1");
        record.set_server_ssl_port(m_standin->port());
        record.set_shared_secret("imaging-secret");
        if (!uuid.isNull())
            record.set_uuid(uuid.toStdString());
        return record;
    }

    // The mapping and annotation requests are made on the server's root.
    template<typename Client>
    Client *onStandin(Client *client)
    {
        // The client is returned so that a table row can configure it and make its call in one
        // expression.
        client->configure(QStringLiteral("127.0.0.1"), m_standin->port(), QStringLiteral("shared"), false);
        return client;
    }
};

} // namespace

// Checks the state of unconfigured clients first, then runs a table of calls and compares verb,
// target, content type and body of what the server received. The order matters, since the second
// half configures the same objects.
TEST_F(AdminRestClientsTest, ClientsAddressTheirServices)
{
    LDAPRestClient ldap;
    NotificationsRestClient notifications;
    DashBoardClient dashboard;
    ImagingRestClient imaging(QStringLiteral("appliance-1"));
    // Unusable until configured, but the dashboard, which runs on this computer.
    const struct
    {
        const DjangoRestClient *client;
        const char *host;
        int port;
        // The prefix of each target: "inv/ldap/" and "configuration/" together are requested as
        // "/inv/ldap/configuration/".
        const char *basePath;
        const char *className;
    } defaults[] = {
        {&ldap, "", 0, "inv/ldap/", "DjangoRestClient"},
        {&notifications, "", 0, "inv/notifications/", "DjangoRestClient"},
        {&dashboard, "127.0.0.1", 20445, "dashboard/", "DashBoardClient"},
        {&imaging, "", 0, "imaging/", "ImagingRestClient"},
    };
    for (const auto &d : defaults) {
        SCOPED_TRACE(d.basePath);
        EXPECT_EQ(d.client->host(), QString::fromLatin1(d.host));
        EXPECT_EQ(d.client->port(), d.port);
        EXPECT_EQ(d.client->basePath(), QString::fromLatin1(d.basePath));
        EXPECT_TRUE(d.client->verifiesPeer());
        // The meta-object names the nearest class that declares Q_OBJECT. The LDAP and
        // notifications clients have no meta-object of their own and therefore answer with their
        // base class.
        EXPECT_STREQ(d.client->metaObject()->className(), d.className);
    }

    const QVariantMap map{{QStringLiteral("k"), QStringLiteral("v")}};
    // The rows depend on their order: only the first LDAP row calls onStandin, and the later ones
    // rely on the client being configured by then.
    const std::vector<Expected> cases = {
        {"ldap put", [&] { return onStandin(&ldap)->putConfiguration(map); }, "PUT", "/inv/ldap/configuration/", kJson,
         "{\"k\":\"v\"}"},
        {"ldap delete", [&] { return ldap.deleteConfiguration(); }, "DELETE", "/inv/ldap/configuration/", "-", ""},
        {"ldap compare", [&] { return ldap.compareMdmAuthConfiguration(map); }, "PUT",
         "/inv/ldap/compare_mdm_auth_configuration/", kJson, "{\"k\":\"v\"}"},
        {"ldap mdm auth", [&] { return ldap.putMdmAuthConfiguration(map); }, "PUT", "/inv/ldap/mdm_auth_configuration/",
         kJson, "{\"k\":\"v\"}"},
        {"pending auth", [&] { return onStandin(&notifications)->deletePendingAuth(); }, "POST",
         "/inv/notifications/configuration/delete-pending-auth", kJson, ""},
        {"shared key", [&] { return onStandin(&imaging)->setSharedKey(QStringLiteral("k\"1")); }, "PUT",
         "/imaging/set_shared_key/", kJson, "\"k\\\"1\""},
    };
    checkRequests(cases);
    // The key is the JSON string itself: the text between two double quotes.
    m_standin->http().clearRequests();
    imaging.setSharedKey(QStringLiteral("abc"));
    EXPECT_EQ(m_standin->http().requests().value(0).body, QByteArray("\"abc\""));
}

// The calls under test return before the server has answered, so each step runs the event loop
// until a log line or a signal shows the outcome.
TEST_F(AdminRestClientsTest, ImagingAdminSettingsAndServerInformation)
{
    ImagingRestClient imaging(QStringLiteral("appliance-1"));
    onStandin(&imaging);
    const vttest::LogCapture log(VT::Log::Trace, "CLIENT");

    imaging.setAdminSettings(QStringLiteral("admin"), QStringLiteral("AdminPassword1"));
    ASSERT_TRUE(vttest::processEventsUntil(
        [&] { return log.contains(QStringLiteral("Successfully sent imaging admin credentials to appliance: ")); }));
    // value(0) yields an empty record when no request arrived, so the comparisons below fail
    // instead of reading out of range.
    const vttest::RecordedRequest sent = m_standin->http().requests().value(0);
    EXPECT_EQ(sent.target, QByteArray("/imaging/set_admin_settings/"));
    EXPECT_EQ(jsonValue(sent.body), QVariant(QVariantMap{{QStringLiteral("user"), QStringLiteral("admin")},
                                                         {QStringLiteral("pwd"), QStringLiteral("AdminPassword1")}}));
    // Same call, but the scripted 403 leads it into the error branch.
    m_standin->setAnswer("imaging_admin_settings", ScriptedResponse::text(403, "no"));
    imaging.setAdminSettings(QStringLiteral("admin"), QStringLiteral("AdminPassword1"));
    ASSERT_TRUE(vttest::processEventsUntil([&] {
        return log.count(
                   QStringLiteral("Error while setting imaging admin credentials to appliance https://127.0.0.1:"))
               == 1;
    })) << qPrintable(log.text());
    // The capture starts at Trace level and spans both the accepted and the refused call, so the
    // password may appear in neither.
    EXPECT_FALSE(log.contains(QStringLiteral("AdminPassword1")));

    // One emission per fetch: the answer, {"error": status} for a refusal and
    // an empty map for an appliance that cannot be reached.
    QList<QPair<QString, QVariantMap>> fetched;
    // Connected without a context object, so the lambda runs directly in the emitting thread and
    // the connection lasts as long as the client.
    QObject::connect(&imaging, &ImagingRestClient::serverInfoFetched,
                     [&fetched](const QString &identifier, const QVariantMap &info) {
                         fetched.append({identifier, info});
                     });
    const struct
    {
        const char *name;
        ScriptedResponse answer;
        QVariantMap info;
    } answers[] = {
        {"answer",
         ScriptedResponse::json(200, "{\"version\":\"3\"}"),
         {{QStringLiteral("version"), QStringLiteral("3")}}},
        {"refusal", ScriptedResponse::text(500, "broken"), {{QStringLiteral("error"), 500}}},
    };
    for (const auto &a : answers) {
        SCOPED_TRACE(a.name);
        // Emptied in each round, so that a size of 1 can only mean the emission of this fetch.
        fetched.clear();
        m_standin->setAnswer("imaging_information", a.answer);
        imaging.fetchServerInfo();
        ASSERT_TRUE(vttest::processEventsUntil([&] { return fetched.size() == 1; }));
        EXPECT_EQ(fetched[0].first, QStringLiteral("appliance-1"));
        EXPECT_EQ(fetched[0].second, a.info);
    }
    fetched.clear();
    // The server is local to the lambda and goes out of scope at its return, which leaves a port
    // number where nothing is expected to listen any more.
    const quint16 closedPort = [this] {
        const auto closed = startServer(QStringLiteral("server"));
        return closed->port();
    }();
    imaging.configure(QStringLiteral("127.0.0.1"), closedPort, QString(), false);
    imaging.fetchServerInfo();
    // An explicit limit is passed because an unreachable appliance is reported only once the
    // connection attempt has been given up.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return fetched.size() == 1; }, 60000));
    // The empty map differs from the refusal's map with "error", so a receiver can tell an
    // appliance that said no from one that did not answer.
    EXPECT_EQ(fetched[0].second, QVariantMap());
}

// Walks the registry through creation on demand, replacement by a server list, and removal,
// watching which objects survive.
TEST_F(AdminRestClientsTest, ImagingRegistryFollowsTheServerList)
{
    ImagingRestClient *first = imagingClient(QStringLiteral("a"));
    // Compares pointers: a second request for the same identifier has to return the existing
    // client, not an equal new one.
    EXPECT_EQ(imagingClient(QStringLiteral("a")), first);
    EXPECT_EQ(first->identifier(), QStringLiteral("a"));
    // Without a parent, no other QObject deletes the client; its lifetime is the registry's
    // concern.
    EXPECT_EQ(first->parent(), nullptr);

    // One record has a uuid, one leaves it unset and one has it empty. The last two need a
    // generated identifier each; if they shared the empty key, only two clients would remain
    // instead of three.
    gpb_server::DjangoServerDataList servers;
    *servers.add_items() = standinRecord(QStringLiteral("known"));
    *servers.add_items() = standinRecord();
    *servers.add_items() = standinRecord(QStringLiteral(""));
    syncImagingClients(servers, false);
    QStringList identifiers = imagingClientIdentifiersForTest();
    EXPECT_EQ(identifiers.size(), 3) << qPrintable(identifiers.join(','));
    EXPECT_TRUE(identifiers.contains(QStringLiteral("known")));
    // The client "a" was made on demand, and syncing drops it because the list does not name it.
    EXPECT_FALSE(identifiers.contains(QStringLiteral("a"))) << "not in the list";
    int fresh = 0;
    for (const QString &identifier : identifiers) {
        if (identifier == QStringLiteral("known"))
            continue;
        // fromString answers a null UUID for text it cannot parse, so this proves the identifier
        // is well formed.
        EXPECT_FALSE(QUuid::fromString(identifier).isNull()) << qPrintable(identifier);
        // Checked separately, because fromString also accepts a UUID without braces.
        EXPECT_TRUE(identifier.startsWith(QLatin1Char('{')) && identifier.endsWith(QLatin1Char('}')));
        ++fresh;
    }
    EXPECT_EQ(fresh, 2);
    ImagingRestClient *known = imagingClient(QStringLiteral("known"));
    EXPECT_EQ(known->host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(known->port(), m_standin->port());
    EXPECT_EQ(known->sharedSecret(), QStringLiteral("imaging-secret"));

    // A removed client goes with the next deferred deletion.
    QPointer<ImagingRestClient> watched(known);
    syncImagingClients(gpb_server::DjangoServerDataList(), false);
    EXPECT_TRUE(imagingClientIdentifiersForTest().isEmpty());
    // QPointer turns null only when the object is destroyed. The client is out of the registry but
    // still alive here, so a pointer obtained before the sync stays usable until the deferred
    // deletion runs.
    ASSERT_FALSE(watched.isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
    // Has no assertion: removing an unknown identifier just has to return normally.
    removeImagingClient(QStringLiteral("never-registered"));
}

// Covers the filter on incomplete records, the conversion of the fields, the query string and the
// failure report of getImagingMappings.
TEST_F(AdminRestClientsTest, ImagingMappingsKeepTheValidOnes)
{
    KelvraRestClient *kelvra = onStandin(KelvraRestClient::instance());
    // Of the four records, client 0 is dropped for its id and client 8 for its empty address list.
    // Clients 7 and 9 remain, in the order of the answer; 9 carries no optional fields and so
    // shows the defaults.
    m_standin->setAnswer("imaging_mappings", ScriptedResponse::json(200, R"([
        {"client_id": 7, "mac_address": ["aa", "bb"], "image_type": 3, "enabled": true,
         "fileset_ids": [4, "5"], "last_image_date": "2026-03-01T10:00:00Z"},
        {"client_id": 0, "mac_address": ["cc"]},
        {"client_id": 8, "mac_address": []},
        {"client_id": 9, "mac_address": ["dd"]}])"));
    const struct
    {
        // Each type becomes its own image_types parameter, so {1, 3} gives two of them. An empty
        // list adds none, but the "?" stays in the target.
        QList<int> types;
        const char *target;
    } queries[] = {
        {{1, 3}, "/imaging/mappings/?image_types=1&image_types=3"},
        {{}, "/imaging/mappings/?"},
    };
    for (const auto &q : queries) {
        SCOPED_TRACE(q.target);
        m_standin->http().clearRequests();
        // Starts as the opposite of the expected value, so the check proves that the function
        // wrote to it.
        bool ok = false;
        const QList<ImagingMapping> mappings = getImagingMappings(*kelvra, q.types, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(m_standin->http().requests().value(0).target, QByteArray(q.target));
        ASSERT_EQ(mappings.size(), 2);
        EXPECT_EQ(mappings[0].clientId(), 7u);
        EXPECT_EQ(mappings[0].macAddresses(), (QStringList{"aa", "bb"}));
        EXPECT_EQ(mappings[0].imageType(), 3);
        EXPECT_TRUE(mappings[0].isEnabled());
        // The answer mixes the number 4 and the string "5"; both have to come out as numbers.
        EXPECT_EQ(mappings[0].filesetIds(), (QList<quint32>{4, 5}));
        // The "Z" at the end of the scripted date marks UTC, hence the explicit time
        // specification.
        EXPECT_EQ(mappings[0].lastImageDate(), QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
        EXPECT_EQ(mappings[1].clientId(), 9u);
        // From here on the record of client 9 is read: absent fields give disabled, type 0 and an
        // invalid date.
        EXPECT_FALSE(mappings[1].isEnabled());
        EXPECT_EQ(mappings[1].imageType(), 0);
        EXPECT_FALSE(mappings[1].lastImageDate().isValid());
    }

    m_standin->setAnswer("imaging_mappings", ScriptedResponse::text(503, "down"));
    const vttest::LogCapture log(VT::Log::Fatal, "CLIENT");
    // Set to true beforehand, so that false can only come from the failed call.
    bool ok = true;
    EXPECT_TRUE(getImagingMappings(*kelvra, {1}, &ok).isEmpty());
    EXPECT_FALSE(ok);
    // An assertion, because the next check reads the first element of this list.
    ASSERT_EQ(log.messages(QStringLiteral("FATAL")).size(), 1);
    EXPECT_TRUE(log.messages(QStringLiteral("FATAL"))[0].startsWith(
        QStringLiteral("Error 503 while getting Imaging Mappings: ")));

    ImagingMapping mapping;
    EXPECT_FALSE(mapping.isValid());
    // The setter stores the list under the key that the server's JSON uses, so data() has the same
    // shape as a received record.
    mapping.setMacAddresses({QStringLiteral("ee")});
    EXPECT_EQ(mapping.data().value(QStringLiteral("mac_address")), QVariant(QStringList{"ee"}));
}

// Builds each kind of body, sends it to the test server and compares the parts the server parsed,
// so the check covers the bytes on the wire and not just the objects.
TEST_F(AdminRestClientsTest, UploadBodiesReachTheServerAsFormData)
{
    m_server->setRoute("/upload", ScriptedResponse::text(200, "ok"));
    const QString dataPath = m_dir.filePath(QStringLiteral("payload.bin"));
    // The content holds a line break followed by two dashes, which is how a boundary line begins.
    // The file part must still arrive whole.
    ASSERT_TRUE(vttest::writeFile(dataPath, QByteArray("file bytes\r\n--not a boundary")));
    const QString missing = m_dir.filePath(QStringLiteral("missing.bin"));
    gpb_server::DjangoServerData message;
    message.set_host("gpb.example");
    const QByteArray messageBytes = QByteArray::fromStdString(message.SerializeAsString());
    // The chain holds the CA certificate, so the "cert.pem" part is expected to contain two PEM
    // blocks, the client's first.
    const CertAndPKey pair(m_pki->certificate(QStringLiteral("client")), m_pki->key(QStringLiteral("client")),
                           {m_pki->certificate(QStringLiteral("ca"))});

    struct Part
    {
        QByteArray disposition;
        QByteArray contentType; // "-" for none
        QByteArray body;
    };
    const QByteArray octets = "application/octet-stream";
    const struct
    {
        const char *name;
        // A function and not a finished body, because building can log. The loop calls it after
        // its capture has started, so the line is caught and belongs to the right case.
        std::function<SharedHttpData()> build;
        QList<Part> parts;
        // The start of the one fatal line expected, which the missing file's path follows; null
        // when nothing may be logged.
        const char *fatal;
    } cases[] = {
        {"message and file",
         [&] { return makeMessageUpload(dataPath, message); },
         {{"form-data; name=\"gpb\"", octets, messageBytes},
          {"form-data; name=\"file-contents\"; filename=\"payload.bin\"", octets, vttest::readFile(dataPath)}},
         nullptr},
        {"message only",
         [&] { return makeMessageUpload(QString(), message); },
         {{"form-data; name=\"gpb\"", octets, messageBytes}},
         nullptr},
        {"message, file missing",
         [&] { return makeMessageUpload(missing, message); },
         {{"form-data; name=\"gpb\"", octets, messageBytes}},
         nullptr},
        {"file",
         [&] { return makeFileUpload(dataPath); },
         {{"form-data; name=\"file\"; filename=\"payload.bin\"", octets, vttest::readFile(dataPath)}},
         nullptr},
        {"service account",
         [&] {
             // The name has a letter outside ASCII, which takes two bytes in UTF-8, so a
             // conversion to another encoding would show up in the body comparison.
             return makeServiceAccountKeyUpload(QStringLiteral("n\u00e4me"), dataPath, QStringLiteral("cid"),
                                                QStringLiteral("kid"));
         },
         {{"form-data; name=\"name\"", "-", QStringLiteral("n\u00e4me").toUtf8()},
          {"form-data; name=\"client_id\"", "-", "cid"},
          {"form-data; name=\"key_id\"", "-", "kid"},
          {"form-data; name=\"private_key\"; filename=\"payload.bin\"", octets, vttest::readFile(dataPath)}},
         nullptr},
        {"service account, key missing",
         [&] { return makeServiceAccountKeyUpload(QStringLiteral("n"), missing, QString(), QString()); },
         {{"form-data; name=\"name\"", "-", "n"},
          {"form-data; name=\"client_id\"", "-", ""},
          {"form-data; name=\"key_id\"", "-", ""}},
         "[makeServiceAccountKeyUpload] failed to open the private key file "},
        {"certificate",
         [&] { return makeCertificateUpload(pair); },
         {{"form-data; name=\"key.pem\"; filename=\"key.pem\"", octets, pair.key().toPem()},
          {"form-data; name=\"cert.pem\"; filename=\"cert.pem\"", octets,
           pair.certificate().toPem() + m_pki->certificate(QStringLiteral("ca")).toPem()}},
         nullptr},
    };
    QObject receiver;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_server->clearRequests();
        const vttest::LogCapture log(VT::Log::Fatal, "CLIENT");
        const SharedHttpData body = c.build();
        ASSERT_TRUE(body.multiPart());
        // The reply is taken from the return value, so the callback has nothing to do.
        const NetworkReply reply = NetworkManager::operate(
            request(QStringLiteral("/upload")), "POST", &receiver, [](const NetworkReply &) {}, body, true);
        EXPECT_TRUE(reply.errorString.isEmpty()) << qPrintable(reply.errorMessage());
        const QList<vttest::RecordedRequest> requests = m_server->requests();
        ASSERT_EQ(requests.size(), 1);
        // Only the beginning is compared, since QHttpMultiPart generates the boundary itself.
        EXPECT_TRUE(requests[0].header("Content-Type").startsWith("multipart/form-data; boundary="));
        const QList<vttest::MultipartPart> parts = vttest::multipartParts(requests[0]);
        // Has to stop the test on a mismatch, because the loop below uses one index for both
        // lists.
        ASSERT_EQ(parts.size(), c.parts.size()) << requests[0].body.constData();
        for (qsizetype i = 0; i < parts.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(parts[i].header("Content-Disposition"), c.parts[i].disposition);
            // Text fields must lack the header entirely; an empty one would not do.
            if (c.parts[i].contentType == "-")
                EXPECT_FALSE(parts[i].hasHeader("Content-Type"));
            else
                EXPECT_EQ(parts[i].header("Content-Type"), c.parts[i].contentType);
            EXPECT_EQ(parts[i].body, c.parts[i].body);
        }
        const QStringList fatal = log.messages(QStringLiteral("FATAL"));
        if (c.fatal) {
            ASSERT_EQ(fatal.size(), 1);
            EXPECT_TRUE(fatal[0].startsWith(QString::fromUtf8(c.fatal))) << qPrintable(fatal[0]);
            // The path matters as well as the wording: it tells the reader of the log which file
            // was at fault.
            EXPECT_TRUE(fatal[0].contains(missing));
        } else {
            EXPECT_TRUE(fatal.isEmpty()) << qPrintable(log.text());
        }
    }

    // The CSV preparers hand over the file as the body; one that cannot be
    // opened is logged and still handed over, so its send fails.
    const QString csvPath = m_dir.filePath(QStringLiteral("mappings.csv"));
    ASSERT_TRUE(vttest::writeFile(csvPath, "device,sis\n1,a\n"));
    const vttest::LogCapture log(VT::Log::Fatal, "CLIENT");
    // Both preparers have the same signature, so they can share one loop as function pointers.
    for (const auto prepare : {prepareClassroomImportOneToOneMappings, prepareClassroomImportCartsMappings}) {
        const SharedHttpData csv = prepare(csvPath);
        EXPECT_EQ(csv.contentType(), QByteArray("text/csv"));
        ASSERT_TRUE(csv.device());
        EXPECT_EQ(csv.device()->readAll(), QByteArray("device,sis\n1,a\n"));
        // The device exists but is closed, which is what makes a later send fail. With no device
        // at all, the request could go out with an empty body.
        EXPECT_FALSE(prepare(missing).device()->isOpen());
    }
    // Each round logs once, for the missing file, so the list has one line per preparer in loop
    // order, with the preparer's own name in brackets.
    EXPECT_EQ(log.messages(QStringLiteral("FATAL")),
              (QStringList{QStringLiteral("[prepareClassroomImportOneToOneMappings] Error opening file ") + missing,
                           QStringLiteral("[prepareClassroomImportCartsMappings] Error opening file ") + missing}));
}

// Goes through three situations with one handler: an update with nothing to close, two creations
// followed by one update, and failures on either side. The handler works on pool threads, so each
// stage waits for the pool before it looks at requests or logs.
TEST_F(AdminRestClientsTest, DashboardAnnotationsCloseTheNewestCreation)
{
    VT::DjangoService *service = VT::DjangoService::instance();
    gpb_server::DjangoServerData settings = standinRecord();
    settings.set_shared_secret("shared");
    service->configure(settings);
    const QStringList tags{QStringLiteral("deploy")};
    const vttest::LogCapture log(VT::Log::Fatal, "CLIENT");
    const auto bodiesOf = [this](const char *path) {
        QVariantList bodies;
        for (const vttest::RecordedRequest &r : m_standin->http().requestsTo(path))
            bodies.append(jsonValue(r.body));
        return bodies;
    };

    // Nothing to close: nothing sent, nothing logged.
    DashboardAnnotationHandler handler;
    // A default-constructed QFuture counts as cancelled, so this is the state of a handler that
    // has not created anything yet.
    EXPECT_TRUE(handler.pendingCreation().isCanceled());
    handler.updateAnnotation(tags, QStringLiteral("none"));
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(m_standin->http().requests().isEmpty());
    EXPECT_TRUE(log.lines().isEmpty()) << qPrintable(log.text());

    // Two creations, one update: the second annotation is closed, the update
    // waiting for a creation that is still running.
    QSemaphore arrived;
    QSemaphore release;
    int created = 0; // on the server's thread
    m_standin->http().setRouteHandler(
        "POST", "/dashboard_datasource/create_single_annotation", [&](const vttest::RecordedRequest &) {
            // The first request makes the counter 1 and gets id 41 at once. The second makes it 2,
            // blocks until released and then gets id 42.
            if (++created == 2) {
                arrived.release();
                release.acquire();
            }
            return ScriptedResponse::json(200, created == 1 ? "{\"id\":41}" : "{\"id\":42}");
        });
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    handler.createSingleAnnotation(tags, QStringLiteral("first"));
    // Makes sure that the first creation is answered before the second is sent. Otherwise the two
    // could arrive in either order and the ids would not match the descriptions.
    handler.pendingCreation().waitForFinished();
    handler.createSingleAnnotation(tags, QStringLiteral("second"));
    handler.updateAnnotation(QStringList{QStringLiteral("done")}, QStringLiteral("closed"));
    // The second creation is held by the server; the update must wait for it.
    EXPECT_TRUE(arrived.tryAcquire(1, 20000));
    // The update was requested before this point, so an empty list shows that it is held back
    // while the creation has no answer.
    EXPECT_TRUE(m_standin->http().requestsTo("/dashboard_datasource/update_annotation").isEmpty());
    release.release();
    // Once the pool is idle, both the creation and the update waiting for it are finished and the
    // recorded requests no longer change.
    QThreadPool::globalInstance()->waitForDone();
    // The handler captured local variables by reference, so it is replaced while they still exist.
    m_standin->http().setRouteHandler("POST", "/dashboard_datasource/create_single_annotation", {});
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    const QVariantList creations = bodiesOf("/dashboard_datasource/create_single_annotation");
    ASSERT_EQ(creations.size(), 2);
    EXPECT_EQ(creations[1].toMap().value(QStringLiteral("tags")), QVariant(QVariantList{QStringLiteral("deploy")}));
    EXPECT_EQ(creations[1].toMap().value(QStringLiteral("description")), QStringLiteral("second"));
    const qint64 start = creations[1].toMap().value(QStringLiteral("time")).toLongLong();
    // The time is in milliseconds since the epoch and has to lie between the readings taken before
    // and after the calls.
    EXPECT_TRUE(start >= before && start <= after) << start;
    const QVariantList updates = bodiesOf("/dashboard_datasource/update_annotation");
    ASSERT_EQ(updates.size(), 1);
    const QVariantMap update = updates[0].toMap();
    // 42 belongs to the second creation; 41 would mean that the update had closed the older
    // annotation.
    EXPECT_EQ(update.value(QStringLiteral("annotation_id")).toLongLong(), 42);
    EXPECT_EQ(update.value(QStringLiteral("tags")), QVariant(QVariantList{QStringLiteral("done")}));
    EXPECT_EQ(update.value(QStringLiteral("description")), QStringLiteral("closed"));
    const qint64 end = update.value(QStringLiteral("timeEnd")).toLongLong();
    EXPECT_TRUE(end >= before && end <= after) << end;
    EXPECT_TRUE(log.lines().isEmpty()) << qPrintable(log.text());

    // A creation without an id, or a failed one, is reported by the update;
    // a failed update is logged once.
    const struct
    {
        ScriptedResponse creation;
        ScriptedResponse update;
        // The single fatal line expected. Rows one and two share it, as a refused creation and an
        // answer without an id look the same to the update.
        const char *line;
    } failures[] = {
        {ScriptedResponse::json(200, "{}"), ScriptedResponse::json(200, "{}"),
         "Failed to create Dashboard annotation. No annotation ID found."},
        {ScriptedResponse::text(500, "broken"), ScriptedResponse::json(200, "{}"),
         "Failed to create Dashboard annotation. No annotation ID found."},
        {ScriptedResponse::json(200, "{\"id\":5}"), ScriptedResponse::text(500, "broken"),
         "Failed to update Dashboard annotation."},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.line);
        m_standin->setAnswer("annotation_create", f.creation);
        m_standin->setAnswer("annotation_update", f.update);
        // Drops the requests of the previous row, so that the search for an update below sees this
        // row only.
        m_standin->http().clearRequests();
        const vttest::LogCapture failureLog(VT::Log::Fatal, "CLIENT");
        handler.createSingleAnnotation(tags, QStringLiteral("d"));
        handler.updateAnnotation(tags, QStringLiteral("d"));
        QThreadPool::globalInstance()->waitForDone();
        // Compares the whole list, so a second line fails too: a failed creation must not add a
        // report of its own to the update's.
        EXPECT_EQ(failureLog.messages(QStringLiteral("FATAL")), QStringList{QString::fromLatin1(f.line)});
        // Without an id there is nothing to address, so only the third row, whose creation returns
        // id 5, may send an update.
        const bool sentUpdate = !m_standin->http().requestsTo("/dashboard_datasource/update_annotation").isEmpty();
        // The QByteArray makes this a comparison of text; two plain character pointers would be
        // compared by address.
        EXPECT_EQ(sentUpdate, QByteArray(f.line) == "Failed to update Dashboard annotation.");
    }
}

// Uses no fixture, since the permission sets need neither server nor client. The table pins the
// size of each area, so adding or removing a permission means changing its row and the total
// below.
TEST(AdminPermissions, AreaSetsMakeUpTheWholeVocabulary)
{
    using Accessor = const AdminPermissions::Set &(*)();
    const struct
    {
        const char *area;
        Accessor set;
        size_t size;
    } areas[] = {
        {"activation_lock", AdminPermissions::activationLock, 2},
        {"associations", AdminPermissions::associations, 3},
        {"tornels", AdminPermissions::tornels, 1},
        {"chrome", AdminPermissions::chrome, 3},
        {"classroom", AdminPermissions::classroom, 1},
        {"clients", AdminPermissions::clients, 9},
        {"custom_fields", AdminPermissions::customFields, 2},
        {"dashboard", AdminPermissions::dashboard, 2},
        {"dep", AdminPermissions::dep, 2},
        {"filesets", AdminPermissions::filesets, 6},
        {"firmware_password_recovery_lock", AdminPermissions::firmwarePasswordRecoveryLock, 1},
        {"full_disk_encryption", AdminPermissions::fullDiskEncryption, 2},
        {"general", AdminPermissions::general, 1},
        {"preferences", AdminPermissions::preferences, 13},
        {"server", AdminPermissions::server, 3},
        {"software_update", AdminPermissions::softwareUpdate, 2},
        {"teamviewer", AdminPermissions::teamViewer, 1},
        {"users", AdminPermissions::users, 1},
    };
    AdminPermissions::Set united;
    for (const auto &a : areas) {
        SCOPED_TRACE(a.area);
        // Compares addresses: an accessor has to return the same set at each call, not a fresh
        // copy, so references to it stay valid.
        EXPECT_EQ(&a.set(), &a.set());
        EXPECT_EQ(a.set().size(), a.size);
        // An identifier is "vtauth.", the area, a dot and a name. The closing dot keeps an area
        // from matching another one whose name merely begins the same way.
        const QString prefix = QStringLiteral("vtauth.%1.").arg(QLatin1String(a.area));
        for (const QString &identifier : a.set()) {
            EXPECT_TRUE(identifier.startsWith(prefix)) << qPrintable(identifier);
            // Rejects an identifier that is only the prefix, with no name after it.
            EXPECT_GT(identifier.size(), prefix.size());
            united.insert(identifier);
        }
    }
    // Fails in both directions: when all() lacks an area's permission and when it holds one that
    // belongs to no area in the table.
    EXPECT_EQ(AdminPermissions::all(), united);
    // The sizes in the table add up to 55. The prefixes differ between areas, so no identifier is
    // counted twice and the union has as many entries as the sum.
    EXPECT_EQ(AdminPermissions::all().size(), 55u);
    // Checks one full identifier literally, as the loop tests only prefixes and sizes and would
    // not notice a changed name.
    EXPECT_TRUE(AdminPermissions::clients().count(QStringLiteral("vtauth.clients.remote_wipe")));
}
