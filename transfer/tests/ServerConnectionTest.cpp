/*
 * Drives a ServerConnection through whole exchanges and checks what was sent, which state and
 * signals changed, and what was logged or slept. The logon and tickle tests follow the normal
 * path, where a tickle needs the user ID that an earlier logon brought. The others cover what
 * replaces or interrupts that path: a changed port, a busy connection, mocks, retries, broken
 * replies, the message bus, and the push of inventory settings to an appliance.
 */
#include "transfer/tests/ServerConnectionFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace transfertest;
using vttest::BinaryProtocolStandin;

// TEST_F takes the suite name from the class, so this gives the shared fixture a name of its own
// here.
class ServerConnectionTest : public ServerConnectionFixture
{ };

// One session in order: a logon, the same logon again, then a tickle. The Emissions counters are
// attached before the first call and run through all three, so later counts are totals and not per
// call.
TEST_F(ServerConnectionTest, LogonAndTickleCarryTheClientsStateAndAdoptTheReplies)
{
    gpb_client::LoginResponse login = loginReply(42);
    *login.mutable_inventory_settings() = settings("inventory.test", 8443, "s3cret");
    // The server may rename the client: desk-7 goes out in the logon, yet the preferences end up
    // with this name.
    login.set_current_client_name("named-by-server");
    // The tickle repeats the logon's inventory settings, which must not raise the changed signal
    // again, and adds MDM settings, which are new and must raise theirs.
    gpb_client::TickleResponse tickle = tickleReply(8);
    *tickle.mutable_inventory_settings() = settings("inventory.test", 8443, "s3cret");
    *tickle.mutable_mdm_settings() = settings("mdm.test", 9443, "m");
    tickle.mutable_feature_flags()->set_is_http_filesets_enabled(true);
    gpb_client::FilesetIdList *again = tickle.add_reinstall_filesets_with_dependencies_list();
    again->set_top_fs(31);
    again->add_dependencies(32);
    again->add_dependencies(33);
    script({{QStringLiteral("F2BL"), QJsonArray{messageAnswer(login)}},
            {QStringLiteral("VTtk"), QJsonArray{messageAnswer(tickle)}}});

    Emissions userIds(m_connection.get(), &VT::ServerConnection::userIdChanged);
    Emissions attempts(m_connection.get(), &VT::ServerConnection::serverConnectionAttempted);
    Emissions locks(m_connection.get(), &VT::ServerConnection::lockStatusChanged);
    Emissions inventory(m_connection.get(), &VT::ServerConnection::inventorySettingsChanged);
    Emissions mdm(m_connection.get(), &VT::ServerConnection::mdmSettingsChanged);
    Emissions contacts(m_connection.get(), &VT::ServerConnection::serverContacted);

    quint64 userId = 0;
    ASSERT_TRUE(m_connection->logonToServer(QStringLiteral("desk-7"), &userId)) << qPrintable(m_log.text());
    EXPECT_EQ(userId, 42u);
    EXPECT_EQ(m_connection->userId(), 42u);
    EXPECT_EQ(userIds.size(), 1);
    EXPECT_EQ(attempts.size(), 1);
    EXPECT_TRUE(m_connection->isAllowed());
    EXPECT_EQ(locks.size(), 1);
    EXPECT_EQ(locks.at(0).toBool(), false);
    EXPECT_EQ(m_connection->serverModelVersion(), 7);
    EXPECT_EQ(m_catalog.restrictionChecks, 1); // 5 -> 7 outside imaging mode
    EXPECT_EQ(inventory.size(), 1);
    EXPECT_TRUE(m_display.loggedOn);
    EXPECT_FALSE(m_display.locked);
    EXPECT_EQ(m_display.text, QStringLiteral("Running..."));
    EXPECT_EQ(VT::PrefManager::instance()->clientName, QStringLiteral("named-by-server"));

    const QList<vttest::BinaryRequestRecord> logons = requestsOf(QStringLiteral("F2BL"));
    ASSERT_EQ(logons.size(), 1);
    EXPECT_EQ(logons[0].fields.value(QStringLiteral("platform")).toInt(), int('L'));
    // param3 announces the payload's length. param4 carries the user ID, still 0 before the first
    // logon and 42 in the tickle below.
    EXPECT_EQ(logons[0].fields.value(QStringLiteral("param3")).toInt(), logons[0].payload.size());
    EXPECT_EQ(logons[0].fields.value(QStringLiteral("param4")).toInt(), 0);
    gpb_client::Login sent;
    ASSERT_TRUE(sent.ParseFromString(logons[0].payload.toStdString()));
    EXPECT_EQ(sent.client_name(), "desk-7");
    EXPECT_EQ(sent.fingerprint().size(), 40u);
    EXPECT_FALSE(sent.client_version().empty());
    EXPECT_FALSE(sent.has_serial_number());
    EXPECT_FALSE(sent.has_ipaddress()); // no bus

    // The same user ID again: no new signal.
    ASSERT_TRUE(m_connection->logonToServer(QStringLiteral("desk-7")));
    EXPECT_EQ(userIds.size(), 1);

    ASSERT_EQ(m_connection->sendTickle(), VT::ServerConnection::TickleSent) << qPrintable(m_log.text());
    const QList<vttest::BinaryRequestRecord> tickles = requestsOf(QStringLiteral("VTtk"));
    ASSERT_EQ(tickles.size(), 1);
    EXPECT_EQ(tickles[0].fields.value(QStringLiteral("param4")).toInt(), 42);
    gpb_client::Tickle sentTickle;
    ASSERT_TRUE(sentTickle.ParseFromString(tickles[0].payload.toStdString()));
    // The user ID travels twice, in the header's param4 and in the message.
    EXPECT_EQ(sentTickle.user_id(), 42u);
    EXPECT_EQ(sentTickle.model_version(), 5); // the catalog's
    EXPECT_FALSE(sentTickle.imaging_client());
    // The total of two restriction checks is one for 5 to 7 and one for 7 to 8; the repeated
    // logon, again with 7, adds none.
    EXPECT_EQ(m_connection->serverModelVersion(), 8);
    EXPECT_EQ(m_catalog.restrictionChecks, 2);
    EXPECT_EQ(inventory.size(), 1); // unchanged
    ASSERT_EQ(mdm.size(), 1);
    EXPECT_EQ(m_connection->mdmSettings().host(), "mdm.test");
    EXPECT_TRUE(m_connection->featureFlags().is_http_filesets_enabled());
    ASSERT_EQ(m_catalog.reinstalls.size(), 1);
    EXPECT_EQ(m_catalog.reinstalls[0].first, 31u);
    EXPECT_EQ(m_catalog.reinstalls[0].second, (QSet<quint32>{32, 33}));
    // One contact per answered request: two logons and one tickle.
    EXPECT_EQ(contacts.size(), 3);
    // The shared secret travels, but is never logged.
    EXPECT_FALSE(m_log.contains(QStringLiteral("s3cret")));
}

