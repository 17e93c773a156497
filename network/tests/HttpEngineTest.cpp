/*
 * Drives NetworkManager over TLS against a local server with scripted answers. A test sets a
 * route, makes a blocking or an asynchronous call and then compares the NetworkReply with the
 * request the server recorded. Failures, including cancellation and shutdown, come back as a reply
 * with an error text. Blocking calls hold the calling thread, so tests that interrupt one need a
 * second thread, while asynchronous results arrive only when the receiver's thread processes
 * events. The last test does without the fixture and covers the shared instance.
 */
#include "network/tests/HttpTestFixture.h"
#include "network/WaitForResult.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <future>
#include <thread>

using vttest::ScriptedResponse;

namespace {
constexpr int kWaitMs = 30000; // generous: the CI machine may be loaded
} // namespace

TEST_F(HttpTest, EveryRequestCarriesTheEngineHeadersAndTimeout)
{
    m_server->setRoute("/hello", ScriptedResponse::text(200, "hi"));
    // The qualifier is needed because the new variable already hides the fixture's method of the
    // same name inside its own initializer.
    const QNetworkRequest request = this->request(QStringLiteral("/hello?x=1"));
    const NetworkReply reply = NetworkManager::blockingGet(request);
    ASSERT_TRUE(reply.errorString.isEmpty()) << qPrintable(reply.errorMessage());
    EXPECT_EQ(reply.statusCode, 200);
    EXPECT_EQ(reply.body, QByteArray("hi"));
    // The caller set no timeout, so this is the engine's default: 900000 ms, or 15 minutes. The
    // request kept in the reply shows the settings actually used.
    EXPECT_EQ(reply.request.transferTimeout(), 900000);
    EXPECT_GE(reply.elapsedMs, 0);
    EXPECT_FALSE(reply.peerCertificate.isNull());

    const auto recorded = m_server->requestsTo("/hello");
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].method, QByteArray("GET"));
    // The route is found by its path alone; the query is recorded separately.
    EXPECT_EQ(recorded[0].query, QByteArray("x=1"));
    EXPECT_EQ(recorded[0].header("accept-language"), QByteArray("en,*"));
    EXPECT_EQ(recorded[0].header("Vantrell-UI"), QByteArray("Quenmar"));
    // The referer is the full URL of the request itself, including "?x=1".
    EXPECT_EQ(recorded[0].header("referer"), request.url().toString().toUtf8());
    EXPECT_EQ(recorded[0].header("Platform"), QSysInfo::currentCpuArchitecture().toUtf8());
    EXPECT_FALSE(recorded[0].hasHeader("VTAdminId"));
    EXPECT_FALSE(recorded[0].hasHeader("VTAdminName"));
    // A lookup by name succeeds only for a registered type, which string-based queued connections
    // depend on.
    EXPECT_EQ(QMetaType::fromName("NetworkReply"), QMetaType::fromType<NetworkReply>());
}

TEST_F(HttpTest, CallerTimeoutAndAdministratorIdentityAreKept)
{
    m_server->setRoute("/admin", ScriptedResponse::text(200, "ok"));
    m_engine->setAdministrator(QStringLiteral("42"), QStringLiteral("Ädmin"));
    QNetworkRequest request = this->request(QStringLiteral("/admin"));
    // The caller's value has to survive, which makes the 900000 ms a default and not an override.
    request.setTransferTimeout(30000);
    const NetworkReply reply = NetworkManager::blockingGet(request);
    ASSERT_TRUE(reply.errorString.isEmpty()) << qPrintable(reply.errorMessage());
    EXPECT_EQ(reply.request.transferTimeout(), 30000);
    const auto recorded = m_server->requestsTo("/admin");
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].header("VTAdminId"), QByteArray("42"));
    // The name holds a non-ASCII letter and must arrive as UTF-8, where "Ä" takes two bytes.
    EXPECT_EQ(recorded[0].header("VTAdminName"), QStringLiteral("Ädmin").toUtf8());
}

