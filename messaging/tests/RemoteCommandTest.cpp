// Remote commands over a real nats-server with JetStream: the server's side
// (written on OpenSSL from the wire format) sends encrypted commands to
// client.<id>.<type> and opens the encrypted answers. The receiver runs on
// the real messaging thread with the real payload security; its signals are
// wired to the status service and a kiosk server with a kiosk double, as the
// daemon wires them.
#include "messaging/ClientSubscriptionController.h"
#include "messaging/MessagingController.h"
#include "messaging/MessagingThread.h"
#include "messaging/RemoteCommandSources.h"

#include "core/Accounts.h"
#include "core/BusNames.h"
#include "core/PrefManager.h"
#include "security/ClientMessageSecurityHandler.h"
#include "security/ClientSecurity.h"
#include "servers/KioskServer.h"
#include "servers/KioskServerThread.h"
#include "servers/StatusDocuments.h"
#include "servers/StatusServer.h"
#include "testing/BusServerSecurity.h"
#include "testing/FakeLoginManager.h"
#include "testing/JetStreamClient.h"
#include "testing/KioskDouble.h"
#include "testing/LogCapture.h"
#include "testing/NatsResponder.h"
#include "testing/NatsServer.h"
#include "testing/PathsOverride.h"
#include "testing/StatusPeer.h"
#include "testing/TestSupport.h"
#include "vantrell/vt_gpb/KioskProtocol.pb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QJsonArray>
#include <QUrl>

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include <unistd.h>

namespace {

// Upper bound in milliseconds for the fixture's waits. ask() adds it to its own request timeout,
// so a default request of 5000 ms is waited for up to 25000 ms.
constexpr int kWaitMs = 20000;

// The answer the server's side got.
struct Answer
{
    // Starts as an error, so an Answer that was never filled in cannot pass for a success. When no
    // reply comes, status holds the reason and data and headers stay empty.
    natsStatus status = NATS_ERR;
    QByteArray data; // opened
    vttest::NatsResponder::HeaderMap headers;

    // Gives 0 when the header is absent, which the case table below uses to mean "answered with
    // data". The header is parsed with std::stoi, so text that is not a number throws and fails
    // the test.
    int errorCode() const
    {
        const auto found = headers.find("Nats-Service-Error-Code");
        return found == headers.end() ? 0 : std::stoi(found->second);
    }
    std::string errorText() const
    {
        const auto found = headers.find("Nats-Service-Error");
        return found == headers.end() ? std::string() : found->second;
    }
};

// Supplies what the command receiver asks its surroundings for: the status document comes from the
// real StatusServer, while login names and the log folder are set by the test.
class TestSources : public VT::client::RemoteCommandSources
{
public:
    QVariantMap statusDocument() override { return VT::buildStatusDocument(VT::StatusServer::instance()); }
    QStringList sortedUserLoginNames() override
    {
        // The list is copied out under the lock, so setNames() on the test's thread can run while
        // another thread asks for the names.
        std::lock_guard<std::mutex> lock(mutex);
        return names;
    }
    QString filesetScriptLogPath(quint32 filesetId, const QString &scriptName) override
    {
        // With logFolder "/logs", fileset 7 and script "post" this gives "/logs/vtcld/7/post.log".
        // The name is inserted as it is: "../../x" gives "/logs/vtcld/7/../../x.log", and refusing
        // that is up to the code that asks for the path.
        return QStringLiteral("%1/vtcld/%2/%3.log").arg(logFolder).arg(filesetId).arg(scriptName);
    }
    void setNames(const QStringList &list)
    {
        std::lock_guard<std::mutex> lock(mutex);
        names = list;
    }