TEST_F(ServerConnectionTest, TickleRepliesChangeTheStandingAndFailuresChangeNothing)
{
    Emissions locks(m_connection.get(), &VT::ServerConnection::lockStatusChanged);
    Emissions inventory(m_connection.get(), &VT::ServerConnection::inventorySettingsChanged);
    Emissions dataCollection(m_connection.get(), &VT::ServerConnection::allowedUserDataCollectionChanged);

    // Not logged on: nothing is sent.
    EXPECT_EQ(m_connection->sendTickle(), VT::ServerConnection::TickleNotLoggedOn);
    EXPECT_TRUE(m_server->requests().isEmpty());

    gpb_client::LoginResponse login = loginReply(42);
    *login.mutable_inventory_settings() = settings("inventory.test", 8443, "x");
    gpb_client::TickleResponse locked = tickleReply(7);
    locked.set_user_locked(true);
    locked.set_user_archived(true);
    locked.set_allow_user_data_collection(false);
    script({{QStringLiteral("F2BL"), QJsonArray{messageAnswer(login)}},
            {QStringLiteral("VTtk"), QJsonArray{messageAnswer(locked), closeWithoutReply()}}});
    ASSERT_TRUE(m_connection->logonToServer(QStringLiteral("desk")));
    ASSERT_EQ(inventory.size(), 1);

    m_connection->setBusyForTest(true);
    EXPECT_EQ(m_connection->sendTickle(), VT::ServerConnection::TickleBusy);
    m_connection->setBusyForTest(false);
    EXPECT_TRUE(requestsOf(QStringLiteral("VTtk")).isEmpty());

    ASSERT_EQ(m_connection->sendTickle(), VT::ServerConnection::TickleSent);
    EXPECT_FALSE(m_connection->isAllowed());
    EXPECT_TRUE(m_display.locked);
    // The first emission came from the logon, which reported false.
    ASSERT_EQ(locks.size(), 2);
    EXPECT_EQ(locks.at(1).toBool(), true);
    EXPECT_TRUE(m_connection->isArchived());
    // Without inventory settings the stored ones go back to the default.
    ASSERT_EQ(inventory.size(), 2);
    EXPECT_EQ(m_connection->inventorySettings().host(), "localhost");
    ASSERT_EQ(dataCollection.size(), 1);
    EXPECT_FALSE(m_connection->allowUserDataCollection());

    // The next tickle finds the connection closed without a reply.
    EXPECT_EQ(m_connection->sendTickle(), VT::ServerConnection::TickleFailed);
    EXPECT_TRUE(m_connection->isArchived());
    // Still two: a failed tickle must not be taken for an unlock.
    EXPECT_EQ(locks.size(), 2);
    EXPECT_TRUE(m_log.contains(QStringLiteral("Could not send tickle to server - doing nothing, will retry later.")));
}

