// The health service against the stand-in management server over real TLS:
// the heartbeat's requests, the binary HealthCheck answers and the signal
// that tells up/down changes and changed answers only.
#include "network/DjangoService.h"
#include "network/tests/HttpTestFixture.h"
#include "testing/TestSupport.h"

#include "core/ProtobufFraming.h"

#include <QCoreApplication>
#include <QThread>

namespace {

// One emission of serviceStatusChanged, kept so that a test can check the order and the content of
// the signals.
struct StatusSeen
{
    bool up;
    vt_rest_server::HealthCheck check;
};

QByteArray healthBody(vt_rest_server::HealthCheck::FcmStatus fcm, bool apn = true)
{
    vt_rest_server::HealthCheck check;
    check.set_fcm_status(fcm);
    check.set_apn_cert_uploaded(apn);
    check.set_root_cert_configured(true);
    return VT::serializeMessage(check);
}

vttest::ScriptedResponse binary(int status, const QByteArray &body)
{
    return vttest::ScriptedResponse::json(status, body, QByteArrayLiteral("application/octet-stream"));
}

class DjangoServiceTest : public RestTest
{
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // A fatal failure in the base class only leaves its own SetUp, so it has to be checked
        // here before m_server is used.
        if (HasFatalFailure())
            return;
        service = std::make_unique<VT::DjangoService>(QStringLiteral("127.0.0.1"), int(m_server->port()));
        // With context as the receiver, an emission from another thread is queued to the main
        // thread. The list is then changed in that thread alone and needs no lock, but it grows
        // only while events are processed.
        QObject::connect(service.get(), &VT::DjangoService::serviceStatusChanged, &context,
                         [this](bool up, const vt_rest_server::HealthCheck &check) {
                             seen.append({up, check});
                         });
    }
    void TearDown() override
    {
        // The service goes first, in the reverse order of SetUp, while the fixture it was built on
        // still exists.
        service.reset();
        RestTest::TearDown();
    }

    // A configuration change makes a running heartbeat check at once.
    void reconfigure(const QString &secret)
    {
        // Host and port are the same in each call, so the secret alone decides whether the call is
        // a change.
        gpb_server::MdmServerConfiguration configuration;
        configuration.set_host("127.0.0.1");
        configuration.set_server_ssl_port(m_server->port());
        configuration.set_shared_secret(secret.toStdString());
        service->configure(configuration);
    }
    bool waitForSignals(int count)
    {
        // This returns as soon as enough signals have arrived and does not notice extra ones,
        // which is why the tests also compare the exact size.
        return vttest::processEventsUntil([&] { return seen.size() >= count; });
    }

    QObject context; // receives the signal in the main thread
    std::unique_ptr<VT::DjangoService> service;
    QList<StatusSeen> seen;
};

} // namespace

