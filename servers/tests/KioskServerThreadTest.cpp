// The kiosk server against kiosk doubles on the loopback interface: the
// state pushes, the framing rules, the answered kinds, the simple requests,
// the listener's port and address, and the users that the kernel reports
// for a connection.
#include "servers/KioskServer.h"
#include "servers/KioskServerController.h"
#include "servers/KioskServerThread.h"
#include "servers/KioskSocket.h"

#include "core/AnalyticsManager.h"
#include "core/PrefManager.h"
#include "core/ProtobufFraming.h"
#include "network/KelvraRestClient.h"
#include "network/NetworkManager.h"
#include "security/ClientFingerprint.h"
#include "testing/FakeLoginManager.h"
#include "testing/KioskDouble.h"
#include "testing/LogCapture.h"
#include "testing/StandinHttpsServer.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>

namespace {

using gpb_kiosk::MsgWrapper;
using vttest::KioskDouble;

// Lets the kernel choose a port by asking for port 0, then gives it up again when the probe goes
// out of scope. The number is not reserved, so it should be used soon. 0 means that listening
// failed, and callers assert against it.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Besides testing the request itself, this serves as a marker. Answers arrive in order on a
// connection, so if the next frame is the answer to this id, nothing else was sent in between.
MsgWrapper verifyRequest(int id)
{
    MsgWrapper m;
    m.set_msgtype(gpb_kiosk::verifyReq);
    m.mutable_verifyreq()->set_requestid(id);
    return m;
}

// The next frame must be the verifyResp of that id.
void expectVerifyAnswer(KioskDouble &kiosk, int id)
{
    // If no frame comes, the ASSERT leaves this helper alone and the calling test runs on, already
    // marked as failed.
    const auto answer = kiosk.receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->msgtype(), gpb_kiosk::verifyResp);
    EXPECT_EQ(answer->verifyresp().requestid(), id);
}

// Starts a real server on a free loopback port for each test and stops it afterwards. The
// preferences are a process-wide instance, so what a test changes there through the port or a
// verify request is put back in TearDown.
class KioskServerThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The port must be in the preferences before the server starts. Listening begins on the
        // server's own thread, so the port is polled until it is no longer 0 and a kiosk can
        // connect.
        m_prefs->kioskPort = freePort();
        ASSERT_NE(m_prefs->kioskPort, 0);
        m_server = std::make_unique<KioskServer>();
        m_server->start();
        ASSERT_TRUE(vttest::waitUntil([this] { return m_server->thread()->listeningPort() != 0; }, 20000));
    }
    void TearDown() override
    {
        // The server ends first, so it is not running while the preferences are put back.
        m_server.reset();
        m_prefs->kioskPort = m_savedPort;
        m_prefs->verifyRequested = false;
    }

    quint16 port() const { return m_server->thread()->listeningPort(); }

    // A connected kiosk that has received its first state.
    std::unique_ptr<KioskDouble> connectKiosk(quint16 port = 0)
    {
        // A port of 0 means the current one. The first state is taken off the connection here, so
        // the next receive() in a test returns what the test itself has caused.
        auto kiosk = std::make_unique<KioskDouble>();
        EXPECT_TRUE(kiosk->connectTo(port ? port : this->port()));
        const auto first = kiosk->receive();
        EXPECT_TRUE(first.has_value());
        if (first) {
            EXPECT_EQ(first->msgtype(), gpb_kiosk::controllerState);
        }
        return kiosk;
    }

    VT::PrefManager *m_prefs = VT::PrefManager::instance();
    // Read when the fixture is constructed, which is before SetUp replaces the port with a free
    // one.
    const int m_savedPort = VT::PrefManager::instance()->kioskPort;
    std::unique_ptr<KioskServer> m_server;
};

