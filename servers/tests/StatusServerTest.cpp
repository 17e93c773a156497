// The status service: its state, the status thread with the imaging-mode
// listener on a real TCP port, and the outgoing connection to a TLS update
// controller made with a test CA. The peers are the byte-level stand-ins of
// testing/.
#include "servers/StatusServer.h"

#include "core/JsonHelpers.h"
#include "core/MiniXML.h"
#include "core/PrefManager.h"
#include "servers/StatusDocuments.h"
#include "testing/LogCapture.h"
#include "testing/PathsOverride.h"
#include "testing/StatusPeer.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using vttest::StatusReply;
using vttest::StatusRequest;

// A payload that is not a JSON object gives an empty map, which the callers notice through their
// key counts and values.
QVariantMap jsonMap(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object().toVariantMap();
}

// Gives each test a temporary folder with its own paths and preference file, then points the
// shared preference and status objects at it. Those two objects survive from test to test, so
// SetUp reloads or resets what the tests depend on, and TearDown stops the listener while the
// folder still exists.
class StatusServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        VT::Paths::Settings settings;
        settings.dataRoot = dir.filePath(QStringLiteral("data"));
        settings.logFile = dir.filePath(QStringLiteral("vtcld.log"));
        paths = std::make_unique<vttest::PathsOverride>(settings);
        prefs = VT::PrefManager::instance();
        prefs->setStoreLocationsForTest(dir.filePath(QStringLiteral("legacy.conf")),
                                        dir.filePath(QStringLiteral("app.ini")));
        // The content is in INI form in spite of the file's extension. The client name, server,
        // port 20015 and first tornel written here are the values that the tests below look for.
        ASSERT_TRUE(vttest::writeFile(dir.filePath(QStringLiteral("vtcld.plist")),
                                      "[General]\nvtUser=client-a\nserver=mgmt.example\nprimaryPort=20015\n"
                                      "vtPassword=secret-pw\ntornel1=cache.example\ntornel1Port=20013\n"));
        ASSERT_TRUE(prefs->load(dir.filePath(QStringLiteral("vtcld.plist")), true));
        // Set again after the load, so the tests know the password whatever the load made of the
        // entry in the file.
        prefs->password = QStringLiteral("secret-pw");
        // The verify request sets this flag on the shared object, so without the reset a later
        // check could pass on an old value.
        prefs->verifyRequested = false;
        status = VT::StatusServer::instance();
    }

    // Port 0 means no listener, so the next test does not meet one left over from this one.
    void TearDown() override { status->restart(0); }

    // The listener on a free port, once it accepts connections.
    quint16 startListener()
    {
        const quint16 port = vttest::freeLocalPort();
        status->restart(port);
        // restart() can return before the status thread is listening, so the port is polled while
        // events are processed. EXPECT is used because ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(vttest::processEventsUntil([&] { return vttest::acceptsConnections(port); }));
        return port;
    }

    // Opens a new connection for each request, since the listener closes a connection after one
    // reply. An empty result stands for a failed connection or send as well as for a missing
    // reply, so callers must test it before use.
    std::optional<StatusReply> ask(quint16 port, const StatusRequest &request)
    {
        vttest::StatusClient client;
        if (!client.connectTo(port) || !client.send(vttest::statusRequestBytes(request)))
            return std::nullopt;
        return client.readReply();
    }

    // Declared before paths because members are destroyed in reverse order: the override goes
    // first and the folder it refers to afterwards.
    QTemporaryDir dir;
    std::unique_ptr<vttest::PathsOverride> paths;
    VT::PrefManager *prefs = nullptr;
    VT::StatusServer *status = nullptr;
};

TEST_F(StatusServerTest, StateTextsProgressAndRotation)
{
    status->setStatusText(QStringLiteral("Running..."));
    status->setDetailText(QStringLiteral("Checking for new model version"));
    status->setFileName(QStringLiteral("a.pkg"));
    EXPECT_EQ(status->statusText(), QStringLiteral("Running..."));
    EXPECT_EQ(status->detailText(), QStringLiteral("Checking for new model version"));
    EXPECT_EQ(status->fileName(), QStringLiteral("a.pkg"));

    // The rotation goes on from wherever earlier reads left it: find the
    // detail line, then the cycle is main, main, detail.
    const QString detail = status->detailText();
    // The condition itself reads, and so advances, the rotation, which is why the body is empty.
    // The cycle has three steps, so three reads are enough to meet the detail line.
    for (int i = 0; i < 3 && status->currentStatus() != detail; ++i) { }
    QStringList seen;
    // Six reads cover two full cycles, which also shows that the rotation starts over after the
    // detail line.
    for (int i = 0; i < 6; ++i)
        seen << status->currentStatus();
    EXPECT_EQ(seen, QStringList({QStringLiteral("Running..."), QStringLiteral("Running..."), detail,
                                 QStringLiteral("Running..."), QStringLiteral("Running..."), detail}));

    // With a maximum of 0 the fraction is 0.0 whatever the current value is, so there is no
    // division by zero.
    status->setProgressMax(0);
    status->setProgressCurrent(3);
    EXPECT_EQ(status->progressFraction(), 0.0);
    status->setProgressMax(4);
    // The current value is still 3 from above, so this makes it 4 of 4 and the fraction exactly
    // 1.0.
    status->incrementProgress();
    EXPECT_EQ(status->progressFraction(), 1.0);
    // The progress lives in the shared instance and would otherwise show up in later tests.
    status->setProgressMax(0);
    status->setProgressCurrent(0);
}