    // Read without the mutex, so it has to be set before the messaging thread starts, as SetUp()
    // does.
    QString logFolder;

private:
    std::mutex mutex;
    QStringList names;
};

// bounded(256) yields 0 to 255, so zero bytes occur too; whoever uses the result has to go by its
// size and not by a terminator.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Bytes that are no JSON object give an empty object, so a bad answer shows up as size 0 or
// missing values in the checks, not as a crash.
QJsonObject jsonOf(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

class RemoteCommands : public ::testing::Test
{
protected:
    // Builds the chain from the outside in: paths and preferences, the bus with the server's key,
    // the client's encrypted connection, the status and kiosk servers, and last the messaging
    // thread that uses them. Each asynchronous step is waited for before the next one relies on
    // it. A failed ASSERT ends the set-up and gtest skips the test body, but TearDown() still
    // runs.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_logs = m_dir.filePath(QStringLiteral("logs"));
        ASSERT_TRUE(QDir().mkpath(m_logs));
        VT::Paths::Settings settings;
        settings.dataRoot = m_dir.filePath(QStringLiteral("data"));
        settings.logFile = m_logs + QStringLiteral("/vtcld.log");
        // From here on the daemon's paths lie under the temporary folder. The log file is the one
        // the case "daemon log" reads back through fileset 0.
        m_paths = std::make_unique<vttest::PathsOverride>(settings);
        m_prefs = VT::PrefManager::instance();
        m_prefs->setStoreLocationsForTest(m_dir.filePath(QStringLiteral("legacy.conf")),
                                          m_dir.filePath(QStringLiteral("app.ini")));
        // The server name written here is what get_preferences has to report, and what a
        // set_preferences with another serverName must leave in place.
        ASSERT_TRUE(vttest::writeFile(m_dir.filePath(QStringLiteral("vtcld.plist")),
                                      "[General]\nvtUser=client-a\nserver=mgmt.example\nprimaryPort=20015\n"));
        ASSERT_TRUE(m_prefs->load(m_dir.filePath(QStringLiteral("vtcld.plist")), true));
        // The last test waits for this flag to turn true, so it has to start out false whatever an
        // earlier test left in the shared preferences.
        m_prefs->verifyRequested = false;
        m_prefs->debugLevel = VT::Log::Debug;
        VT::Log::setLevel(VT::Log::Debug);

        ASSERT_TRUE(m_server.start()) << qPrintable(m_server.error());
        m_jetStream = std::make_unique<vttest::JetStreamClient>(m_server);
        ASSERT_TRUE(m_jetStream->isConnected()) << qPrintable(m_jetStream->error());
        // Bucket and public key are stored before the client connects, so the wait for
        // isEncrypting() further down does not depend on a key that arrives later.
        ASSERT_TRUE(m_jetStream->createBucket(VT::Bus::kServerBucket.toUtf8())) << qPrintable(m_jetStream->error());
        ASSERT_TRUE(m_jetStream->putKey(VT::Bus::kServerBucket.toUtf8(), VT::Bus::kPublicKeyEntry,
                                        m_serverSide.publicKeyPem()));

        m_security = std::make_unique<ClientSecurity>(m_dir.filePath(QStringLiteral("security")));
        m_controller = std::make_unique<msg::nats::MessagingController>(nullptr);
        m_controller->configureClientConnection(m_server.clientConfiguration());
        ASSERT_TRUE(vttest::processEventsUntil([this] { return m_controller->isConnected(); }, kWaitMs));
        auto handler = std::make_unique<msg::nats::ClientMessageSecurityHandler>(m_controller.get(), m_security.get());
        // The handler is moved into the controller two lines down; this plain pointer is kept just
        // to poll it and is valid as long as the controller keeps the handler.
        msg::nats::ClientMessageSecurityHandler *security = handler.get();
        m_controller->setClientMessageSecurityHandler(std::move(handler));
        ASSERT_TRUE(vttest::waitUntil([security] { return security->isEncrypting(); }, kWaitMs));
        // The server's side works out the shared key from its own key pair and the client's
        // certificate. ask() uses it in both directions, to seal requests and to open answers.
        m_key = m_serverSide.agreedKey(vttest::readFile(m_server.clientCertificatePath()));
        ASSERT_FALSE(m_key.isEmpty());

        m_responder = std::make_unique<vttest::NatsResponder>(m_server);
        ASSERT_TRUE(m_responder->isConnected()) << qPrintable(m_responder->error());

        m_status = VT::StatusServer::instance();
        // The status server is one instance for the whole process, so it is restarted here and
        // again in TearDown() to keep one test's connection out of the next.
        m_status->restart(0);
        // The port has to be in the preferences before the kiosk server starts. The server runs a
        // thread of its own, so the set-up then waits until that thread reports a listening port
        // other than 0.
        m_prefs->kioskPort = vttest::freeLocalPort();
        m_kiosk = std::make_unique<KioskServer>();
        m_kiosk->start();
        ASSERT_TRUE(vttest::waitUntil([this] { return m_kiosk->thread()->listeningPort() != 0; }, kWaitMs));

        m_sources = std::make_shared<TestSources>();
        m_sources->logFolder = m_logs;
        // The callback receives the thread object and the command receiver and connects the
        // receiver's signals. It captures this and the kiosk server as plain pointers, so both
        // have to outlive the messaging thread.
        m_thread = std::make_unique<VT::MessagingThread>(
            m_controller.get(), m_sources,
            [this](VT::MessagingThread &thread, VT::client::ClientSubscriptionController &commands) {
                using Commands = VT::client::ClientSubscriptionController;
                // A direct connection runs the slot at once in the thread that emits the signal,
                // without needing an event loop on the receiving side.
                QObject::connect(&commands, &Commands::onConnectUpdateController, m_status,
                                 &VT::StatusServer::connectToUpdateController, Qt::DirectConnection);
                // With the thread object as context, the lambda runs where that object lives,
                // which is the main thread that created it, and not in the messaging thread. The
                // counter therefore needs no lock, but a test has to process events before it sees
                // a change.
                QObject::connect(&commands, &Commands::crlChanged, &thread, [this] { ++m_crlChanges; });
                QObject::connect(&commands, &Commands::verifyRequested, &thread,
                                 [] { VT::PrefManager::instance()->verifyRequested = true; });
                QObject::connect(&commands, &Commands::newTvSessionRequested, m_kiosk.get(),
                                 &KioskServer::tvSessionRequested, Qt::DirectConnection);
            },
            nullptr);
        // Set before start(), so the receiver never runs with other folders and no lock is needed
        // for the change.
        commands().setLogFoldersForTest({m_logs});
        m_thread->start();
        // setUserId() makes a blocking call into the receiver's thread, so the wiring has to be
        // complete first.
        ASSERT_TRUE(vttest::waitUntil([this] { return m_thread->isWired(); }, kWaitMs));
        setUserId(42);
    }

    void TearDown() override
    {
        // The order matters: the messaging thread uses the controller and signals the kiosk
        // server, so it goes first. The controller owns the security handler, which holds a plain
        // pointer to m_security, so m_security goes after it.
        m_thread.reset();
        m_kiosk.reset();
        m_responder.reset();
        m_controller.reset();
        m_security.reset();
        m_status->restart(0);
    }

    VT::client::ClientSubscriptionController &commands() { return m_thread->subscriptionController(); }

    // The new id, once the server delivers to its subscription.
    void setUserId(quint64 id)
    {
        // Runs in the receiver's own thread and returns when the change is done. Called from that
        // same thread, a blocking queued call would deadlock.
        QMetaObject::invokeMethod(
            &commands(), [this, id] { commands().onUserIdChanged(id); }, Qt::BlockingQueuedConnection);
        // Id 0 leaves no subscription behind, so there is nothing that could answer the probe
        // below.
        if (id == 0)
            return;
        const QByteArray subject = QByteArray("client.") + QByteArray::number(id) + ".get_preferences";
        // The server may learn of the new subscription a little later than the client makes it, so
        // a harmless request is repeated until one is answered. A failed ASSERT here leaves just
        // this helper; the caller goes on.
        ASSERT_TRUE(vttest::waitUntil([&] { return ask(subject, "{}").status == NATS_OK; }, kWaitMs));
    }

    // A request as the server sends it: encrypted under fresh IVs unless in
    // clear; the answer opened. Main-thread events run meanwhile.
    Answer ask(const QByteArray &subject, const QByteArray &payload, bool encrypted = true, int timeoutMs = 5000)
    {
        // The request is sealed with the first IV; the second is sent along for the client to seal
        // its answer with. The answer is opened with the replyIv kept here, so a client that used
        // another IV would yield "<unopenable>".
        const QByteArray requestIv = randomBytes(12);
        const QByteArray replyIv = randomBytes(12);
        // The NATS request blocks, so it runs in a second thread while this one keeps processing
        // events; a command whose handling needs the main thread could otherwise not be answered
        // in time. The captures by reference hold because get() is called before the locals go
        // away.
        std::future<Answer> pending = std::async(std::launch::async, [&] {
            Answer answer;
            QByteArray data = payload;
            natsMsg *request = nullptr;
            std::pair<QByteArray, QByteArray> sealed;
            if (encrypted) {
                sealed = vttest::BusServerSecurity::gcmEncrypt(m_key, requestIv, payload);
                data = sealed.first;
            }
            natsMsg_Create(&request, subject.constData(), nullptr, data.constData(), int(data.size()));
            if (encrypted) {
                natsMsgHeader_Set(request, "Request-IV", requestIv.toBase64().constData());
                natsMsgHeader_Set(request, "Reply-IV", replyIv.toBase64().constData());
                natsMsgHeader_Set(request, "Auth-Tag", sealed.second.toBase64().constData());
            }
            natsMsg *reply = nullptr;
            answer.status = natsConnection_RequestMsg(&reply, m_responder->connection(), request, timeoutMs);
            natsMsg_Destroy(request);
            // On a timeout or without a subscriber there is no message; the caller sees the reason
            // in status.
            if (!reply)
                return answer;
            answer.headers = vttest::NatsResponder::headersOf(reply);
            const QByteArray body(natsMsg_GetData(reply), natsMsg_GetDataLength(reply));
            const auto tag = answer.headers.find("Auth-Tag");
            // A body without Auth-Tag is passed on as it came, even for an encrypted request. A
            // test that wants proof of encryption has to check for the header itself, as the first
            // test does for get_status.
            if (encrypted && tag != answer.headers.end()) {
                const auto opened = vttest::BusServerSecurity::gcmDecrypt(
                    m_key, replyIv, body, QByteArray::fromBase64(QByteArray::fromStdString(tag->second)));
                // A failed decryption becomes a visible marker, since empty data would look the
                // same as an empty answer.
                answer.data = opened.value_or(QByteArrayLiteral("<unopenable>"));
            } else {
                answer.data = body;
            }
            natsMsg_Destroy(reply);
            return answer;
        });
        // A wait of 0 ms just asks whether the request has finished. The extra time beyond
        // timeoutMs lets the request run into its own timeout first, so get() normally returns at
        // once.
        vttest::processEventsUntil(
            [&] { return pending.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
            timeoutMs + kWaitMs);
        return pending.get();
    }
    Answer command(const char *type, const QByteArray &payload)
    {
        // The id is fixed, so this works while the user id is the 42 that SetUp() set; after
        // setUserId(43) a test has to call ask() with the full subject.
        return ask(QByteArray("client.42.") + type, payload);
    }
    // A command without answer, in clear.
    void publish(const QByteArray &subject, const QByteArray &payload)
    {
        ASSERT_EQ(natsConnection_Publish(m_responder->connection(), subject.constData(), payload.constData(),
                                         int(payload.size())),
                  NATS_OK);
        // The flush returns when the server has processed the message. It does not say that the
        // client has handled it, so callers wait for the effect.
        ASSERT_EQ(natsConnection_Flush(m_responder->connection()), NATS_OK);
    }

    // Declared first and so destroyed last: it records from before the set-up until after the
    // other members are gone. In the same way m_dir outlives the path override and m_server
    // outlives m_jetStream, which TearDown() does not reset.
    vttest::LogCapture m_log{VT::Log::Debug, "CLIENT"};
    QTemporaryDir m_dir;
    QString m_logs;
    std::unique_ptr<vttest::PathsOverride> m_paths;
    VT::PrefManager *m_prefs = nullptr;
    // Log tails of 2 MiB need more than the server's default payload limit.
    vttest::NatsServer m_server{vttest::NatsServer::Options{QByteArray(), QByteArrayLiteral("max_payload: 4MB")}};
    std::unique_ptr<vttest::JetStreamClient> m_jetStream;
    vttest::BusServerSecurity m_serverSide;
    std::unique_ptr<ClientSecurity> m_security;
    std::unique_ptr<msg::nats::MessagingController> m_controller;
    QByteArray m_key;
    std::unique_ptr<vttest::NatsResponder> m_responder;
    VT::StatusServer *m_status = nullptr;
    std::unique_ptr<KioskServer> m_kiosk;
    std::shared_ptr<TestSources> m_sources;
    std::unique_ptr<VT::MessagingThread> m_thread;
    int m_crlChanges = 0; // main thread
};

TEST_F(RemoteCommands, DocumentsAndPreferenceChangesTravelEncryptedAndAClearChangeIsRefused)
{
    const Answer status = command("get_status", "{}");
    ASSERT_EQ(status.status, NATS_OK);
    // ask() would accept a clear answer too, so the tag is what shows that the document travelled
    // encrypted.
    EXPECT_EQ(status.headers.count("Auth-Tag"), 1u);
    EXPECT_EQ(jsonOf(status.data).size(), 23) << status.data.constData();

    const Answer preferences = command("get_preferences", "");
    ASSERT_EQ(preferences.status, NATS_OK);
    EXPECT_EQ(jsonOf(preferences.data).size(), 23);
    EXPECT_EQ(jsonOf(preferences.data).value(QStringLiteral("serverName")).toString(), QStringLiteral("mgmt.example"));

    // The change notice keeps the main thread busy for a while (the client
    // security looks for its CA on the unreachable server).
    const Answer changed =
        ask("client.42.set_preferences", R"({"tickleTime": 0, "serverName": "evil.example"})", true, 40000);
    ASSERT_EQ(changed.status, NATS_OK) << qPrintable(m_log.text().right(4000));
    // The answer shows the preferences after the change: the 0 sent for tickleTime comes back as
    // 120, and serverName still has the value from the preferences file.
    EXPECT_EQ(jsonOf(changed.data).value(QStringLiteral("tickleTime")).toInt(), 120);
    EXPECT_EQ(jsonOf(changed.data).value(QStringLiteral("serverName")).toString(), QStringLiteral("mgmt.example"));

    EXPECT_TRUE(m_log.contains(QStringLiteral("[onClientMsg] received message of type set_preferences")));
    EXPECT_FALSE(m_log.contains(QStringLiteral("evil.example"))) << "a decrypted payload is not logged";

    // The same command in clear never reaches the preferences.
    const int level = m_prefs->debugLevel;
    const Answer clear = ask("client.42.set_preferences", R"({"debugLevel": 101})", false);
    EXPECT_NE(clear.status, NATS_OK);
    // A change handed to the main thread would wait in its event queue. Processing the events
    // first keeps the comparison from passing merely because it came too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_prefs->debugLevel, level);
}

TEST_F(RemoteCommands, LogTailsServiceErrorsAndRefusedPaths)
{
    // The size lies above the limit of 2097152 bytes, so the answer has to leave out the first
    // 902848 bytes. Random content makes a wrong offset show.
    const QByteArray big = randomBytes(3000000);
    ASSERT_TRUE(vttest::writeFile(m_logs + QStringLiteral("/big.txt"), big));
    ASSERT_TRUE(vttest::writeFile(m_logs + QStringLiteral("/small.txt"), QByteArray(100, 's')));
    ASSERT_TRUE(vttest::writeFile(m_logs + QStringLiteral("/vtcld.log"), "the daemon's own log"));
    ASSERT_TRUE(vttest::writeFile(m_logs + QStringLiteral("/vtcld/7/post.log"), "script said hi"));
    // Lies beside the log folder and does not end in .log. The file elsewhere.log in the same
    // folder may be read, so the ending makes the difference there.
    const QString secret = m_dir.filePath(QStringLiteral("secret.txt"));
    ASSERT_TRUE(vttest::writeFile(secret, "not for the bus"));
    ASSERT_TRUE(vttest::writeFile(m_dir.filePath(QStringLiteral("elsewhere.log")), "any .log file"));
    // The link itself lies inside the allowed folder and has a harmless name; the refusal expected
    // below has to come from where it points.
    ASSERT_TRUE(QFile::link(secret, m_logs + QStringLiteral("/outward.txt")));

    const auto path = [](const QString &p) {
        return QJsonDocument(QJsonObject{{QStringLiteral("path"), p}}).toJson(QJsonDocument::Compact);
    };
    // One request and its expected answer. For code 0 the data is compared and text is empty; for
    // other codes the text has to match exactly and the data has to be empty.
    struct Case
    {
        const char *name;
        const char *type;
        QByteArray payload;
        int code; // 0: answered with the data
        const char *text;
        QByteArray data;
    };
    // "home without user" relies on m_sources having no names yet, so the table runs before
    // setNames(). "script climbing" leads to x.log in the log folder, which does not exist; 403
    // and not 404 shows that the climb is refused before existence counts. A log_files of 5 is
    // answered as an empty list, while a missing key is an error.
    const Case cases[] = {
        {"small file whole", "get_log_contents", path(m_logs + "/small.txt"), 0, "", QByteArray(100, 's')},
        {"big file's tail", "get_log_contents", path(m_logs + "/big.txt"), 0, "", big.right(2097152)},
        {".log anywhere", "get_log_contents", path(m_dir.filePath("elsewhere.log")), 0, "", "any .log file"},
        {"no path", "get_log_contents", "{}", 400, "Invalid request: 'path' parameter is required", {}},
        {"missing file", "get_log_contents", path(m_logs + "/nothing.txt"), 404, "The file does not exist", {}},
        {"climbing out",
         "get_log_contents",
         path(m_logs + "/../secret.txt"),
         403,
         "Access to this file is not allowed",
         {}},
        {"outward link",
         "get_log_contents",
         path(m_logs + "/outward.txt"),
         403,
         "Access to this file is not allowed",
         {}},
        {"home without user",
         "get_log_contents",
         path("~/x.log"),
         500,
         "Error getting log file from last logged-in user",
         {}},
        {"daemon log", "get_fileset_log_contents", R"({"fileset_id": 0})", 0, "", "the daemon's own log"},
        {"installer log missing",
         "get_fileset_log_contents",
         R"({"fileset_id": 999999})",
         404,
         "The file does not exist",
         {}},
        {"no fileset",
         "get_fileset_log_contents",
         "{}",
         400,
         "Invalid request: 'fileset_id' parameter is required",
         {}},
        {"script log", "get_fileset_script_log_contents", R"({"fileset_id": 7, "script_name": "post"})", 0, "",
         "script said hi"},
        {"script climbing",
         "get_fileset_script_log_contents",
         R"({"fileset_id": 7, "script_name": "../../x"})",
         403,
         "Access to this file is not allowed",
         {}},
        {"no script name",
         "get_fileset_script_log_contents",
         R"({"fileset_id": 7})",
         400,
         "Invalid request: 'script_name' parameter is required",
         {}},
        {"no script fileset",
         "get_fileset_script_log_contents",
         R"({"script_name": "post"})",
         400,
         "Invalid request: 'fileset_id' parameter is required",
         {}},
        {"list without files", "get_log_list", "{}", 400, "Invalid request: 'log_file' field is required", {}},
        {"item without path",
         "get_log_list",
         R"({"log_files": [{"path": "/"}, {"name": "x"}]})",
         400,
         "Invalid request: 'path' field is required for log_files item",
         {}},
        {"not a list", "get_log_list", R"({"log_files": 5})", 0, "", R"({"log_files":[]})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = command(c.type, c.payload);
        // A refusal is an answer as well: the request succeeds on the bus and the error travels in
        // the headers.
        ASSERT_EQ(answer.status, NATS_OK);
        EXPECT_EQ(answer.errorCode(), c.code);
        EXPECT_EQ(answer.errorText(), c.text);
        if (c.code == 0)
            EXPECT_TRUE(answer.data == c.data) << answer.data.left(200).constData();
        else
            EXPECT_TRUE(answer.data.isEmpty());
    }

    // Only what exists and may be read is listed, with all its keys.
    const QJsonObject listed =
        jsonOf(command("get_log_list",
                       QJsonDocument(QJsonObject{{QStringLiteral("log_files"),
                                                  QJsonArray{QJsonObject{{"path", m_logs + "/small.txt"}, {"k", 1}},
                                                             QJsonObject{{"path", m_logs + "/nothing.txt"}},
                                                             QJsonObject{{"path", "~/x.log"}},
                                                             QJsonObject{{"path", m_logs + "/outward.txt"}},
                                                             QJsonObject{{"path", m_logs}}}}})
                           .toJson())
                   .data);
    const QJsonArray files = listed.value(QStringLiteral("log_files")).toArray();
    // Of the five items, small.txt and the log folder itself remain. nothing.txt does not exist,
    // "~" has no user yet, and outward.txt points outside the folder.
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].toObject(), (QJsonObject{{"path", m_logs + "/small.txt"}, {"k", 1}}));
    EXPECT_EQ(files[1].toObject().value("path").toString(), m_logs);

    // "~" is the home folder of the user who logged in first, never SYSTEM.
    const QString me = VT::userForId(getuid()).name;
    // Created in the real home folder of the user running the test and removed when the object is
    // destroyed. The .log ending matters, because the file lies outside the log folder.
    QTemporaryFile home(VT::homeFolderForName(me.toLocal8Bit()) + QStringLiteral("/remote-command-XXXXXX.log"));
    ASSERT_TRUE(home.open());
    home.write("from home");
    // The daemon's code opens the file separately and would not see bytes still held in this
    // object's buffer.
    home.flush();
    // SYSTEM comes first on purpose: taking the first name without skipping it would look in the
    // wrong home folder.
    m_sources->setNames({QStringLiteral("SYSTEM"), me});
    const Answer fromHome = command("get_log_contents", path("~/" + QFileInfo(home.fileName()).fileName()));
    EXPECT_EQ(fromHome.errorCode(), 0) << fromHome.errorText();
    EXPECT_EQ(fromHome.data, QByteArray("from home"));
}

TEST_F(RemoteCommands, UnknownTypesLongerSubjectsAndOtherClientsGetNoAnswer)
{
    vttest::LogCapture log(VT::Log::Debug);
    for (const char *subject :
         {"client.42.windows_reboot", "client.42.GET_STATUS", "client.42.prk_changed", "client.42.x.get_status"}) {
        SCOPED_TRACE(subject);
        // A timeout, as opposed to NATS_NO_RESPONDERS, means that a subscriber got the request and
        // stayed silent. This holds for the longer subject client.42.x.get_status too, so it
        // reaches the client and is dropped there.
        EXPECT_EQ(ask(subject, "{}", true, 1000).status, NATS_TIMEOUT);
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[onClientMsg] Unknown msgType:windows_reboot not handled")));
    EXPECT_TRUE(log.contains(QStringLiteral("[onClientMsg] Unknown msgType:GET_STATUS not handled")));
    // prk_changed gets no answer either, but it is not reported as unknown. GET_STATUS is, so
    // types are matched by exact case.
    EXPECT_FALSE(log.contains(QStringLiteral("Unknown msgType:prk_changed")));
}

TEST_F(RemoteCommands, TheCommandSubscriptionFollowsTheUserId)
{
    setUserId(43);
    // setUserId(43) returned after 43 had answered, so the old id can be checked at once. Its
    // exact error is left open; what counts is that no answer comes.
    EXPECT_NE(ask("client.42.get_preferences", "{}", true, 1000).status, NATS_OK);
    EXPECT_EQ(ask("client.43.get_preferences", "{}").status, NATS_OK);
    setUserId(0);
    // The blocking call in setUserId() has already finished, so the subscription has to be gone
    // without further waiting.
    EXPECT_FALSE(commands().hasClientSubscriptionForTest());
    EXPECT_NE(ask("client.43.get_preferences", "{}", true, 1000).status, NATS_OK);
}

TEST_F(RemoteCommands, CommandsReachTheStatusServiceTheKioskAndTheMainThread)
{
    // connect_update_controller: validated, then the status connection.
    const QString store = VT::Paths::trustStoreFolder();
    ASSERT_TRUE(QDir().mkpath(store));
    ASSERT_TRUE(QFile::copy(m_server.pki().certPath(QStringLiteral("ca")), store + QStringLiteral("/ca.pem")));
    m_status->restart(0);
    vttest::UpdateControllerStandin peer(m_server.pki().certificate(QStringLiteral("server")),
                                         m_server.pki().key(QStringLiteral("server")));
    ASSERT_TRUE(peer.isListening());
    {
        vttest::LogCapture log;
        for (const QByteArray &bad :
             {QByteArray(R"({"hostName": "", "port": 1})"), QByteArray(R"({"hostName": "127.0.0.1", "port": 70000})"),
              QByteArray(R"({"hostName": "127.0.0.1", "port": -1})"), QByteArray("no json")})
            publish("client.42.connect_update_controller", bad);
        // Four bad messages, four log entries: an empty host, port 70000 above the maximum of
        // 65535, port -1, and text that is not JSON. Waiting for the count also ensures they are
        // dealt with before the valid message is sent.
        ASSERT_TRUE(vttest::processEventsUntil([&] {
            return log.messages(QStringLiteral("FATAL"))
                       .filter(QStringLiteral(
                           "[onConnectClientMonitorService] received invalid ConnectUpdateControllerMsg"))
                       .size()
                   == 4;
        }));
    }
    publish("client.42.connect_update_controller",
            QStringLiteral(R"({"hostName": "127.0.0.1", "port": %1})").arg(peer.port()).toUtf8());
    ASSERT_TRUE(peer.waitForEncrypted());
    const auto notice = peer.readReply();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->code, QByteArray("CLID"));

    // verify and light_crl_changed act in the main thread.
    publish("client.42.verify", "ignored");
    // The payload is no JSON, so this also shows that verify does not depend on its content. The
    // flag is set by a queued call, hence the event processing.
    EXPECT_TRUE(vttest::processEventsUntil([&] { return m_prefs->verifyRequested.load(); }));
    publish(VT::Bus::kLightCrlChangedSubject, "anything");
    EXPECT_TRUE(vttest::processEventsUntil([&] { return m_crlChanges == 1; }));

    // start_tv_session reaches the kiosk of the active user.
    vttest::FakeLoginManager logins;
    // Makes the user running the test the one active session on seat0, so the name claimed below
    // is that of the active user.
    logins.list = {{"1", getuid(), "x11"}};
    logins.activeBySeat.insert("seat0", "1");
    m_prefs->vncManaged = true;
    vttest::KioskDouble kiosk;
    ASSERT_TRUE(kiosk.connectTo(m_kiosk->thread()->listeningPort()));
    // The first state has to be read off here, or the receive() after the command would return it
    // in place of the start request.
    ASSERT_TRUE(kiosk.receive().has_value()); // the first state
    gpb_kiosk::MsgWrapper claim;              // the kiosk of the active user names itself
    claim.set_msgtype(gpb_kiosk::filesetReq);
    claim.mutable_filesetreq()->set_logged_in_user_name(VT::userForId(getuid()).name.toStdString());
    ASSERT_TRUE(kiosk.send(claim));
    // The server has to know which user this kiosk belongs to before the command is published, or
    // it could not pick this connection for the active user.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return !m_kiosk->userLogins().empty(); }));
    publish("client.42.start_tv_session", R"({"session_id": "42"})");
    const auto start = kiosk.receive();
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->msgtype(), gpb_kiosk::startTvSessionRequest);
    EXPECT_EQ(QString::fromStdString(start->starttvsessionreq().url()),
              VT::client::ClientSubscriptionController::tvSessionUrlText(QStringLiteral("42")));
    // The check above compares with the same function that builds the address; this one pins the
    // path for session 42 independently of it.
    EXPECT_TRUE(QUrl(QString::fromStdString(start->starttvsessionreq().url())).path() == QStringLiteral("/v15/42"));
}

} // namespace