TEST_F(KioskServerThreadTest, StateArrivesFirstAndABurstGivesOnePushWithTheLastState)
{
    auto kiosk = connectKiosk();
    // The ten changes come much faster than the interval over which the server gathers state
    // changes. They end up in one push, which carries the last text, "step 9".
    for (int i = 0; i < 10; ++i)
        m_server->controller()->setCurrentStatusText(QStringLiteral("step %1").arg(i));
    const auto push = kiosk->receive();
    ASSERT_TRUE(push.has_value());
    ASSERT_EQ(push->msgtype(), gpb_kiosk::controllerState);
    EXPECT_EQ(push->controllerstate().status_text(), "step 9");
    // Nothing else was pushed before the answer to a later request.
    ASSERT_TRUE(kiosk->send(verifyRequest(1)));
    expectVerifyAnswer(*kiosk, 1);
    EXPECT_TRUE(m_prefs->verifyRequested);
}

TEST_F(KioskServerThreadTest, APushReachesEveryConnectedKioskAlike)
{
    auto first = connectKiosk();
    auto second = connectKiosk();
    m_server->controller()->setCurrentStatusText(QStringLiteral("for both"));
    const auto one = first->receive();
    const auto two = second->receive();
    ASSERT_TRUE(one.has_value());
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(one->controllerstate().status_text(), "for both");
    // Comparing the serialized messages covers the whole state, not just the status text.
    EXPECT_EQ(one->SerializeAsString(), two->SerializeAsString());
}

TEST_F(KioskServerThreadTest, SplitJoinedAndUnreadableFramesAndUnexpectedKinds)
{
    auto kiosk = connectKiosk();
    vttest::LogCapture log;
    // Two good frames with an unreadable one between them. The writes cut after 2 bytes, inside
    // the four-byte length, and after 11, inside the first body; the third write brings the rest
    // of that body and both other frames. The reader must therefore wait for more data as well as
    // take several frames from one read.
    const QByteArray bytes = KioskDouble::frame(verifyRequest(1)) + KioskDouble::frame(QByteArray("{not json"))
                             + KioskDouble::frame(verifyRequest(2));
    ASSERT_TRUE(kiosk->sendRaw(bytes.left(2)));
    ASSERT_TRUE(kiosk->sendRaw(bytes.mid(2, 9)));
    ASSERT_TRUE(kiosk->sendRaw(bytes.mid(11)));
    expectVerifyAnswer(*kiosk, 1);
    expectVerifyAnswer(*kiosk, 2);
    // The unreadable frame is logged once and skipped. Its length was valid, so the reader still
    // finds the start of the next frame and the connection stays open.
    EXPECT_EQ(log.count(QStringLiteral("Error while reading request from kiosk, status = 2")), 1);

    // This kind normally goes from the server to the kiosk. Coming from a kiosk it is logged with
    // its number and otherwise ignored, and the next request is answered as usual.
    MsgWrapper tv;
    tv.set_msgtype(gpb_kiosk::startTvSessionRequest);
    tv.mutable_starttvsessionreq()->set_url("https://example");
    ASSERT_TRUE(kiosk->send(tv));
    ASSERT_TRUE(kiosk->send(verifyRequest(3)));
    expectVerifyAnswer(*kiosk, 3);
    EXPECT_TRUE(log.contains(QStringLiteral("KioskServer received unexpected message type: 7")));
}

TEST_F(KioskServerThreadTest, AnOversizedLengthClosesOnlyThatConnection)
{
    auto greedy = connectKiosk();
    auto other = connectKiosk();
    vttest::LogCapture log;
    // Only the announced length is sent: the decision cannot wait for data.
    QByteArray prefix(4, '\0');
    // Announces one byte more than the limit, in the big-endian order of the length prefix. The
    // smallest length over the limit shows exactly where it lies.
    qToBigEndian<quint32>(VT::kKioskRequestMaxFrameBytes + 1, prefix.data());
    ASSERT_TRUE(greedy->sendRaw(prefix + "{"));
    EXPECT_TRUE(greedy->waitForClose());
    ASSERT_TRUE(other->send(verifyRequest(4)));
    expectVerifyAnswer(*other, 4);
    EXPECT_TRUE(log.contains(QStringLiteral("closing a kiosk connection that announced a frame of %1 bytes")
                                 .arg(VT::kKioskRequestMaxFrameBytes + 1)));
}