TEST_F(StatusServerTest, ListensOnlyWithAPortAndMovesWithIt)
{
    const quint16 first = vttest::freeLocalPort();
    status->restart(0);
    EXPECT_EQ(status->port(), 0);
    EXPECT_FALSE(vttest::acceptsConnections(first));

    status->restart(first);
    EXPECT_TRUE(vttest::processEventsUntil([&] { return vttest::acceptsConnections(first); }));
    const quint16 second = vttest::freeLocalPort();
    status->restart(second);
    EXPECT_TRUE(vttest::processEventsUntil([&] { return vttest::acceptsConnections(second); }));
    // Asked after the second port has answered, when the move is complete; asked earlier, the old
    // listener might still be up.
    EXPECT_FALSE(vttest::acceptsConnections(first));
}

TEST_F(StatusServerTest, ListenerAnswersEachCodeWithTheReplyHeaderOfTheRequest)
{
    vttest::LogCapture log;
    // The log is 10 bytes longer than the limit, and its first 10 bytes are the digits. A correct
    // tail therefore drops exactly the digits, starts with 'a' and ends with the 'z'.
    QByteArray longLog(VT::StatusServerRequestExecutor::kMaxLogTailBytes + 10, 'a');
    longLog.replace(0, 10, "0123456789");
    longLog.back() = 'z';
    ASSERT_TRUE(vttest::writeFile(dir.filePath(QStringLiteral("vtcld.log")), longLog));
    const quint16 port = startListener();

    struct Case
    {
        const char *name;
        StatusRequest request;
        std::function<void(const QByteArray &payload)> checkPayload;
    };
    const auto empty = [](const QByteArray &payload) { EXPECT_TRUE(payload.isEmpty()); };
    // Each row has its own echo, 11 to 19, so a reply can be matched to its request. The formats
    // differ as well: 1 gives JSON, while 2 and 0 both give miniXML.
    const Case cases[] = {
        {"status as JSON",
         {"VtMG", 0, 11, 1, {}},
         [](const QByteArray &p) {
             const QVariantMap map = jsonMap(p);
             EXPECT_EQ(map.value("clientName").toString(), QStringLiteral("client-a"));
             EXPECT_EQ(map.value("serverName").toString(), QStringLiteral("mgmt.example"));
             EXPECT_EQ(map.size(), 23);
         }},
        {"status as miniXML",
         {"VtMG", 0, 12, 2, {}},
         [](const QByteArray &p) {
             EXPECT_TRUE(p.startsWith(MiniXML::kDocumentHeader));
             QString name;
             EXPECT_EQ(MiniXML::readString(p, "clientName", name), 0);
             EXPECT_EQ(name, QStringLiteral("client-a"));
         }},
        {"preferences as JSON, password hidden",
         {"VtGP", 0, 13, 1, {}},
         [](const QByteArray &p) {
             const QVariantMap map = jsonMap(p);
             EXPECT_EQ(map.size(), 27);
             EXPECT_TRUE(map.contains("password"));
             EXPECT_EQ(map.value("password").toString(), QString());
             EXPECT_EQ(map.value("tornel1").toString(), QStringLiteral("cache.example"));
             // Searches the raw bytes too, so the password would also be found under some other
             // key.
             EXPECT_FALSE(p.contains("secret-pw"));
         }},
        {"preferences as miniXML, password hidden",
         {"VtGP", 0, 14, 0, {}},
         [](const QByteArray &p) {
             quint32 port = 0;
             EXPECT_EQ(MiniXML::readUInt32(p, "serverPort", port), 0);
             EXPECT_EQ(port, 20015u);
             // Starts as "x" so that an empty result proves that the reader stored the value.
             QString password = QStringLiteral("x");
             EXPECT_EQ(MiniXML::readString(p, "password", password), 0);
             EXPECT_EQ(password, QString());
         }},
        {"verify", {"VtEX", vttest::statusWord("VERI"), 15, 1, {}}, empty},
        {"own log tail",
         {"VtLo", 0, 16, 1, {}},
         [&](const QByteArray &p) {
             EXPECT_EQ(p.size(), VT::StatusServerRequestExecutor::kMaxLogTailBytes);
             EXPECT_EQ(p, longLog.right(p.size()));
         }},
        {"script name with a slash", {"ScLo", 7, 17, 1, "../x"}, empty},
        {"script log that does not exist", {"ScLo", 7, 18, 1, "postflight"}, empty},
        {"unknown code", {"Zz9!", 0, 19, 1, "abc"}, empty},
    };
    // Requests that cannot be served, such as an unknown code or a script name with a slash, still
    // get a full reply header with an empty payload. The header checks therefore apply to every
    // row.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<StatusReply> reply = ask(port, c.request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->magic, QByteArray("VaTr"));
        EXPECT_EQ(reply->code, c.request.code);
        EXPECT_EQ(reply->platform, quint8('L'));
        EXPECT_EQ(reply->echo, c.request.echo);
        EXPECT_EQ(reply->format, c.request.format);
        EXPECT_EQ(reply->length, quint32(reply->payload.size()));
        EXPECT_TRUE(reply->zeroElsewhere);
        c.checkPayload(reply->payload);
    }
    EXPECT_TRUE(prefs->verifyRequested);
    // An empty payload does not tell the peer why a log could not be read, so the reason is looked
    // for in the client's own log.
    EXPECT_TRUE(log.contains(QStringLiteral("Cannot open script log file: ")));
}