TEST_F(DjangoServiceTest, TheHeartbeatSignalsOnlyChangesOfTheService)
{
    // The answers are used in order, one for each request: s1 and s2 get the same good answer, s3
    // gets the 500, s4 the good answer again and s5 a changed one. Five requests thus lead to four
    // signals.
    m_server->setRoute("GET", "/api/health_check",
                       {binary(200, healthBody(vt_rest_server::HealthCheck::FCM_STATUS_OK)),
                        binary(200, healthBody(vt_rest_server::HealthCheck::FCM_STATUS_OK)), binary(500, QByteArray()),
                        binary(200, healthBody(vt_rest_server::HealthCheck::FCM_STATUS_OK)),
                        binary(200, healthBody(vt_rest_server::HealthCheck::FCM_STATUS_NO_API_KEY))});

    // Not started: a configuration change sends nothing.
    reconfigure(QStringLiteral("s1"));
    // The first check runs with s1, which was set before the start.
    emit service->startHeartBeat();
    ASSERT_TRUE(waitForSignals(1));
    EXPECT_TRUE(seen[0].up);
    EXPECT_EQ(seen[0].check.fcm_status(), vt_rest_server::HealthCheck::FCM_STATUS_OK);
    EXPECT_TRUE(service->isMdmReady());
    EXPECT_FALSE(service->serverCertificate().isNull());

    reconfigure(QStringLiteral("s2")); // the same answer: no signal
    reconfigure(QStringLiteral("s3")); // down
    // There is no separate wait for s2. A wrong signal for its unchanged answer would take index 1
    // with up set to true, and the next check would fail.
    ASSERT_TRUE(waitForSignals(2));
    EXPECT_FALSE(seen[1].up);
    EXPECT_EQ(seen.size(), 2);

    reconfigure(QStringLiteral("s4")); // up again
    ASSERT_TRUE(waitForSignals(3));
    EXPECT_TRUE(seen[2].up);
    reconfigure(QStringLiteral("s5")); // up, another answer
    ASSERT_TRUE(waitForSignals(4));
    EXPECT_TRUE(seen[3].up);
    EXPECT_EQ(seen[3].check.fcm_status(), vt_rest_server::HealthCheck::FCM_STATUS_NO_API_KEY);
    // Being up is not enough to be ready: the service still answers, but the missing API key
    // reported in the answer takes readiness away.
    EXPECT_FALSE(service->isMdmReady());
    EXPECT_EQ(seen.size(), 4);

    const QList<vttest::RecordedRequest> requests = m_server->requests();
    // One request comes from the start and four from the changes s2 to s5. A request sent for s1
    // before the start would make it six.
    ASSERT_EQ(requests.size(), 5);
    // The header is the Base64 form of the bare secret, with no scheme name in front.
    EXPECT_EQ(requests[0].header("Authorization"), QByteArray("s1").toBase64());
    EXPECT_EQ(requests[4].header("Authorization"), QByteArray("s5").toBase64());
    for (const vttest::RecordedRequest &request : requests) {
        EXPECT_EQ(request.method, QByteArray("GET"));
        EXPECT_EQ(request.target, QByteArray("/api/health_check"));
        EXPECT_EQ(request.header("accept-language"), QByteArray("en,*"));
    }

    // Unchanged settings announce nothing and send nothing.
    int announced = 0;
    QObject::connect(service.get(), &VT::DjangoService::configurationChanged, [&] { ++announced; });
    reconfigure(QStringLiteral("s5"));
    EXPECT_EQ(announced, 0);

    // The version shows up as a query parameter of the next check, and the new secret s6 is what
    // triggers that check.
    service->setVersion(QStringLiteral("16.1"));
    reconfigure(QStringLiteral("s6"));
    EXPECT_EQ(announced, 1);
    ASSERT_TRUE(m_server->waitForRequests(6, 20000));
    EXPECT_EQ(m_server->requests().last().target, QByteArray("/api/health_check?version=16.1"));
}

TEST_F(DjangoServiceTest, TheFirstReplyAlwaysSignalsAndABrokenBodyStillCountsAsUp)
{
    // The replies are handed in directly, so neither the heartbeat nor the server takes part. The
    // first one signals although it reports a service that is down.
    NetworkReply failed;
    failed.statusCode = 502;
    failed.networkError = 403;
    failed.errorString = QStringLiteral("Bad Gateway");
    service->setServiceHealthStatus(failed);
    ASSERT_TRUE(waitForSignals(1));
    EXPECT_FALSE(seen[0].up);
    EXPECT_FALSE(service->isUp());

    // Repeating the same failure must add no signal; the final count of 2 covers this call as
    // well.
    service->setServiceHealthStatus(failed);
    NetworkReply truncated;
    // A complete first field (apn_cert_uploaded) followed by a cut-off one.
    truncated.body = healthBody(vt_rest_server::HealthCheck::FCM_STATUS_UNKNOWN).left(2) + QByteArray("\x08", 1);
    // The last byte, 0x08, is a field tag with no value after it, so the body cannot be parsed
    // completely. The reply carries no error, though, and that is what makes the service count as
    // up.
    service->setServiceHealthStatus(truncated);
    ASSERT_TRUE(waitForSignals(2));
    // One more pass over the events delivers a surplus signal, if there is one, before the count
    // is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.size(), 2);
    EXPECT_TRUE(seen[1].up);
}

TEST_F(DjangoServiceTest, ServerSettingsAreTakenWithTheServerPort)
{
    gpb_server::DjangoServerData settings; // host "localhost", port 20445 when absent
    service->configure(settings);
    EXPECT_EQ(service->host(), QStringLiteral("localhost"));
    EXPECT_EQ(service->port(), 20445);
    settings.set_host("mdm.example");
    settings.set_server_ssl_port(30443);
    settings.set_shared_secret("x");
    service->configure(settings);
    EXPECT_EQ(service->host(), QStringLiteral("mdm.example"));
    EXPECT_EQ(service->port(), 30443);
    EXPECT_EQ(service->sharedSecret(), QStringLiteral("x"));
    // The thread runs without startHeartBeat having been called, but no check is sent: configuring
    // alone leaves the server without a request.
    EXPECT_TRUE(service->heartBeatThreadForTest()->isRunning());
    EXPECT_EQ(m_server->requests().size(), 0);
}