TEST_F(KioskServerThreadTest, AKioskThatStopsReadingIsClosedBeforeItsOutputGrowsWithoutBound)
{
    auto stalled = connectKiosk();
    // The double takes no more from the kernel than this: the rest waits
    // in the daemon.
    stalled->socket().setReadBufferSize(1024);
    vttest::LogCapture log;
    // About 8.4 million ASCII characters, one byte each in UTF-8, so each push is a frame of a
    // little over 8 MiB.
    const QString big(8 << 20, QLatin1Char('x'));
    const QString closing = QStringLiteral("KioskServer: closing a kiosk connection that left ");
    // The number at the end makes each text new, since setting an unchanged text would push
    // nothing. The wait is longer than the gathering interval, so each text gets a push of its own
    // instead of being merged with the next. The loop ends as soon as the server reports that it
    // closes the connection.
    for (int i = 0; i < 16 && !log.contains(closing); ++i) {
        m_server->controller()->setCurrentStatusText(big + QString::number(i));
        vttest::waitUntil([&] { return log.contains(closing); }, KioskServerThread::kStateCoalesceMs + 200);
    }
    ASSERT_TRUE(log.contains(closing));
    const QString line = log.messages(QStringLiteral("WARN")).filter(closing).first();
    // Reads the byte count from the log line: the text after the fixed words, up to the next
    // space.
    const qint64 left = line.mid(line.indexOf(closing) + closing.size()).section(QLatin1Char(' '), 0, 0).toLongLong();
    EXPECT_GT(left, KioskSocket::kMaxUnsentBytes);
    // 9 MiB leaves room for one frame of 8 MiB of text and its wrapper. A larger figure would mean
    // that frames were still being queued after the cap had been passed.
    EXPECT_LT(left, KioskSocket::kMaxUnsentBytes + (qint64(9) << 20)) << "at most one frame beyond the cap";
}

TEST_F(KioskServerThreadTest, ClientStatusIsAnsweredWithTheStatusDocument)
{
    auto kiosk = connectKiosk();
    MsgWrapper request;
    request.set_msgtype(gpb_kiosk::clientStatusReq);
    request.mutable_clientstatusreq()->set_requestid(5);
    ASSERT_TRUE(kiosk->send(request));
    const auto answer = kiosk->receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->msgtype(), gpb_kiosk::clientStatusResp);
    EXPECT_EQ(answer->clientstatusresp().requestid(), 5);
    // The status travels as JSON text in a string field of the answer, so it has to be parsed
    // separately.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(answer->clientstatusresp().clientstatusjson()));
    EXPECT_TRUE(document.isObject());
    EXPECT_TRUE(document.object().contains(QStringLiteral("clientName")));
}