TEST_F(StatusServerTest, ListenerJoinsASplitRequestAndClosesBadOrOversizedOnes)
{
    const quint16 port = startListener();
    const QByteArray request = vttest::statusRequestBytes({"Zz9!", 0, 5, 1, "payload"});

    {
        vttest::StatusClient client;
        ASSERT_TRUE(client.connectTo(port));
        ASSERT_TRUE(client.send(request.left(20)));
        ASSERT_TRUE(client.send(request.mid(20, 40)));
        EXPECT_TRUE(client.pending().isEmpty());
        ASSERT_TRUE(client.send(request.mid(60)));
        const std::optional<StatusReply> reply = client.readReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->echo, 5u);
        EXPECT_TRUE(client.waitForClosed()); // one request per connection
    }

    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool answered;
    };
    // Exactly at the limit and with all its bytes present, so it must be answered; the next
    // request shows that one more is refused.
    StatusRequest largest{"Zz9!", 0, 6, 1, QByteArray(VT::kMaxStatusRequestPayload, 'p')};
    StatusRequest oversized{"Zz9!", 0, 7, 1, {}};
    // Declares one byte too many but sends no payload at all. The listener has to refuse it from
    // the header, without waiting for data that never comes.
    oversized.declaredLength = VT::kMaxStatusRequestPayload + 1;
    StatusRequest otherMagic{"VtMG", 0, 8, 1, {}};
    otherMagic.magic = "XaTr";
    const Case cases[] = {
        {"the largest payload", vttest::statusRequestBytes(largest), true},
        {"one byte more declared", vttest::statusRequestBytes(oversized), false},
        {"another magic", vttest::statusRequestBytes(otherMagic), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vttest::StatusClient client;
        ASSERT_TRUE(client.connectTo(port));
        ASSERT_TRUE(client.send(c.bytes));
        const std::optional<StatusReply> reply = client.readReply();
        EXPECT_EQ(reply.has_value(), c.answered);
        EXPECT_TRUE(client.waitForClosed());
        // A refused request must end in a plain close, with no partial reply left in the buffer.
        EXPECT_TRUE(client.pending().isEmpty());
    }
}

