// Pushing to a real prometheus-pushgateway, and the bounded push client
// against peers that do not answer.
#include "core/MetricsPushClient_p.h"
#include "core/Monitoring.h"
#include "testing/PushGateway.h"
#include "testing/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QNetworkReply>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

TEST(MetricsPush, GatewayAddressSplitsAtTheFirstColon)
{
    // Everything after the first colon is the port, so "h:1:2" gives port "1:2". Without a colon
    // the whole text comes back as both host and port.
    struct Case
    {
        const char *address, *host, *port;
    } const cases[] = {
        {"10.1.2.3:9091", "10.1.2.3", "9091"},
        {"127.0.0.1:21091", "127.0.0.1", "21091"},
        {"gateway", "gateway", "gateway"},
        {"h:1:2", "h", "1:2"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        std::string host, port;
        Monitoring::splitGatewayAddress(c.address, &host, &port);
        EXPECT_EQ(host, c.host) << c.address;
        EXPECT_EQ(port, c.port) << c.address;
    }
}

TEST(MetricsPush, UrlNamesJobAndGroupingLabels)
{
    // Names and values become path segments, so they are percent-encoded. An unescaped slash in
    // "h/x?y" would start another segment and the question mark would start a query.
    EXPECT_EQ(Monitoring::pushGatewayUrl("h", "9091", "vtcld", {{"instance", "my host"}}),
              "http://h:9091/metrics/job/vtcld/instance/my%20host");
    EXPECT_EQ(Monitoring::pushGatewayUrl("h", "9091", "a job", {{"instance", "h/x?y"}}),
              "http://h:9091/metrics/job/a%20job/instance/h%2Fx%3Fy");
    EXPECT_EQ(Monitoring::pushGatewayUrl("h", "9091", "vtcld", {}), "http://h:9091/metrics/job/vtcld");
}

// The group of job "vtcld" and this machine's instance as the gateway's API
// lists it, or an empty object.
QJsonObject vtcldGroup(const vttest::PushGateway &gateway)
{
    // An answer that is not JSON parses to an empty object, so the loop has nothing to visit and
    // the result is empty.
    const QJsonObject answer = QJsonDocument::fromJson(gateway.get(QStringLiteral("/api/v1/metrics"))).object();
    for (const QJsonValue &group : answer.value(QStringLiteral("data")).toArray()) {
        const QJsonObject labels = group.toObject().value(QStringLiteral("labels")).toObject();
        // Only the job is compared here; the caller checks the instance label.
        if (labels.value(QStringLiteral("job")).toString() == QLatin1String("vtcld"))
            return group.toObject();
    }
    return {};
}

TEST(MetricsPush, InitializePushesTheRegistryToTheGroupOfJobAndInstance)
{
    vttest::PushGateway gateway;
    ASSERT_TRUE(gateway.start()) << gateway.error().toStdString();

    Monitoring::initialize(gateway.address().toStdString(), "vtcld", 100, "vantrell_client");
    ASSERT_TRUE(Monitoring::isInitialized());
    // Later set-up calls of either kind change nothing.
    Monitoring::initialize("127.0.0.1:1", "other", 100, "other");
    Monitoring::startExposer("127.0.0.1:0", "pull");
    EXPECT_EQ(Monitoring::namespaceValue(), "vantrell_client");

    Monitoring::counter(Monitoring::MetricId::TcpTransmittedBytesTotal).increment(42);
    Monitoring::gauge(Monitoring::MetricId::TcpActiveConnections).set(1);
    Monitoring::counter(Monitoring::MetricId::RejectedConnections, {{"upstream", "tornel:20015"}}).increment();

    const std::string host = Monitoring::machineHostName();
    // Instance and job are the grouping labels of the push URL, while the namespace label belongs
    // to the series itself.
    const QByteArray expected =
        QStringLiteral("tcp_transmitted_bytes_total{instance=\"%1\",job=\"vtcld\",namespace=\"vantrell_client\"} 42")
            .arg(QString::fromStdString(host))
            .toUtf8();
    QByteArray text;
    // Pushes need a running event loop, so the test keeps processing events and fetching until the
    // line shows up. The text lives outside the lambda so that a failure can print the last page
    // fetched.
    EXPECT_TRUE(vttest::processEventsUntil([&] {
        text = gateway.get(QStringLiteral("/metrics"));
        return text.contains(expected);
    })) << text.toStdString();
    EXPECT_TRUE(text.contains("rejected_connections{instance=")) << text.toStdString();
    EXPECT_TRUE(text.contains("upstream=\"tornel:20015\"")) << text.toStdString();

    const QJsonObject group = vtcldGroup(gateway);
    const QJsonObject labels = group.value(QStringLiteral("labels")).toObject();
    EXPECT_EQ(labels.value(QStringLiteral("instance")).toString().toStdString(), host);
    EXPECT_TRUE(group.contains(QStringLiteral("tcp_active_connections")));
    EXPECT_EQ(group.value(QStringLiteral("tcp_active_connections")).toObject().value(QStringLiteral("help")).toString(),
              QStringLiteral("number of active connections"));

    // Every tick pushes fresh values.
    Monitoring::counter(Monitoring::MetricId::TcpTransmittedBytesTotal).increment(8);
    // A push carries the running total and not the difference: 42 + 8 gives 50. The replacement
    // works on a copy.
    const QByteArray fresh = QByteArray(expected).replace("} 42", "} 50");
    EXPECT_TRUE(vttest::processEventsUntil([&] {
        text = gateway.get(QStringLiteral("/metrics"));
        return text.contains(fresh);
    })) << text.toStdString();
}

// A registry of its own keeps the client tests independent of the process-wide metrics; its single
// series gives a push something to send.
std::shared_ptr<prometheus::Registry> smallRegistry()
{
    auto registry = std::make_shared<prometheus::Registry>();
    prometheus::BuildCounter().Name("test_pushes").Help("h").Register(*registry).Add({}).Increment();
    return registry;
}

// Accepts connections and answers only when told to; counts them.
class SilentServer
{
public:
    SilentServer()
    {
        // Port 0 lets the system pick a free port. A constructor cannot return a failure, so the
        // tests assert isListening() themselves.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // Several connections may be waiting when the signal arrives, so the queue is drained
            // completely.
            while (QTcpSocket *socket = server.nextPendingConnection())
                sockets.push_back(socket);
        });
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server.serverPort()) + "/metrics/job/t"; }
    // Closed sockets stay in the list, so this counts connections accepted so far and not those
    // still open.
    int connections() const { return static_cast<int>(sockets.size()); }
    // The request is never read, so its bytes stay available. The result turns false when a new
    // connection is added and true again once that one's request arrives.
    bool requestArrivedOnLast() const { return !sockets.empty() && sockets.back()->bytesAvailable() > 0; }
    void answerAll(const QByteArray &statusLine)
    {
        // Sockets answered by an earlier call are no longer connected and are skipped, so a second
        // call reaches only the new attempt.
        for (QTcpSocket *socket : sockets)
            if (socket->state() == QAbstractSocket::ConnectedState) {
                // The zero length completes the answer without a body, and closing the connection
                // makes the next attempt open a new one, which connections() can count.
                socket->write(statusLine + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            }
    }

    QTcpServer server;
    // The sockets are children of the server and are deleted with it; these pointers own nothing.
    std::vector<QTcpSocket *> sockets;
};