// An answered logon returns true even when the ID is 0, so a caller has to look at the ID as well.
// The ID is primed with 99 and the display with loggedOn = true, so the test can see both being
// reset.
TEST_F(ServerConnectionTest, ALogonWithUserIdZeroLeavesTheClientLoggedOff)
{
    script({{QStringLiteral("F2BL"), QJsonArray{messageAnswer(loginReply(0))}}});
    Emissions attempts(m_connection.get(), &VT::ServerConnection::serverConnectionAttempted);
    m_display.loggedOn = true;
    quint64 userId = 99;
    EXPECT_TRUE(m_connection->logonToServer(QStringLiteral("desk"), &userId)); // answered
    EXPECT_EQ(userId, 0u);
    EXPECT_EQ(m_connection->userId(), 0u);
    EXPECT_FALSE(m_connection->isAllowed());
    EXPECT_FALSE(m_display.loggedOn);
    // The signal stays silent here, although it fires once for a logon that succeeds and once for
    // one that fails altogether.
    EXPECT_EQ(attempts.size(), 0);
    EXPECT_TRUE(m_log.contains(QStringLiteral("Could connect to server, but received userID = 0.")));
    EXPECT_EQ(m_connection->sendTickle(), VT::ServerConnection::TickleNotLoggedOn);
}

TEST_F(ServerConnectionTest, AFailedLogonOnTheAdminPortIsTriedOnceMoreOnTheServerPort)
{
    // Without a certificate every request fails before the network.
    QFile::remove(m_world.dataRoot() + QStringLiteral("/client.crt"));
    const QString refused = QStringLiteral("no certificate yet");
    struct Row
    {
        int port;
        int requests;
        int portAfter;
    };
    // 20016 is the default admin port: one try there, a switch to 20015 and one more try make two
    // refusals. 20020 is not that port and gets a single try. In both rows the signal fires once
    // per logon call, not once per try.
    for (const Row row : {Row{20016, 2, 20015}, Row{20020, 1, 20020}}) {
        pointPreferencesAt(0, row.port);
        // The log keeps growing over the loop, so the refusals of earlier rows are subtracted.
        const int before = m_log.count(refused);
        Emissions attempts(m_connection.get(), &VT::ServerConnection::serverConnectionAttempted);
        EXPECT_FALSE(m_connection->logonToServer(QStringLiteral("desk")));
        EXPECT_EQ(m_log.count(refused) - before, row.requests) << row.port;
        // The switch to 20015 stays in the preferences although the second try failed too.
        EXPECT_EQ(VT::PrefManager::instance()->server.port, row.portAfter);
        EXPECT_EQ(attempts.size(), 1);
    }
    EXPECT_TRUE(m_log.contains(QStringLiteral(
        "[logonToServer]: port matches default admin port: 20016, changing to default server port: 20015")));
    EXPECT_TRUE(m_server->requests().isEmpty());
    EXPECT_EQ(m_server->eventCount(QStringLiteral("connection")), 0);
}