TEST_F(StatusServerTest, AnIdleConnectionDoesNotDelayTheNextPeer)
{
    const quint16 port = startListener();
    vttest::StatusClient idle;
    ASSERT_TRUE(idle.connectTo(port));
    // Ten bytes with the right magic but far short of the 52-byte header, so the listener has no
    // reason to refuse the connection and must keep waiting for the rest.
    ASSERT_TRUE(idle.send("VaTr123456"));

    // Sent while the first connection is still open and incomplete; a listener that served its
    // peers strictly one after another would not get to it.
    const std::optional<StatusReply> reply = ask(port, {"VtMG", 0, 3, 1, {}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->echo, 3u);
    EXPECT_TRUE(idle.pending().isEmpty());
}

// A change request in miniXML, as a status peer writes it.
QByteArray changeRequest(const QString &clientName)
{
    QByteArray document = MiniXML::kDocumentHeader;
    MiniXML::writeUtf16(document, "clientName", clientName);
    // An empty password is what a peer on the listener reads in the preference document. One that
    // edits the document and sends it back must not wipe the real password this way.
    MiniXML::writeUtf16(document, "password", QStringLiteral(""));
    MiniXML::writeUtf16(document, "serverName", QStringLiteral("evil.example"));
    MiniXML::writeUInt32(document, "serverPort", 30000);
    // Port 80 is one the client does not accept for the kiosk, so the test can see what happens to
    // a refused value.
    MiniXML::writeUInt32(document, "kioskPort", 80);
    MiniXML::writeUInt32(document, "tickleTime", 300);
    MiniXML::writeUtf16(document, "tornel1", QStringLiteral("cache2.example"));
    // Above 65535, the highest port. Cut down to 16 bits it would become 4464, which the test
    // would notice.
    MiniXML::writeUInt32(document, "tornel1Port", 70000);
    MiniXML::writeUtf16(document, "debugLevel", QStringLiteral("99")); // wrong type: skipped
    MiniXML::writeEnd(document);
    return document;
}

TEST_F(StatusServerTest, ListenerChangesPreferencesButNotTheServerOrPassword)
{
    vttest::LogCapture log;
    const quint16 port = startListener();
    int announced = 0;
    QObject::connect(prefs, &VT::PrefManager::preferencesChanged, prefs, [&] { ++announced; });
    // Remembered because the level belongs to the shared preferences; the test needs it unchanged,
    // not at some fixed number.
    const int debugLevel = prefs->debugLevel;

    const std::optional<StatusReply> reply = ask(port, {"VtsP", 0, 9, 1, changeRequest(QStringLiteral("client-b"))});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->payload.isEmpty());
    // The empty reply does not say that the changes are in place, so the fields are read after the
    // signal has arrived.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return announced > 0; }));

    EXPECT_EQ(prefs->clientName, QStringLiteral("client-b"));
    EXPECT_EQ(prefs->tickleInterval, 300);
    EXPECT_EQ(prefs->kioskPort, VT::PrefManager::kDefaultKioskPort);
    EXPECT_EQ(prefs->tornels[0].host, QStringLiteral("cache2.example"));
    // The host and the port are judged separately: the new host is taken, while the bad port
    // becomes 0 and neither the truncated 4464 nor the old 20013.
    EXPECT_EQ(prefs->tornels[0].port, 0);
    EXPECT_EQ(prefs->debugLevel, debugLevel);
    EXPECT_EQ(prefs->server.host, QStringLiteral("mgmt.example"));
    EXPECT_EQ(prefs->server.port, 20015);
    EXPECT_EQ(prefs->password, QStringLiteral("secret-pw"));
    // Each of these keys must cause exactly one warning that also names the peer's address.
    // tornel1 is among them although its new host is accepted, so a warning does not by itself
    // mean a refusal.
    for (const char *key : {"\"password\"", "\"serverName\"", "\"serverPort\"", "\"tornel1\""})
        EXPECT_TRUE(log.messages(QStringLiteral("WARN")).filter(QLatin1String(key)).filter("127.0.0.1").size() == 1)
            << key;
    EXPECT_TRUE(log.contains(QStringLiteral("New preferences received from client monitor")));
}

// Adds certificates to the base fixture. The client trusts the test CA because its certificate is
// copied into the trust store, and a second CA that is not copied there issues the certificate of
// a peer that must be rejected.
class OutgoingStatusTest : public StatusServerTest
{
protected:
    void SetUp() override
    {
        // Must come first: the trust store folder used further down is looked up through the paths
        // that the base sets.
        StatusServerTest::SetUp();
        ASSERT_TRUE(pki.createStandardSet()) << qPrintable(pki.errorString());
        ASSERT_TRUE(pki.createCa(QStringLiteral("other"), QStringLiteral("Other CA")));
        // The certificate names the address that the test connects to, so its unknown issuer is
        // the one thing wrong with it.
        ASSERT_TRUE(pki.issue(QStringLiteral("stranger"), QStringLiteral("other"), QStringLiteral("127.0.0.1"),
                              {QStringLiteral("IP:127.0.0.1")}, vttest::TestPki::Usage::Server));
        const QString store = VT::Paths::trustStoreFolder();
        ASSERT_TRUE(QDir().mkpath(store));
        QFile::setPermissions(store, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QFile::copy(pki.certPath(QStringLiteral("ca")), store + QStringLiteral("/ca.pem")));
        status->restart(0);
    }