TEST_F(HttpTest, BlockingVerbsSendTheirBodies)
{
    // One handler serves all verbs and echoes verb and body, so the reply for PUT is
    // "PUT:put-body". This checks both directions with a single route.
    m_server->setRouteHandler("*", "/item", [](const vttest::RecordedRequest &r) {
        return ScriptedResponse::text(200, r.method + ':' + r.body);
    });
    struct Case
    {
        const char *verb;
        std::function<NetworkReply(const QNetworkRequest &)> call;
        QByteArray body;
    } cases[] = {
        {"PUT", [](const QNetworkRequest &r) { return NetworkManager::blockingPut(r, "put-body"); }, "put-body"},
        {"POST", [](const QNetworkRequest &r) { return NetworkManager::blockingPost(r, "post-body"); }, "post-body"},
        {"POST", [](const QNetworkRequest &r) { return NetworkManager::blockingPost(r, QByteArray()); }, QByteArray()},
        {"PATCH", [](const QNetworkRequest &r) { return NetworkManager::blockingPatch(r, "{\"a\":1}"); }, "{\"a\":1}"},
        {"DELETE", [](const QNetworkRequest &r) { return NetworkManager::blockingDelete(r); }, QByteArray()},
    };
    int index = 0;
    for (const Case &c : cases) {
        const NetworkReply reply = c.call(request(QStringLiteral("/item")));
        ASSERT_TRUE(reply.errorString.isEmpty()) << c.verb << ": " << qPrintable(reply.errorMessage());
        const auto recorded = m_server->requestsTo("/item");
        // The record is not cleared between cases, so it grows by one with each call and index
        // points at the newest request.
        ASSERT_EQ(recorded.size(), index + 1);
        EXPECT_EQ(recorded[index].method, QByteArray(c.verb));
        EXPECT_EQ(recorded[index].body, c.body) << c.verb;
        // An empty body is still announced: servers may insist on a length.
        EXPECT_EQ(recorded[index].header("Content-Length"), QByteArray::number(c.body.size())) << c.verb;
        EXPECT_EQ(reply.body, c.verb + QByteArray(":") + c.body);
        ++index;
    }
}

TEST_F(HttpTest, OneConnectionPoolPerClientCertificate)
{
    auto server = startServer(QStringLiteral("server"), true, /*askClientCertificate=*/true);
    server->setRoute("/id", ScriptedResponse::text(200, "ok"));
    // sslConfiguration() returns a copy, so the changed configuration has to be set on the request
    // again before it takes effect.
    const auto withClient = [&](const QString &name) {
        QNetworkRequest request = requestTo(server->url(QStringLiteral("/id")));
        QSslConfiguration tls = request.sslConfiguration();
        tls.setLocalCertificate(m_pki->certificate(name));
        tls.setPrivateKey(m_pki->key(name));
        request.setSslConfiguration(tls);
        return request;
    };
    // Two calls go out without a certificate and two with one. The client certificate belongs to
    // the TLS handshake and so to the connection, and the expected connections are A, A, B, B.
    for (const QNetworkRequest &request :
         {requestTo(server->url(QStringLiteral("/id"))), requestTo(server->url(QStringLiteral("/id"))),
          withClient(QStringLiteral("client")), withClient(QStringLiteral("client"))}) {
        const NetworkReply reply = NetworkManager::blockingGet(request);
        ASSERT_TRUE(reply.errorString.isEmpty()) << qPrintable(reply.errorMessage());
    }
    const auto recorded = server->requestsTo("/id");
    ASSERT_EQ(recorded.size(), 4);
    EXPECT_TRUE(recorded[0].clientCertificate.isNull());
    EXPECT_EQ(recorded[1].connectionId, recorded[0].connectionId);
    EXPECT_EQ(recorded[2].clientCertificate, m_pki->certificate(QStringLiteral("client")));
    // Reusing the first connection here would send the request without the client's identity,
    // although the request carries a certificate.
    EXPECT_NE(recorded[2].connectionId, recorded[0].connectionId);
    EXPECT_EQ(recorded[3].connectionId, recorded[2].connectionId);
}