TEST_F(KioskServerThreadTest, SimpleRequestsBecomeRequestsAndAreCounted)
{
    // The counters are shared by the whole process, so the test compares the figures before and
    // after instead of expecting fixed totals.
    const QVariantMap before = VT::AnalyticsManager::instance()->countersForTest();
    auto kiosk = connectKiosk();
    MsgWrapper install;
    install.set_msgtype(gpb_kiosk::installReq);
    // The statuses sent here are deliberately not INSTALLED. The server replaces them according to
    // the kind of request, so both filesets must come out as INSTALLED below.
    for (auto [id, status] : {std::pair{12u, gpb_kiosk::KioskFileset::NOT_INSTALLED},
                              std::pair{13u, gpb_kiosk::KioskFileset::INSTALL_FAILED}}) {
        auto *f = install.mutable_installreq()->add_filesets();
        f->set_fileset_revision_id(id);
        f->set_status(status);
    }
    MsgWrapper uninstall;
    uninstall.set_msgtype(gpb_kiosk::uninstallReq);
    uninstall.mutable_uninstallreq()->add_filesets()->set_fileset_revision_id(14);
    MsgWrapper reinstall; // without filesets: counted, then dropped by the controller
    reinstall.set_msgtype(gpb_kiosk::reinstallReq);
    for (const MsgWrapper *m : {&install, &uninstall, &reinstall})
        ASSERT_TRUE(kiosk->send(*m));
    ASSERT_TRUE(kiosk->send(verifyRequest(6)));
    // The answer shows that the server has read the three requests before it. They reach the
    // controller through events of this thread, so the wait below has to process events and not
    // just sleep.
    expectVerifyAnswer(*kiosk, 6);

    KioskServerController *controller = m_server->controller();
    ASSERT_TRUE(vttest::processEventsUntil([&] { return controller->requests().size() == 2; }));
    const gpb_kiosk::Request &first = controller->requests().at(0);
    ASSERT_EQ(first.filesets_to_modify_size(), 2);
    EXPECT_EQ(first.filesets_to_modify(0).status(), gpb_kiosk::KioskFileset::INSTALLED);
    EXPECT_EQ(first.filesets_to_modify(1).status(), gpb_kiosk::KioskFileset::INSTALLED);
    EXPECT_EQ(first.filesets_to_modify(1).fileset_revision_id(), 13u);
    EXPECT_FALSE(first.has_logged_out());
    const gpb_kiosk::Request &second = controller->requests().at(1);
    ASSERT_EQ(second.filesets_to_modify_size(), 1);
    // The kiosk sent no status with this fileset; the kind of request alone made it NOT_INSTALLED.
    EXPECT_EQ(second.filesets_to_modify(0).status(), gpb_kiosk::KioskFileset::NOT_INSTALLED);

    const QVariantMap after = VT::AnalyticsManager::instance()->countersForTest();
    for (const char *name :
         {"kiosk2_install_app_requests", "kiosk2_uninstall_app_requests", "kiosk2_reinstall_app_requests"}) {
        const QString key = QLatin1String(name);
        // Each kind rises by exactly one: the install request with two filesets counts once, and
        // the empty reinstall counts although no request came of it.
        EXPECT_FLOAT_EQ(after.value(key).toFloat() - before.value(key).toFloat(), 1.0f) << name;
    }
}

TEST_F(KioskServerThreadTest, APortChangeMovesTheListener)
{
    // Must be read before the change, because port() reports the port currently in use.
    const quint16 oldPort = port();
    const quint16 newPort = freePort();
    ASSERT_NE(newPort, 0);
    m_prefs->kioskPort = newPort;
    // Changing the preference alone tells nobody. The signal makes the server look at it again,
    // and the wait covers the time its thread needs to move the listener.
    emit m_prefs->preferencesChanged(m_prefs);
    ASSERT_TRUE(vttest::waitUntil([&] { return port() == newPort; }, 20000));
    auto kiosk = connectKiosk(newPort);
    ASSERT_TRUE(kiosk->send(verifyRequest(7)));
    expectVerifyAnswer(*kiosk, 7);
    QTcpSocket old;
    old.connectToHost(QHostAddress::LocalHost, oldPort);
    // The old port must be closed and not merely joined by the new one.
    EXPECT_FALSE(old.waitForConnected(20000));
}

TEST_F(KioskServerThreadTest, OnlyTheLoopbackInterfaceListens)
{
    // Takes an IPv4 address of this machine that is not loopback; if there are several, the last
    // one stays. On a machine with none the test is skipped.
    QHostAddress outside;
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol)
            outside = address;
    if (outside.isNull())
        GTEST_SKIP() << "this machine has no address outside the loopback interface";
    QTcpSocket socket;
    socket.connectToHost(outside, port());
    EXPECT_FALSE(socket.waitForConnected(20000));
    // Insists on a refusal, since a connection that merely timed out would not show that nothing
    // listens on that address.
    EXPECT_EQ(socket.error(), QAbstractSocket::ConnectionRefusedError);
}