TEST_F(ServerConnectionTest, ANewConnectionStartsWithAnEmptyScratchFolder)
{
    const QString scratch = VT::Paths::dataFolder().filePath(QStringLiteral("tmp_data"));
    ASSERT_TRUE(QFileInfo(scratch).isDir());
    // The stale file sits in a subfolder, so the clean-up has to remove folders with their
    // contents, not just loose files.
    ASSERT_TRUE(vttest::writeFile(scratch + QStringLiteral("/index-left/stale"), "old"));
    // The clean-up happens in the constructor. A second connection over the same data root
    // therefore also wipes what the first one had in the scratch folder.
    const VT::ServerConnection again(nullptr, &m_security);
    EXPECT_TRUE(QFileInfo(scratch).isDir());
    EXPECT_TRUE(QDir(scratch).isEmpty());
}

TEST_F(ServerConnectionTest, ABusyConnectionRefusesARequestWithoutTouchingAnything)
{
    m_connection->setBusyForTest(true);
    TornelRequest header;
    header.requestType = VT::BR_SERVER_SEND_TICKLE;
    QByteArray payload("x");
    // The request is refused at once and not queued: no connection is opened and no retry pause is
    // taken.
    EXPECT_FALSE(m_connection->sendRawRequest(header, "test", payload));
    EXPECT_TRUE(m_log.contains(QStringLiteral("[sendRequest] Could not send request")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("already busy sending a request.")));
    EXPECT_EQ(m_server->eventCount(QStringLiteral("connection")), 0);
    EXPECT_TRUE(m_sleeper.sleeps.isEmpty());
}

// Answers tickles with fixed bytes.
class TickleMock : public VT::ServerRequestAbstractMock
{
public:
    // The code alone decides; the payload is ignored.
    bool matches(const TornelRequest &header, const QByteArray &) const override
    {
        return header.requestType == VT::BR_SERVER_SEND_TICKLE;
    }
    // Nothing is added to these bytes: the caller reads back the same six characters from the
    // reply device.
    QByteArray answer(const TornelRequest &) override { return QByteArrayLiteral("canned"); }
};

// Where the body is handed to a child process, this one returns before a mock is built, so the
// mode stays off for the tests that follow here.
TEST_F(ServerConnectionTest, QaMocksAnswerWithoutTheNetworkOrACertificate)
{
    // A mock switches QA mode on for the rest of the process.
    if (vttest::handedToChildProcess())
        return;
    // Holds as long as no mock has been built in this process.
    EXPECT_FALSE(VT::qaMockModeEnabled());
    // Without a certificate a normal request is refused before the network, so an answer below
    // shows that the mock is consulted first. Loading again confirms that the security object no
    // longer has a certificate to offer.
    QFile::remove(m_security.certificateFilePath());
    ASSERT_TRUE(m_security.loadCertAndPKey().certificate().isNull());
    // Construction enters the mock into the registry and destruction takes it out, so it has to
    // live as long as the requests it should answer.
    auto mock = std::make_unique<TickleMock>();
    EXPECT_TRUE(VT::qaMockModeEnabled());
    EXPECT_EQ(VT::qaMockRegistry(), QList<VT::ServerRequestAbstractMock *>{mock.get()});

    TornelRequest tickle;
    tickle.requestType = VT::BR_SERVER_SEND_TICKLE;
    QByteArray payload("x");
    const VT::ReplyDevice reply = m_connection->sendRawRequest(tickle, "test", payload);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->readAll(), "canned");
    EXPECT_EQ(mock->hitCount(), 1);

    // With the mode on, a request that no mock matches fails and is counted. It does not go on to
    // the server.
    TornelRequest logon;
    logon.requestType = VT::BR_SERVER_LOGON_2;
    EXPECT_FALSE(m_connection->sendRawRequest(logon, "test", payload));
    EXPECT_EQ(VT::unmatchedMockRequests(), 1);
    EXPECT_EQ(mock->hitCount(), 1);
    EXPECT_EQ(m_server->eventCount(QStringLiteral("connection")), 0);
    // The mock path has to release the busy state as well, or the next request would be refused.
    EXPECT_FALSE(m_connection->isBusy());

    mock.reset();
    EXPECT_TRUE(VT::qaMockRegistry().isEmpty());
    EXPECT_TRUE(VT::qaMockModeEnabled()) << "the mode stays on for the run";
}

