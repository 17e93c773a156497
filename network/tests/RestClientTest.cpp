// The REST client base against the stand-in management server over real TLS:
// URLs, the product's headers, authorisation with the shared secret, settings
// changed from other threads, configuration signals and the reachability
// check.
#include "network/AuthRestClient.h"
#include "network/DjangoRestClient.h"
#include "network/DjangoService.h"
#include "network/InventoryClient.h"
#include "network/KelvraRestClient.h"
#include "network/VPPRestClient.h"
#include "network/tests/HttpTestFixture.h"
#include "testing/TestSupport.h"

#include "core/Log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <atomic>

namespace {

// Makes the hook that runs on going online countable. It passes true as the last constructor
// argument, so its requests verify the server's certificate.
class TestClient : public DjangoRestClient
{
public:
    TestClient(const QString &host, int port, const QString &basePath = QString())
        : DjangoRestClient(host, port, basePath, true)
    { }
    int onlineHooks = 0;

protected:
    void becameOnline() override { ++onlineHooks; }
};

// Built by hand so that a failed check can be fed straight to slotCheckOnline() without any
// server. Its errorString is what lastError() must report afterwards.
NetworkReply failedReply()
{
    NetworkReply reply;
    reply.statusCode = 503;
    reply.networkError = 403;
    reply.errorString = QStringLiteral("Service Unavailable");
    return reply;
}

} // namespace

TEST(RestClientSettings, BasePathAndUrl)
{
    const struct
    {
        const char *basePath;
        const char *stored;
        const char *url;
    } cases[] = {
        {"auth", "auth/", "https://srv:20443/auth/check_online/"},
        {"auth/", "auth/", "https://srv:20443/auth/check_online/"},
        {"", "", "https://srv:20443/check_online/"},
        {"inv/api/v1", "inv/api/v1/", "https://srv:20443/inv/api/v1/check_online/"},
    };
    for (const auto &c : cases) {
        TestClient client(QStringLiteral("srv"), 20443, QString::fromLatin1(c.basePath));
        EXPECT_EQ(client.basePath(), QString::fromLatin1(c.stored)) << c.basePath;
        EXPECT_EQ(client.buildUrl(QStringLiteral("check_online/")), QString::fromLatin1(c.url)) << c.basePath;
        // buildRequest() must use the same parts as buildUrl(), so scheme and port are checked on
        // the parsed URL too.
        const QUrl url = client.buildRequest(QStringLiteral("check_online/")).url();
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
        EXPECT_EQ(url.port(), 20443);
    }
}