TEST_F(KioskServerThreadTest, RelayedGetsReachTheServerAndOnlyKnownKindsAreAnswered)
{
    // Builds a certificate authority and a server certificate for this test, so the relayed
    // requests run over real HTTPS against a local server whose authority is pinned below.
    QTemporaryDir dir;
    vttest::TestPki pki(dir.filePath(QStringLiteral("pki")));
    ASSERT_TRUE(pki.createStandardSet()) << qPrintable(pki.errorString());
    vttest::StandinHttpsServer::Options options;
    options.certificatePath = pki.certPath(QStringLiteral("server"));
    options.keyPath = pki.keyPath(QStringLiteral("server"));
    vttest::StandinHttpsServer server(options);
    ASSERT_TRUE(server.isListening());
    NetworkManager engine;
    NetworkManager::setInstance(&engine);
    RestClient::setPinnedCaCertificate(pki.certificate(QStringLiteral("ca")));
    KelvraRestClient::instance()->configure(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("s"), false);

    // The path contains this client's fingerprint, so the route must be built from the same value
    // that the server will use for its request.
    const QString fingerprint = VT::ClientFingerprint::instance()->fingerprint();
    const QByteArray invitePath = "/kiosk/v2/desktop/" + fingerprint.toUtf8() + "/users-to-invite";
    server.setRoute(invitePath, vttest::ScriptedResponse::json(200, R"(["ann"])"));
    server.setRoute("/api/organization_info", vttest::ScriptedResponse::text(500, "broken"));

    auto kiosk = connectKiosk();
    vttest::LogCapture log;
    auto get = [](int id, const char *kind) {
        MsgWrapper m;
        m.set_msgtype(gpb_kiosk::httpGetReq);
        m.mutable_httpgetreq()->set_requestid(id);
        m.mutable_httpgetreq()->set_kind(kind);
        return m;
    };
    // The unknown kind goes first. The next frame answers id 3, which shows that id 2 received no
    // answer at all, not even an error.
    ASSERT_TRUE(kiosk->send(get(2, "get_rid_of_everything")));
    ASSERT_TRUE(kiosk->send(get(3, "get_users_to_invite")));
    auto answer = kiosk->receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->msgtype(), gpb_kiosk::httpGetResp);
    EXPECT_EQ(answer->httpgetresp().requestid(), 3);
    EXPECT_EQ(answer->httpgetresp().body(), R"(["ann"])");
    EXPECT_FALSE(answer->httpgetresp().has_error());
    ASSERT_EQ(server.requestsTo(invitePath).size(), 1);
    EXPECT_TRUE(server.requestsTo(invitePath).first().clientCertificate.isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("Unknown request received from Kiosk: get_rid_of_everything")));

    // The route answers with status 500. The kiosk then gets a filled error and no body, so it can
    // tell a failure from an empty result.
    ASSERT_TRUE(kiosk->send(get(4, "get_organization_information")));
    answer = kiosk->receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->httpgetresp().requestid(), 4);
    EXPECT_FALSE(answer->httpgetresp().error().empty());
    EXPECT_FALSE(answer->httpgetresp().has_body());
    EXPECT_EQ(server.requests().size(), 2); // the unknown kind went nowhere

    // The pinned authority and the network engine are set for the whole process. The engine is a
    // local object, so the pointer to it must be cleared before this scope ends.
    RestClient::setPinnedCaCertificate(QSslCertificate());
    NetworkManager::setInstance(nullptr);
}