TEST_F(HttpTest, CookiesFollowAHostChange)
{
    m_server->setRoute("/login", ScriptedResponse::text(200, "in").withHeader("Set-Cookie", "session=abc; Path=/"));
    m_server->setRoute("/next", ScriptedResponse::text(200, "next"));
    ASSERT_TRUE(NetworkManager::blockingGet(request(QStringLiteral("/login"))).errorString.isEmpty());

    // The signal carries the cookies of the old host over to the new one. The host is given in
    // capitals while the next request uses small letters, so case must not matter. The request
    // follows without a wait, so the change has to be in effect by then.
    emit m_engine->signalUpdateCookies(QStringLiteral("127.0.0.1"), QStringLiteral("LOCALHOST"));
    const NetworkReply reply =
        NetworkManager::blockingGet(requestTo(m_server->url(QStringLiteral("/next"), QStringLiteral("localhost"))));
    ASSERT_TRUE(reply.errorString.isEmpty()) << qPrintable(reply.errorMessage());
    const auto recorded = m_server->requestsTo("/next");
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].header("Cookie"), QByteArray("session=abc"));
}

TEST_F(HttpTest, AsynchronousFormDeliversInTheReceiversThread)
{
    m_server->setRoute("/async", ScriptedResponse::json(200, "{\"n\":5}"));
    QObject receiver;
    NetworkReply received;
    bool called = false;
    QThread *handlerThread = nullptr;
    // The call returns before the exchange is done; the real result reaches only the handler.
    const NetworkReply immediate =
        NetworkManager::operate(request(QStringLiteral("/async")), "GET", &receiver, [&](const NetworkReply &reply) {
            received = reply;
            called = true;
            handlerThread = QThread::currentThread();
        });
    EXPECT_EQ(immediate.elapsedMs, -1); // the default record
    QDeadlineTimer deadline(kWaitMs);
    // The handler runs through the event loop of this thread, so sleeping here would never deliver
    // the reply. The deadline keeps a lost reply from hanging the test.
    while (!called && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(called);
    // The receiver was created in this thread, and that decides where the handler runs.
    EXPECT_EQ(handlerThread, QThread::currentThread());
    EXPECT_TRUE(received.errorString.isEmpty()) << qPrintable(received.errorMessage());
    EXPECT_EQ(received.json.toMap().value(QStringLiteral("n")).toInt(), 5);
}

TEST_F(HttpTest, DestroyedReceiverAbortsItsExchange)
{
    ScriptedResponse slow = ScriptedResponse::text(200, "late");
    slow.delayMs = 20000;
    m_server->setRoute("/slow", slow);
    bool called = false;
    {
        // The inner scope destroys the receiver while its exchange is still open. The wait at its
        // end makes sure that the request has reached the server, so that there is a connection to
        // abort.
        QObject receiver;
        NetworkManager::operate(request(QStringLiteral("/slow")), "GET", &receiver,
                                [&](const NetworkReply &) { called = true; });
        ASSERT_TRUE(m_server->waitForRequests(1, kWaitMs));
    }
    // The abort closes the connection long before the slow answer is due.
    QDeadlineTimer deadline(kWaitMs);
    while (m_server->closedConnectionCount() < 1 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(m_server->closedConnectionCount(), 1);
    // A handler call that was still queued would run in this pass and be caught by the check
    // below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST_F(HttpTest, BlockingWaitEndsAsAFailureWhenTerminationIsRequested)
{
    ScriptedResponse never = ScriptedResponse::text(200, "too late");
    // The answer is due after 120 seconds, far beyond kWaitMs, so an early return cannot come from
    // the server.
    never.delayMs = 120000;
    m_server->setRoute("/hang", never);
    // The blocking call occupies the test's own thread, so another one must request the
    // termination. It first waits until the server has seen the request, which places the request
    // for termination in the middle of the wait.
    std::thread terminator([this] {
        if (m_server->waitForRequests(1, kWaitMs))
            m_terminate = true;
    });
    const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/hang")));
    // The thread is joined before any check, since destroying a std::thread that is still joinable
    // ends the program.
    terminator.join();
    EXPECT_EQ(reply.errorString, QString::fromLatin1(kWaitCancelledForShutdown));
    EXPECT_EQ(reply.networkError, int(QNetworkReply::OperationCanceledError));
    // No HTTP answer arrived, so any value below the range of real status codes is accepted.
    EXPECT_LT(reply.statusCode, 100);
    EXPECT_EQ(reply.request.url(), m_server->url(QStringLiteral("/hang")));
    // The cancelled wait is also logged as fatal, with the URL and the same reason as in the
    // reply.
    EXPECT_TRUE(logText().contains(
        QStringLiteral("FATAL|CLIENT|Failed to wait for result on URL %1: %2")
            .arg(m_server->url(QStringLiteral("/hang")).toString(), QString::fromLatin1(kWaitCancelledForShutdown))));
}

TEST_F(HttpTest, ShutdownReleasesAPendingBlockingCallWithAFailure)
{
    ScriptedResponse never = ScriptedResponse::text(200, "too late");
    never.delayMs = 120000;
    m_server->setRoute("/hang", never);
    const QNetworkRequest hang = request(QStringLiteral("/hang"));
    // The request is built in the test's thread and captured by value, so the other thread works
    // on its own copy.
    auto pending = std::async(std::launch::async, [hang] { return NetworkManager::blockingGet(hang); });
    ASSERT_TRUE(m_server->waitForRequests(1, kWaitMs));
    // The worker thread is removed while the other thread still waits for its reply; that caller
    // has to be released with a failure instead of waiting for an answer that can no longer come.
    m_engine->deleteWorkerThread();
    // The limited wait comes before get(), which would itself wait without a limit.
    ASSERT_EQ(pending.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
    const NetworkReply reply = pending.get();
    EXPECT_FALSE(reply.errorString.isEmpty());
    EXPECT_EQ(reply.networkError, int(QNetworkReply::OperationCanceledError));
    EXPECT_NE(reply.statusCode, 200);
}

TEST_F(HttpTest, AfterShutdownOrWhenStoppedNothingIsSent)
{
    m_server->setRoute("/any", ScriptedResponse::text(200, "x"));
    // Stopping can be undone, and the reply then only has to carry some error. After
    // deleteWorkerThread the code must be OperationCanceledError.
    m_engine->setStopped(true);
    NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/any")));
    EXPECT_FALSE(reply.errorString.isEmpty());
    EXPECT_NE(reply.networkError, 0);

    // The flag is cleared first, so that the second failure can come only from the removed worker
    // thread.
    m_engine->setStopped(false);
    m_engine->deleteWorkerThread();
    reply = NetworkManager::blockingGet(request(QStringLiteral("/any")));
    EXPECT_FALSE(reply.errorString.isEmpty());
    EXPECT_EQ(reply.networkError, int(QNetworkReply::OperationCanceledError));
    // This one check covers both calls: neither the stopped engine nor the one without a worker
    // thread reached the server.
    EXPECT_TRUE(m_server->requests().isEmpty());
}

TEST(NetworkManagerInstanceTest, FirstUseFromAnotherThreadLandsInTheMainThread)
{
    NetworkManager *fromWorker = nullptr;
    // The thread has ended before the checks run. A QObject belongs to the thread that creates it
    // unless it is moved, so an instance left there would have no event loop to serve it.
    std::thread([&] { fromWorker = NetworkManager::instance(); }).join();
    ASSERT_NE(fromWorker, nullptr);
    EXPECT_EQ(fromWorker->thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(NetworkManager::instance(), fromWorker);

    NetworkManager injected;
    // An injected object takes the place of the shared one until nullptr is set, which brings back
    // the same default object as before. The reset has to come before injected goes out of scope,
    // because it lives on this test's stack.
    NetworkManager::setInstance(&injected);
    EXPECT_EQ(NetworkManager::instance(), &injected);
    NetworkManager::setInstance(nullptr);
    EXPECT_EQ(NetworkManager::instance(), fromWorker);
}