TEST(RestClientSettings, ClientsStartWhereTheyShould)
{
    // The clients are process-wide and other tests move them: only a fresh
    // process shows where they start.
    if (vttest::handedToChildProcess())
        return;
    // Reached only in the child process, where no earlier test has configured these shared
    // instances.
    EXPECT_EQ(AuthRestClient::instance()->basePath(), QStringLiteral("auth/"));
    EXPECT_EQ(VPPRestClient::instance()->basePath(), QStringLiteral("api/vppv2/"));
    EXPECT_EQ(KelvraRestClient::instance()->basePath(), QString());
    EXPECT_EQ(InventoryClient::instance()->basePath(), QStringLiteral("inv/api/v1/"));
    EXPECT_EQ(InventoryClient::instance()->host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(InventoryClient::instance()->port(), 20445);
    // This client starts without a host, unlike the inventory client with its local default.
    EXPECT_EQ(VPPRestClient::instance()->host(), QString());
}

TEST(RestClientSettings, OnlyAChangeFromAKnownHostMovesTheCookies)
{
    NetworkManager engine;
    // Clients report host changes through the current instance, so a local engine has to take its
    // place for the signal to be seen here.
    NetworkManager::setInstance(&engine);
    QList<QPair<QString, QString>> moves;
    QObject::connect(&engine, &NetworkManager::signalUpdateCookies, [&](const QString &from, const QString &to) {
        moves.append({from, to});
    });
    // An empty host counts as unknown. The first setHost() below therefore moves nothing, the
    // second changes nothing, and only the step from a.example to b.example is announced.
    TestClient client(QString(), 0);
    client.setHost(QStringLiteral("a.example"));
    client.setHost(QStringLiteral("a.example"));
    client.setHost(QStringLiteral("b.example"));
    // The engine lives on this stack frame, so the shared pointer must be cleared before it goes.
    // This comes ahead of the ASSERT because a failing one returns at once.
    NetworkManager::setInstance(nullptr);
    ASSERT_EQ(moves.size(), 1);
    EXPECT_EQ(moves[0].first, QStringLiteral("a.example"));
    EXPECT_EQ(moves[0].second, QStringLiteral("b.example"));
}

TEST(RestClientSettings, TlsSettingsOfTheRequest)
{
    TestClient client(QStringLiteral("srv"), 1);
    const QSslConfiguration tls = client.buildRequest(QStringLiteral("x")).sslConfiguration();
    EXPECT_EQ(tls.protocol(), QSsl::TlsV1_2OrLater);
    // In Qt, AutoVerifyPeer makes a client socket verify the server's certificate.
    EXPECT_EQ(tls.peerVerifyMode(), QSslSocket::AutoVerifyPeer);
    // A plain request presents no client certificate.
    EXPECT_TRUE(tls.localCertificate().isNull());

    // The last constructor argument chooses the verification mode: false gives QueryPeer, which
    // asks for the server's certificate but doesn't require it to be valid.
    class Unverified : public RestClient
    {
    public:
        Unverified()
            : RestClient(QStringLiteral("srv"), 1, QString(), false)
        { }
    } unverified;
    EXPECT_EQ(unverified.buildRequest(QStringLiteral("x")).sslConfiguration().peerVerifyMode(), QSslSocket::QueryPeer);
}

TEST_F(RestTest, RequestsCarryTheUrlHeadersAndAuthorisation)
{
    m_server->setRoute("POST", "/auth/client/record", {vttest::ScriptedResponse::json(200, "{}")});
    // The accented letter takes two bytes in UTF-8, so encoding the secret in another charset
    // would give a different header.
    const QString secret = QStringLiteral("s\u00e9cret:42");
    const struct
    {
        QString secret;
        AdminIdentity admin;
        QByteArray authorization; // empty: no header
        // Whether both admin headers are expected. The second row has a name but no id, and then
        // neither is sent.
        bool adminHeaders;
    } cases[] = {
        {secret, {QStringLiteral("7"), QStringLiteral("J\u00fcrgen")}, secret.toUtf8().toBase64(), true},
        {QString(), {QString(), QStringLiteral("nameOnly")}, QByteArray(), false},
        {QStringLiteral("a"), {}, QByteArrayLiteral("YQ=="), false},
    };
    for (const auto &c : cases) {
        // Each case reads the first recorded request, so those of the case before must be gone.
        m_server->clearRequests();
        TestClient client(QStringLiteral("127.0.0.1"), m_server->port(), QStringLiteral("auth"));
        client.setSharedSecret(c.secret);
        const NetworkReply reply =
            client.blockingPostJson(QStringLiteral("client/record"), QVariantMap{{QStringLiteral("n"), 1}}, c.admin);
        ASSERT_TRUE(reply.errorString.isEmpty()) << qPrintable(reply.errorMessage());
        ASSERT_EQ(m_server->requests().size(), 1);
        const vttest::RecordedRequest got = m_server->requests().first();
        EXPECT_EQ(got.path, QByteArray("/auth/client/record"));
        // Presence is checked apart from the value, so that a header sent with an empty value
        // doesn't pass as one left out.
        EXPECT_EQ(got.hasHeader("Authorization"), !c.authorization.isEmpty());
        EXPECT_EQ(got.header("Authorization"), c.authorization);
        EXPECT_EQ(got.hasHeader("VTAdminId"), c.adminHeaders);
        EXPECT_EQ(got.hasHeader("VTAdminName"), c.adminHeaders);
        if (c.adminHeaders) {
            EXPECT_EQ(got.header("VTAdminId"), c.admin.id.toUtf8());
            // The name travels as raw UTF-8 bytes, without any header encoding.
            EXPECT_EQ(got.header("VTAdminName"), c.admin.name.toUtf8());
        }
        EXPECT_EQ(got.header("accept-language"), QByteArray("en,*"));
        EXPECT_EQ(got.header("Content-Type"), QByteArray("application/json"));
        EXPECT_EQ(QJsonDocument::fromJson(got.body).object().value(QStringLiteral("n")).toInt(), 1);
    }
}

TEST_F(RestTest, TheSecretNeverReachesTheLog)
{
    const vttest::LogCapture trace(VT::Log::Trace, "CLIENT");
    m_server->setRoute("*", "/x", {vttest::ScriptedResponse::json(200, "{}")});
    const QString secret = QStringLiteral("TopSecretValue");
    TestClient client(QString(), 0);
    client.configure(QStringLiteral("127.0.0.1"), m_server->port(), secret, false);
    // The new secret contains the old one, so a single search for the old text below would find
    // either of them in the log.
    client.setSharedSecret(secret + QStringLiteral("2"));
    EXPECT_TRUE(
        client.blockingPostJson(QStringLiteral("x"), QVariantMap{{QStringLiteral("a"), 1}}).errorString.isEmpty());
    EXPECT_TRUE(client.blockingGet(QStringLiteral("x")).errorString.isEmpty());
    const QString log = trace.text();
    // These two lines must be in the log. They show that the capture saw the client's messages, so
    // the missing secret isn't just the result of an empty log.
    EXPECT_TRUE(log.contains(QStringLiteral("configuration changed to 127.0.0.1:"))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("shared secret changed.")));
    EXPECT_FALSE(log.contains(secret));
    EXPECT_FALSE(log.contains(QString::fromLatin1(secret.toUtf8().toBase64())));
}