TEST_F(KioskServerThreadTest, PositionsAndSessionStartsTravelThroughTheKiosk)
{
    vttest::FakeLoginManager logins;
    logins.list = {{"1", 0, "x11"}};
    logins.activeBySeat.insert("seat0", "1");
    auto kiosk = connectKiosk();
    MsgWrapper claim; // this test's kiosk runs as root, which may name its user
    claim.set_msgtype(gpb_kiosk::filesetReq);
    claim.mutable_filesetreq()->set_logged_in_user_name("root");
    ASSERT_TRUE(kiosk->send(claim));
    // Waiting for the login makes sure that the server has dealt with the claimed name before a
    // position is asked for.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return !m_server->userLogins().empty(); }));

    // The queued call posts the request to the thread that the object belongs to instead of
    // running it here.
    QMetaObject::invokeMethod(m_server->thread(), &KioskServerThread::geoLocationReq, Qt::QueuedConnection);
    auto asked = kiosk->receive();
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->msgtype(), gpb_kiosk::geoLocationReq);

    QList<QGeoPositionInfo> positions;
    QList<QGeoPositionInfoSource::Error> errors;
    QObject::connect(m_server.get(), &KioskServer::geoLocationUpdated,
                     [&](const QGeoPositionInfo &info) { positions.append(info); });
    QObject::connect(m_server.get(), &KioskServer::geoLocationError,
                     [&](QGeoPositionInfoSource::Error error) { errors.append(error); });
    MsgWrapper resp;
    resp.set_msgtype(gpb_kiosk::geoLocationResp);
    resp.mutable_geolocationresp()->set_error(gpb_kiosk::geoLocationNoError);
    resp.mutable_geolocationresp()->set_latitude(47.5);
    resp.mutable_geolocationresp()->set_longitude(8.25);
    ASSERT_TRUE(kiosk->send(resp)); // no altitude: not a position
    // The same message is sent again, now with an altitude. The first copy must end in one error
    // and this one in one position, so the wait below asks for both.
    resp.mutable_geolocationresp()->set_altitude(400);
    resp.mutable_geolocationresp()->set_horizontalaccuracy(12);
    ASSERT_TRUE(kiosk->send(resp));
    ASSERT_TRUE(vttest::processEventsUntil([&] { return positions.size() == 1 && errors.size() == 1; }));
    EXPECT_EQ(errors.first(), QGeoPositionInfoSource::UnknownSourceError);
    const QGeoPositionInfo info = positions.first();
    EXPECT_DOUBLE_EQ(info.coordinate().altitude(), 400);
    EXPECT_DOUBLE_EQ(info.attribute(QGeoPositionInfo::HorizontalAccuracy), 12);
    // A value that the kiosk did not send stays absent instead of being reported as 0.
    EXPECT_FALSE(info.hasAttribute(QGeoPositionInfo::VerticalAccuracy));

    vttest::LogCapture log;
    // With remote access switched off, the request is logged and the kiosk hears nothing. The next
    // frame it receives carries the second address, which shows that the first was not sent.
    m_prefs->vncManaged = false;
    emit m_server->tvSessionRequested(QUrl(QStringLiteral("https://support.example/1")));
    ASSERT_TRUE(vttest::waitUntil(
        [&] { return log.contains(QStringLiteral("[startTVSession] Remote access to this device is disabled")); },
        20000));
    m_prefs->vncManaged = true;
    emit m_server->tvSessionRequested(QUrl(QStringLiteral("https://support.example/2")));
    const auto start = kiosk->receive();
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->msgtype(), gpb_kiosk::startTvSessionRequest);
    EXPECT_EQ(start->starttvsessionreq().url(), "https://support.example/2");
}

// uid and gid 65534 ("nobody") on every machine here.
// An interpreter that another account may run (a per-user one may not be).
QString systemPython()
{
    const QString system = QStringLiteral("/usr/bin/python3");
    return QFile::exists(system) ? system : QStringLiteral("python3");
}

constexpr uid_t kOtherUid = 65534;