TEST_F(ServerConnectionTest, AnUnreachableServerIsRetriedByTheScheduleThenTheListIsReset)
{
    // The fixture passes the new port to the live connection, which then tries a port where
    // nothing listens.
    pointPreferencesAt(closedPort());
    Emissions lost(m_connection.get(), &VT::ServerConnection::connectionLost);
    TornelRequest header;
    header.requestType = VT::BR_SERVER_SEND_TICKLE;
    QByteArray payload;
    EXPECT_FALSE(m_connection->sendRawRequest(header, "test", payload));
    // Twenty pauses, each 1000 ms longer than the one before until the cap of 10000 ms is reached
    // at the tenth.
    const QList<qint64> expected{1000,  2000,  3000,  4000,  5000,  6000,  7000,  8000,  9000,  10000,
                                 10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000};
    EXPECT_EQ(m_sleeper.sleeps, expected);
    // One signal for each pause in the schedule.
    EXPECT_EQ(lost.size(), 20);
    EXPECT_TRUE(m_log.contains(QStringLiteral("[sendRequest] reached max retry count - try next tornel if possible")));
    EXPECT_TRUE(
        m_log.contains(QStringLiteral("[sendRequest] Operation failed (reason = could not connect) - sleep 1000ms and "
                                      "retry (1/20) - 127.0.0.1:")));
    // Giving up must also release the connection, or later requests would be turned away as busy.
    EXPECT_FALSE(m_connection->isBusy());

    // Inside another request: one attempt, no retry.
    m_sleeper.sleeps.clear();
    {
        // The guard makes the connector count as being inside a request. Retrying here would hold
        // up that outer request for the whole schedule.
        const VT::client::Connector::RequestGuard outer(m_connection->connector());
        EXPECT_FALSE(m_connection->sendRawRequest(header, "test", payload));
    }
    EXPECT_TRUE(m_sleeper.sleeps.isEmpty());
}