TEST_F(RestTest, SettingsChangedFromAnotherThreadReachTheRequests)
{
    // Both servers answer /ping alike, so a request succeeds whichever port it picks up.
    std::unique_ptr<vttest::StandinHttpsServer> second = startServer(QStringLiteral("server"));
    ASSERT_TRUE(second->isListening());
    m_server->setRoute("GET", "/ping", {vttest::ScriptedResponse::json(200, "{}")});
    second->setRoute("GET", "/ping", {vttest::ScriptedResponse::json(200, "{}")});
    const int portA = m_server->port();
    const int portB = second->port();

    TestClient client(QStringLiteral("127.0.0.1"), portA);
    client.setSharedSecret(QStringLiteral("a"));
    // Shared between the two threads, hence atomic. The changer looks at it once per round.
    std::atomic<bool> stop{false};
    std::unique_ptr<QThread> changer(QThread::create([&] {
        for (int i = 0; !stop.load(); ++i) {
            const bool b = i % 2;
            // Port and secret are set in two calls, so a request may fall between them and pair
            // one server with the other's secret.
            client.setPort(b ? portB : portA);
            client.setSharedSecret(b ? QStringLiteral("b") : QStringLiteral("a"));
            QThread::yieldCurrentThread();
        }
        // Wherever the loop stopped, the last settings are always those of the second server,
        // which makes the final request predictable.
        client.setPort(portB);
        client.setSharedSecret(QStringLiteral("b"));
    }));
    changer->start();
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(client.blockingGet(QStringLiteral("ping")).errorString.isEmpty());
    stop = true;
    // Waiting for the thread to end guarantees that these final settings are in place before the
    // last request.
    ASSERT_TRUE(changer->wait(20000));

    const QByteArray a = QByteArray("a").toBase64(), b = QByteArray("b").toBase64();
    const QList<vttest::RecordedRequest> all = m_server->requests() + second->requests();
    // How the 20 requests split between the servers depends on timing, so only the sum is fixed.
    EXPECT_EQ(all.size(), 20);
    for (const vttest::RecordedRequest &request : all)
        EXPECT_TRUE(request.header("Authorization") == a || request.header("Authorization") == b);

    second->clearRequests();
    EXPECT_TRUE(client.blockingGet(QStringLiteral("ping")).errorString.isEmpty());
    // With the changer finished, the next request must go to the second server and carry its
    // secret.
    ASSERT_EQ(second->requests().size(), 1);
    EXPECT_EQ(second->requests().first().header("Authorization"), b);
}