    // Declared before pki, whose initializer already needs the folder's path.
    QTemporaryDir pkiDir;
    vttest::TestPki pki{pkiDir.path()};
};

TEST_F(OutgoingStatusTest, AnnouncesItselfAndAnswersRequestsSplitOrJoined)
{
    vttest::UpdateControllerStandin controller(pki.certificate(QStringLiteral("server")),
                                               pki.key(QStringLiteral("server")));
    ASSERT_TRUE(controller.isListening());

    // The id 0 stands for "none yet" and is announced as null, while 4242 is sent as a number. The
    // second round connects again, and the rest of the test uses that connection.
    for (const quint64 id : {quint64(0), quint64(4242)}) {
        SCOPED_TRACE(id);
        status->setClientId(id);
        status->connectToUpdateController(QStringLiteral("127.0.0.1"), controller.port());
        ASSERT_TRUE(controller.waitForEncrypted());
        // The notice arrives without any request. It has the layout of a reply, but its platform
        // is 0 where real replies carry 'L', and its echo is 0 because there is nothing to answer.
        const std::optional<StatusReply> notice = controller.readReply();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->magic, QByteArray("VaTr"));
        EXPECT_EQ(notice->code, QByteArray("CLID"));
        EXPECT_EQ(notice->platform, 0);
        EXPECT_EQ(notice->format, 1u);
        EXPECT_EQ(notice->echo, 0u);
        EXPECT_TRUE(notice->zeroElsewhere);
        EXPECT_EQ(notice->payload, id == 0 ? QByteArray(R"({"clientId":null})") : QByteArray(R"({"clientId":4242})"));
    }

    // Two requests in one write, then one split in two.
    const QByteArray first = vttest::statusRequestBytes({"VtMG", 0, 21, 1, {}});
    const QByteArray second = vttest::statusRequestBytes({"VtGP", 0, 22, 1, {}});
    // The handler must not stop after the first request in its buffer. Both are answered, in the
    // order they were sent, on a connection that stays open, unlike one to the listener.
    ASSERT_TRUE(controller.send(first + second));
    std::optional<StatusReply> reply = controller.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->echo, 21u);
    EXPECT_EQ(jsonMap(reply->payload).size(), 23);
    reply = controller.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->echo, 22u);
    // The verified peer sees the whole preference document.
    EXPECT_EQ(jsonMap(reply->payload).value("password").toString(), QStringLiteral("secret-pw"));

    const QByteArray split = vttest::statusRequestBytes({"Zz9!", 0, 23, 1, "abc"});
    // Byte 30 lies inside the 52-byte header, so the first part does not even contain the whole
    // header and must be kept until the rest arrives.
    ASSERT_TRUE(controller.send(split.left(30)));
    ASSERT_TRUE(controller.send(split.mid(30)));
    reply = controller.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->echo, 23u);

    // A declared payload above the bound ends the connection.
    StatusRequest oversized{"Zz9!", 0, 24, 1, {}};
    oversized.declaredLength = VT::kMaxStatusRequestPayload + 1;
    ASSERT_TRUE(controller.send(vttest::statusRequestBytes(oversized)));
    EXPECT_TRUE(controller.waitForDisconnected());
    // All earlier replies have been read by now, so any byte left here would be an answer to the
    // refused request.
    EXPECT_TRUE(controller.received().isEmpty());
}

TEST_F(OutgoingStatusTest, AnUnverifiedPeerGetsNothing)
{
    struct Case
    {
        const char *name;
        const char *certificate;
    };
    const Case cases[] = {
        {"certificate of an unknown CA", "stranger"},
        {"certificate for another host", "wrongname"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so the error logged for the first certificate cannot satisfy
        // the check for the second.
        vttest::LogCapture log;
        vttest::UpdateControllerStandin controller(pki.certificate(QLatin1String(c.certificate)),
                                                   pki.key(QLatin1String(c.certificate)));
        status->connectToUpdateController(QStringLiteral("127.0.0.1"), controller.port());
        EXPECT_TRUE(controller.waitForFailedHandshake());
        // Not even the client id notice may go out, although it is normally sent without being
        // asked for.
        EXPECT_TRUE(controller.received().isEmpty());
        // The peer can see the failed handshake before the client has logged its own error, so
        // events are processed until the message appears.
        EXPECT_TRUE(vttest::processEventsUntil(
            [&] { return log.contains(QStringLiteral("StatusConnectionHandler socket error: ")); }));
    }
}

} // namespace