// Calls handleRetry directly, without a server. Its result says whether to try again, and the
// pause is taken inside the call.
TEST(ServerConnectionRetry, TheScheduleGrowsToItsCapAndEndsAtTheMaximum)
{
    RecordingSleeper sleeper;
    // Refers to the sleeper, which is therefore declared first and outlives it.
    const VT::TransferSleeper::Override installed(sleeper);
    // No request is sent, so the connection can do without a security object.
    VT::ServerConnection connection(nullptr, nullptr);
    for (const RetryPolicy policy : {kConnectionRetryPolicy, kBusyUpstreamRetryPolicy}) {
        sleeper.sleeps.clear();
        quint32 n = 0;
        // n is the number of retries granted so far. The call with n equal to maxRetries is the
        // first one refused and ends the loop.
        while (connection.handleRetry(n, policy, QStringLiteral("test"), QStringLiteral("why"), true))
            ++n;
        EXPECT_EQ(n, policy.maxRetries);
        QList<qint64> expected;
        // The pause before retry n is (n + 1) * stepMs, cut at capMs. The multiplication is done
        // in 64 bits, before the comparison with the cap.
        for (quint32 i = 0; i < policy.maxRetries; ++i)
            expected.append(qMin(qint64(i + 1) * policy.stepMs, policy.capMs));
        EXPECT_EQ(sleeper.sleeps, expected);
    }
    // {60, 500, 20000} reaches its cap at n = 39.
    EXPECT_EQ(kBusyUpstreamRetryPolicy.sleepBeforeRetryMs(38), 19500);
    // One step earlier the pause is 39 * 500 = 19500; here 40 * 500 = 20000 just meets the cap,
    // which holds for larger n.
    EXPECT_EQ(kBusyUpstreamRetryPolicy.sleepBeforeRetryMs(39), 20000);
    sleeper.sleeps.clear();
    // A last argument of false refuses the retry even at n = 0, and does so without a pause.
    EXPECT_FALSE(connection.handleRetry(0, kConnectionRetryPolicy, QStringLiteral("t"), QStringLiteral("r"), false));
    EXPECT_TRUE(sleeper.sleeps.isEmpty());
}

TEST_F(ServerConnectionTest, RepliesThatAreTooLongOrCutShortFail)
{
    // Announces one byte more than the limit while the body has just two, so the refusal has to
    // come from the announced length.
    const QJsonObject huge{
        {QStringLiteral("parts"),
         QJsonArray{QJsonObject{{QStringLiteral("kind"), QStringLiteral("message")},
                                {QStringLiteral("length"), qint64(VT::ServerConnection::kMaxReplyBytes) + 1},
                                {QStringLiteral("hex"), QStringLiteral("0801")}}}}};
    // Sends the four bytes of VT::kProtocolMagic and then closes: the header begins correctly but
    // is cut short.
    const QJsonObject shortHeader{
        {QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("kind"), QStringLiteral("raw")},
                                                         {QStringLiteral("hex"), QStringLiteral("56615472")}}}},
        {QStringLiteral("close"), true}};
    script({{QStringLiteral("VTtk"), QJsonArray{huge}}, {QStringLiteral("gFIN"), QJsonArray{shortHeader}}});

    gpb_client::Tickle tickle;
    tickle.set_user_id(1);
    tickle.set_model_version(1);
    gpb_client::TickleResponse reply;
    EXPECT_FALSE(m_connection->sendRequestAndReadResponse(VT::BR_SERVER_SEND_TICKLE, tickle, reply, "test"));
    EXPECT_TRUE(m_log.contains(QStringLiteral("[readResponse] Couldn't read gpb response from server, status = 2")));

    TornelRequest header;
    header.requestType = VT::BR_REQUEST_FILE_INFO_2;
    QByteArray payload;
    // Sending succeeds and hands back a device; the cut-off reply shows up later, when the header
    // is read from it.
    VT::ReplyDevice device = m_connection->sendRawRequest(header, "test", payload);
    ASSERT_TRUE(device);
    TornelReply replyHeader(2);
    replyHeader.wait.stepMs = 2000;
    EXPECT_FALSE(m_connection->readReplyHeader(device.get(), replyHeader));
    EXPECT_TRUE(
        m_log.contains(QStringLiteral("Failed to read TornelReply. Received size doesn't match expected size.")));
}