TEST_F(RestTest, ConfigureAnnouncesOnlyRealChanges)
{
    TestClient client(QString(), 0);
    QList<gpb_server::DjangoServerData> configurations;
    QList<bool> statuses;
    QObject::connect(&client, &DjangoRestClient::configurationChanged,
                     [&](const gpb_server::DjangoServerData &s) { configurations.append(s); });
    QObject::connect(&client, &DjangoRestClient::statusChanged, [&](bool online) { statuses.append(online); });

    // No field is set, so the client gets the message's default values.
    gpb_server::DjangoServerData absent; // host "localhost", port 20445 by default
    client.configure(absent, false);
    EXPECT_EQ(client.host(), QStringLiteral("localhost"));
    EXPECT_EQ(client.port(), 20445);
    ASSERT_EQ(configurations.size(), 1);
    // A new configuration reports "offline" even though the client was never online.
    EXPECT_EQ(statuses, QList<bool>{false});

    // The same values given one by one are no change, so neither signal is sent.
    client.configure(QStringLiteral("localhost"), 20445, QString(), false);
    EXPECT_EQ(configurations.size(), 1);
    EXPECT_EQ(statuses.size(), 1);

    // A different secret alone is enough for configure() to send both signals.
    client.configure(QStringLiteral("localhost"), 20445, QStringLiteral("new"), false);
    ASSERT_EQ(configurations.size(), 2);
    EXPECT_EQ(statuses, (QList<bool>{false, false}));
    EXPECT_EQ(configurations.last().shared_secret(), "new");
    // Receivers find host and port explicitly set in the message, even though they equal its
    // defaults.
    EXPECT_TRUE(configurations.last().has_host() && configurations.last().has_server_ssl_port());

    client.setSharedSecret(QStringLiteral("new"));
    EXPECT_EQ(configurations.size(), 2);
    // Unlike configure(), setSharedSecret() announces the configuration only: there are three
    // configurations now but still two statuses.
    client.setSharedSecret(QStringLiteral("newer"));
    ASSERT_EQ(configurations.size(), 3);
    EXPECT_EQ(statuses.size(), 2);

    gpb_server::Preferences prefs;
    // The Preferences form reads the inventory settings. They hold no secret here, so the "newer"
    // one from before is replaced by an empty string and not kept.
    prefs.mutable_inventorysettings()->set_host("inv.example");
    prefs.mutable_inventorysettings()->set_server_ssl_port(1234);
    client.configure(prefs, false);
    EXPECT_EQ(client.host(), QStringLiteral("inv.example"));
    EXPECT_EQ(client.port(), 1234);
    EXPECT_EQ(client.sharedSecret(), QString());
}

TEST_F(RestTest, TheReachabilityCheckEvaluatesEverySecondReplyWhileOnline)
{
    m_server->setRoute("GET", "/check_online/", {vttest::ScriptedResponse::json(200, "{}")});
    TestClient client(QString(), 0);
    QList<bool> statuses;
    QObject::connect(&client, &DjangoRestClient::statusChanged, [&](bool online) { statuses.append(online); });
    // With the check requested, configure() first reports false and then sends a request. The
    // reply comes through the event loop, so the test has to process events until it is in.
    client.configure(QStringLiteral("127.0.0.1"), m_server->port(), QStringLiteral("k"), true);
    ASSERT_TRUE(vttest::processEventsUntil([&] { return client.isOnline(); }));
    EXPECT_EQ(statuses, (QList<bool>{false, true}));
    EXPECT_EQ(client.onlineHooks, 1);
    // The certificate is the one the server presented during the check.
    EXPECT_FALSE(client.serverCertificate().isNull());
    // The timer stays active after a success, so the client goes on checking.
    EXPECT_TRUE(client.checkTimerActiveForTest());
    EXPECT_EQ(m_server->requests().first().header("Authorization"), QByteArray("k").toBase64());

    // While online, a single failed reply is not enough to go offline. No events are processed
    // between these calls, so only the replies passed in by hand are counted.
    client.slotCheckOnline(failedReply()); // skipped
    EXPECT_TRUE(client.isOnline());
    client.slotCheckOnline(failedReply()); // evaluated
    EXPECT_FALSE(client.isOnline());
    EXPECT_EQ(client.lastError(), QStringLiteral("Service Unavailable"));
    EXPECT_EQ(statuses, (QList<bool>{false, true, false}));

    // Without a check the cycle stops (in the client's own thread).
    client.configure(QStringLiteral("127.0.0.1"), m_server->port(), QStringLiteral("k"), false);
    // The timer is not stopped by the time configure() returns, so events must be processed before
    // it is seen as inactive.
    EXPECT_TRUE(vttest::processEventsUntil([&] { return !client.checkTimerActiveForTest(); }));
}