TEST(MetricsPush, AnAttemptAtASilentGatewayEndsAtItsTimeOut)
{
    SilentServer silent;
    ASSERT_TRUE(silent.server.isListening());
    auto registry = smallRegistry();
    Monitoring::MetricsPushClient client(silent.url(), registry, 200);
    client.requestPush();
    ASSERT_TRUE(vttest::processEventsUntil([&] { return client.finishedAttemptsForTest() == 1; }));
    // An attempt without an HTTP answer is reported as the negated Qt network error, whereas an
    // answered one gives the positive status code, such as 500 or 200 in the next test.
    EXPECT_EQ(client.lastResultForTest(), -static_cast<long>(QNetworkReply::TimeoutError));
    EXPECT_EQ(silent.connections(), 1);
}

TEST(MetricsPush, RequestsDuringARunningPushFoldIntoOne)
{
    SilentServer silent;
    ASSERT_TRUE(silent.server.isListening());
    auto registry = smallRegistry();
    constexpr int kLongTimeoutMs = 120000; // the test ends the attempts itself
    Monitoring::MetricsPushClient client(silent.url(), registry, kLongTimeoutMs);

    client.requestPush();
    // Waiting for the request bytes makes sure the first attempt is really under way before more
    // requests are made.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return silent.requestArrivedOnLast(); }));
    for (int i = 0; i < 5; ++i)
        client.requestPush(); // the first attempt still waits for its answer
    EXPECT_TRUE(client.pendingForTest());
    // A failed answer does not cancel the waiting request; the second attempt starts all the same.
    silent.answerAll("HTTP/1.1 500 Internal Server Error");
    ASSERT_TRUE(vttest::processEventsUntil([&] { return silent.connections() == 2 && silent.requestArrivedOnLast(); }));
    // The second attempt has reached the server but has no answer yet, so only the first counts as
    // finished. The pending mark is already cleared, because the running attempt has taken it
    // over.
    EXPECT_EQ(client.finishedAttemptsForTest(), 1);
    EXPECT_EQ(client.lastResultForTest(), 500);
    EXPECT_FALSE(client.pendingForTest());
    silent.answerAll("HTTP/1.1 200 OK");
    ASSERT_TRUE(vttest::processEventsUntil([&] { return client.finishedAttemptsForTest() == 2; }));
    EXPECT_EQ(client.lastResultForTest(), 200);
    // Six requests led to two attempts: the first, and one for the five made while it was running.
    EXPECT_EQ(silent.connections(), 2);
}

TEST(MetricsPush, NoGatewayListeningIsAFailedAttempt)
{
    // Nothing listens on this port, so the system refuses the connection and the attempt ends with
    // that error and not with a time-out.
    const quint16 port = vttest::freeLocalPort();
    auto registry = smallRegistry();
    Monitoring::MetricsPushClient client("http://127.0.0.1:" + std::to_string(port) + "/metrics/job/t", registry,
                                         Monitoring::kPushTimeoutMs);
    client.requestPush();
    ASSERT_TRUE(vttest::processEventsUntil([&] { return client.finishedAttemptsForTest() == 1; }));
    EXPECT_EQ(client.lastResultForTest(), -static_cast<long>(QNetworkReply::ConnectionRefusedError));
}

TEST(MetricsPush, DestroyingTheClientAbortsARunningAttempt)
{
    SilentServer silent;
    ASSERT_TRUE(silent.server.isListening());
    auto registry = smallRegistry();
    {
        // The inner scope destroys the client while its request is still unanswered.
        Monitoring::MetricsPushClient client(silent.url(), registry, Monitoring::kPushTimeoutMs);
        client.requestPush();
        ASSERT_TRUE(vttest::processEventsUntil([&] { return silent.requestArrivedOnLast(); }));
    }
    // The server never closes this socket itself, so it can only become unconnected because the
    // client's side went away.
    EXPECT_TRUE(vttest::processEventsUntil(
        [&] { return silent.sockets.back()->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(silent.connections(), 1);
}

} // namespace