TEST_F(ServerConnectionTest, BusRequestsGoOverTheBusFirstAndFallBackToTheDirectConnection)
{
    vttest::NatsServer nats;
    ASSERT_TRUE(nats.start()) << qPrintable(nats.error());
    msg::nats::MessagingController bus(nullptr);
    bus.setClientMessageSecurityHandler(std::make_unique<vttest::FakeMessageSecurityHandler>());
    bus.configureClientConnection(nats.clientConfiguration());
    // The bus connects while events are processed. Logging on before that might exercise the
    // fallback and not the bus.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return bus.isConnected(); }, 10000));
    auto responder = std::make_unique<vttest::NatsResponder>(nats);
    // The bus reply is the login message with its length in front, written into memory through a
    // QBuffer.
    const QByteArray answer = [this] {
        QByteArray framed;
        QBuffer buffer(&framed);
        buffer.open(QIODevice::WriteOnly);
        VT::writeDelimitedMessageNoWait(loginReply(42), &buffer);
        return framed;
    }();
    ASSERT_TRUE(responder->serve("client.server.client_request", [answer](const vttest::NatsResponder::Request &) {
        return vttest::NatsResponder::Answer{true, answer, {}};
    }));
    // Initializes the connection again, this time with the bus, once that is connected.
    m_connection->initialize(false, 5, &bus);
    script({{QStringLiteral("F2BL"), QJsonArray{messageAnswer(loginReply(43))}}});

    ASSERT_TRUE(m_connection->logonToServer(QStringLiteral("desk"))) << qPrintable(m_log.text());
    EXPECT_EQ(m_connection->userId(), 42u);
    const QList<vttest::NatsResponder::Request> served = responder->served();
    ASSERT_EQ(served.size(), 1);
    // The 32-byte header, then the message.
    const QByteArray data = served[0].data;
    ASSERT_GT(data.size(), TornelRequest::kSize);
    // Bytes 4 to 7 of the header hold the request code in letter order, highest byte first.
    EXPECT_EQ(data.mid(4, 4), QByteArray("F2BL"));
    gpb_client::Login sent;
    ASSERT_TRUE(sent.ParseFromString(data.mid(TornelRequest::kSize).toStdString()));
    // With a bus the logon carries the client's address; without one the field is left out, as the
    // first test checks.
    EXPECT_FALSE(sent.ipaddress().empty());
    EXPECT_TRUE(m_server->requests().isEmpty());

    // A code that may not travel over the bus goes straight to the server.
    TornelRequest info;
    info.requestType = VT::BR_REQUEST_FILE_INFO_2;
    QByteArray none;
    EXPECT_TRUE(m_connection->sendRawRequest(info, "test", none));
    // Still the one logon from before, so the file info request did not pass through the bus.
    EXPECT_EQ(responder->served().size(), 1);
    EXPECT_TRUE(m_server->waitForEvents(QStringLiteral("request"), 1));

    // Without a responder the bus request fails and the same call goes on
    // over the direct connection.
    responder.reset();
    ASSERT_TRUE(m_connection->logonToServer(QStringLiteral("desk"))) << qPrintable(m_log.text());
    EXPECT_EQ(m_connection->userId(), 43u);
    // One direct logon in total, since the first went over the bus.
    EXPECT_EQ(requestsOf(QStringLiteral("F2BL")).size(), 1);
    EXPECT_TRUE(m_log.contains(QStringLiteral("ServerConnection::sendRequest failing to send request of type F2BL")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("[sendRequest] Sent request F2BL over direct connection worked.")));
    // Takes the bus away from the connection before the local bus object is destroyed; the
    // fixture's connection outlives this function.
    m_connection->initialize(false, 5, nullptr);
}

// A line counts when it is "Listen", one space and a number up to the end of the line. In the
// second row the comment, the address, the protocol suffix and the double space are passed over,
// so 446 is taken, and the later 447 no longer matters.
TEST_F(ServerConnectionTest, TheAppliancePortIsTheFirstPlainListenLine)
{
    struct Row
    {
        const char *text;
        int port;
    };
    const Row rows[] = {
        {"Listen 443\n", 443},
        {"# Listen 80\nListen 127.0.0.1:8443\nListen 444 https\nListen  445\nListen 446\nListen 447\n", 446},
        {"ServerName x\n", 20444},
        {nullptr, 20444}, // no file
    };
    QTemporaryDir dir;
    for (const Row &row : rows) {
        // A new connection per row, because the port is remembered after the first call.
        VT::ServerConnection connection(nullptr, &m_security);
        const QString path = dir.filePath(QStringLiteral("ssl.conf"));
        QFile::remove(path);
        // A row without text leaves the file absent, which must give the same fallback as a file
        // without a Listen line.
        if (row.text) {
            ASSERT_TRUE(vttest::writeFile(path, row.text));
        }
        connection.setApacheConfigPathForTest(path);
        EXPECT_EQ(connection.imagingAppliancePort(), row.port) << (row.text ? row.text : "no file");
        // Read once per run.
        ASSERT_TRUE(vttest::writeFile(path, "Listen 999\n"));
        // The rewritten file must not be picked up. That holds for the fallback too: 20444 stays
        // although a usable Listen line has since appeared.
        EXPECT_EQ(connection.imagingAppliancePort(), row.port);
    }
    EXPECT_TRUE(m_log.contains(QStringLiteral("Could not read apache config, fall back to 20444")));
}