TEST_F(RestTest, AsynchronousFormsDeliverToTheReceiver)
{
    m_server->setRoute("POST", "/items", {vttest::ScriptedResponse::json(201, "{\"id\":5}")});
    m_server->setRoute("PATCH", "/items", {vttest::ScriptedResponse::json(200, "{}")});
    TestClient client(QStringLiteral("127.0.0.1"), m_server->port());
    // The context object for both callbacks. It is declared before the calls and outlives the wait
    // below.
    QObject receiver;
    QList<NetworkReply> replies;
    client.postJsonAsync(
        QStringLiteral("items"), &receiver, [&](const NetworkReply &r) { replies.append(r); },
        QVariant(QVariantMap{{QStringLiteral("a"), 1}}));
    client.patchJsonAsync(
        QStringLiteral("items"), &receiver, [&](const NetworkReply &r) { replies.append(r); },
        QVariant(QVariantList{1, 2}));
    // Both callbacks run from the event loop. They fill a local list by reference, so the test may
    // not go on before both are in.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return replies.size() == 2; }));
    for (const NetworkReply &reply : replies)
        EXPECT_TRUE(reply.errorString.isEmpty()) << qPrintable(reply.errorMessage());
    const QList<vttest::RecordedRequest> requests = m_server->requests();
    ASSERT_EQ(requests.size(), 2);
    // The two requests are under way together and may arrive in either order, so they are told
    // apart by verb. PATCH carries the two-element array and POST the object, which shows that
    // both JSON forms are sent unchanged.
    for (const vttest::RecordedRequest &request : requests) {
        EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
        if (request.method == "PATCH")
            EXPECT_EQ(QJsonDocument::fromJson(request.body).array().size(), 2);
        else
            EXPECT_EQ(QJsonDocument::fromJson(request.body).object().value(QStringLiteral("a")).toInt(), 1);
    }
}

TEST_F(RestTest, TheAuthorisationClientFollowsTheHealthService)
{
    // This server asks for a client certificate, which lets the recorded requests show whether one
    // was presented.
    std::unique_ptr<vttest::StandinHttpsServer> tlsClientServer =
        startServer(QStringLiteral("server"), true, /*askClientCertificate=*/true);
    ASSERT_TRUE(tlsClientServer->isListening());
    tlsClientServer->setRoute("POST", "/auth/client/clear_certificates",
                              {vttest::ScriptedResponse::json(200, "{\"SUCCESS\":[\"fp1\"]}")});
    tlsClientServer->setRoute("POST", "/auth/client/clear_certificate", {vttest::ScriptedResponse::json(200, "")});

    AuthRestClient *auth = AuthRestClient::instance();
    gpb_server::DjangoServerData settings;
    settings.set_host("127.0.0.1");
    settings.set_server_ssl_port(tlsClientServer->port());
    settings.set_shared_secret("token");
    // The service hands its settings on to the shared authorisation client before configure()
    // returns. They stay there after this test, which is why the test of the starting values needs
    // a fresh process.
    VT::DjangoService::instance()->configure(settings);
    EXPECT_EQ(auth->host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(auth->port(), tlsClientServer->port());
    EXPECT_EQ(auth->sharedSecret(), QStringLiteral("token"));

    const NetworkReply cleared = auth->clearCertificates({QStringLiteral("fp1")});
    ASSERT_TRUE(cleared.errorString.isEmpty()) << qPrintable(cleared.errorMessage());
    EXPECT_EQ(cleared.json.toMap().value(QStringLiteral("SUCCESS")).toStringList(), QStringList{"fp1"});
    vttest::RecordedRequest got = tlsClientServer->requests().last();
    // The query names the kind of identifier that the JSON array in the body holds.
    EXPECT_EQ(got.query, QByteArray("identifier=device_id"));
    EXPECT_EQ(QJsonDocument::fromJson(got.body).array(), QJsonArray{QStringLiteral("fp1")});
    // The server asked, yet an ordinary call presents no certificate.
    EXPECT_TRUE(got.clientCertificate.isNull());

    const CertAndPKey current{m_pki->certificate(QStringLiteral("client")), m_pki->key(QStringLiteral("client"))};
    // The certificate to clear is not described in a body. The call presents it during the TLS
    // handshake, so the key has to come with it.
    const NetworkReply revoked = auth->clearCertificate(current);
    ASSERT_TRUE(revoked.errorString.isEmpty()) << qPrintable(revoked.errorMessage());
    got = tlsClientServer->requests().last();
    EXPECT_EQ(got.path, QByteArray("/auth/client/clear_certificate"));
    // No JSON is sent here, so there is no content type either.
    EXPECT_FALSE(got.hasHeader("Content-Type"));
    // The server has seen exactly the certificate that was passed in.
    EXPECT_EQ(got.clientCertificate, current.certificate());
}