TEST_F(KioskServerThreadTest, AKioskOfAnotherAccountCannotClaimAnotherUserNorReportItsLogout)
{
    if (getuid() != 0)
        GTEST_SKIP() << "starting a program under another account needs root";
    vttest::FakeLoginManager logins;
    // Both users have a graphical session and root's is the active one. A logout of root would
    // count here, while one of nobody must not.
    logins.list = {{"1", 0, "x11"}, {"2", kOtherUid, "x11"}};
    logins.activeBySeat.insert("seat0", "1");
    vttest::LogCapture log;

    // Written as raw JSON because a separate process sends it. It claims to be root, reports a
    // logout and asks for an install in a single message, so the test can see which parts are
    // kept.
    const QByteArray request = R"({"msgType":"filesetReq","filesetReq":{"filesetsToModify":)"
                               R"([{"filesetRevisionId":12,"status":"INSTALLED"}],)"
                               R"("hasLoggedOut":true,"loggedInUserName":"root"}})";
    // Notification requests and acknowledgements act for the verified user.
    const QByteArray ask =
        R"({"msgType":"getUserNotificationsReq","getUserNotificationsReq":{"requestId":3,"username":"root"}})";
    const QByteArray ack =
        R"({"msgType":"ackUserNotificationReq","ackUserNotificationReq":{"username":"root","messageId":1}})";
    QStringList asked, acked;
    QObject::connect(m_server.get(), &KioskServer::userNotificationsRequested,
                     [&](void *, int, const QString &user) { asked.append(user); });
    QObject::connect(m_server.get(), &KioskServer::userNotificationAcknowledged,
                     [&](int, const QString &user) { acked.append(user); });
    QProcess kiosk;
    // setpriv switches user and group and drops the extra groups before Python starts, so the
    // kernel reports nobody as the owner of the connection. The script is passed as text with -c,
    // so that account needs no access to the source directory.
    kiosk.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=%1").arg(kOtherUid), QStringLiteral("--regid=%1").arg(kOtherUid),
                 QStringLiteral("--clear-groups"), systemPython(), QStringLiteral("-c"),
                 QString::fromUtf8(vttest::readFile(vttest::sourceDir() + QStringLiteral("/testing/kiosk_double.py"))),
                 QString::number(port()), QString::fromUtf8(request), QString::fromUtf8(ask), QString::fromUtf8(ack)});
    ASSERT_TRUE(kiosk.waitForStarted());

    KioskServerController *controller = m_server->controller();
    ASSERT_TRUE(vttest::processEventsUntil([&] { return !controller->requests().isEmpty(); }))
        << kiosk.readAllStandardError().constData() << kiosk.readAllStandardOutput().constData();
    const gpb_kiosk::Request &got = controller->requests().first();
    // The name from the kernel replaces the claimed one, and the rest of the request is still
    // accepted.
    EXPECT_EQ(got.logged_in_user_name(), "nobody");
    EXPECT_TRUE(log.contains(QStringLiteral("ignoring the user name root that a kiosk of nobody sent")));
    KioskFilesetList lists[5];
    // The analysis decides whether the logout counts. It now sees a logout of nobody while root's
    // session is active, so the controller must not report one.
    controller->analyzeRequestsAndDetermineActions(controller->state(), lists[0], lists[1], lists[2], lists[3],
                                                   lists[4]);
    EXPECT_FALSE(controller->loggedOut());
    ASSERT_TRUE(vttest::processEventsUntil([&] { return !m_server->userLogins().empty(); }));
    EXPECT_EQ(m_server->userLogins().front().username(), QStringLiteral("nobody"));
    // The notification signals may come later than the install request, so they get their own
    // wait. Both must name the verified user although the messages said root.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return !asked.isEmpty() && !acked.isEmpty(); }));
    EXPECT_EQ(asked, QStringList{QStringLiteral("nobody")});
    EXPECT_EQ(acked, QStringList{QStringLiteral("nobody")});

    m_server.reset(); // closes the connection; the double then ends
    EXPECT_TRUE(kiosk.waitForFinished(20000)) << kiosk.readAllStandardError().constData();
    // A process that did not end in time is killed and waited for, so it does not outlive the
    // test.
    if (kiosk.state() != QProcess::NotRunning) {
        kiosk.kill();
        kiosk.waitForFinished();
    }
}

} // namespace