TEST_F(ServerConnectionTest, AnImagingClientLogsOnAsImagingAndPushesTheInventorySettingsToTheAppliance)
{
    vttest::TrustedStandinServer appliance;
    ASSERT_TRUE(appliance.isReady()) << qPrintable(appliance.errorString());
    // Two answers in order: 200 for the push after the logon, 500 for the one after the tickle.
    appliance.server().setRoute("POST", "/imaging/set_inventory_settings/",
                                {vttest::ScriptedResponse::json(200, "{}"), vttest::ScriptedResponse::json(500, "{}")});
    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("ssl.conf"));
    ASSERT_TRUE(vttest::writeFile(conf, QStringLiteral("Listen %1\n").arg(appliance.server().port()).toUtf8()));

    gpb_client::LoginResponse login = loginReply(9);
    *login.mutable_inventory_settings() = settings("inventory.test", 8443, "shared-1");
    // Differs from the logon's settings in the secret alone, which is enough to count as a change
    // and cause a second post.
    gpb_client::TickleResponse tickle = tickleReply(7);
    *tickle.mutable_inventory_settings() = settings("inventory.test", 8443, "shared-2");
    script({{QStringLiteral("VTIL"), QJsonArray{messageAnswer(login)}},
            {QStringLiteral("VTtk"), QJsonArray{messageAnswer(tickle)}}});

    // Outside imaging mode nothing is posted.
    m_connection->setInventorySettings(settings("elsewhere.test", 1, "z"));
    EXPECT_TRUE(appliance.server().requests().isEmpty());

    // Set before the port is first asked for, since the file is read once and the result kept.
    m_connection->setApacheConfigPathForTest(conf);
    m_connection->initialize(true, 5, nullptr);
    ASSERT_TRUE(m_connection->logonToServer(QStringLiteral("imager"))) << qPrintable(m_log.text());
    EXPECT_EQ(requestsOf(QStringLiteral("VTIL")).size(), 1);
    EXPECT_TRUE(requestsOf(QStringLiteral("F2BL")).isEmpty());
    EXPECT_EQ(m_catalog.restrictionChecks, 0); // not in imaging mode
    // The server's version is adopted in imaging mode as well, though no restriction check follows
    // from it.
    EXPECT_EQ(m_connection->serverModelVersion(), 7);

    const QList<vttest::RecordedRequest> posts = appliance.server().requests();
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].header("Content-Type"), QByteArray("application/json"));
    const QJsonObject body = QJsonDocument::fromJson(posts[0].body).object();
    EXPECT_EQ(body.value(QStringLiteral("shared_key")).toString(), QStringLiteral("shared-1"));
    EXPECT_TRUE(
        body.value(QStringLiteral("url")).toString().startsWith(QStringLiteral("https://inventory.test:8443/")));

    // A failed push is logged and forgotten.
    ASSERT_EQ(m_connection->sendTickle(), VT::ServerConnection::TickleSent);
    // The 500 answer brings no further post, and the tickle itself still counts as sent.
    ASSERT_EQ(appliance.server().requests().size(), 2);
    EXPECT_TRUE(m_log.contains(QStringLiteral("Could not update Inventory settings into Appliance:")));
    // The failure message has to leave the secret out as well.
    EXPECT_FALSE(m_log.contains(QStringLiteral("shared-2")));
}

} // namespace
