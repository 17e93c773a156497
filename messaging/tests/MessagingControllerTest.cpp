/*
 * Tests the controller's connection handling against real servers, dead ports and a server that
 * stays silent. Each test pushes a configuration into a Bus, runs the event loop until a condition
 * holds, and then reads the outcome from the controller's state and from the captured log.
 * Successful connects and retries are counted by their log lines, and those counts run from the
 * start of the capture, so expected numbers add up within a test. Most waits return early; those
 * with a condition that is always false run for their full time to show that nothing happens.
 */
#include "BusTestSupport.h"

#include "messaging/RevocationListSource.h"
#include "testing/EnvironmentOverride.h"
#include "testing/PushGateway.h"

#include <QMetaType>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <string>

namespace {

using bustest::Bus;
using bustest::kConnectWaitMs;
using bustest::retryDelays;
using bustest::successLine;

// Waits for the n-th "Will retry in" line and returns its delay (-1: none).
qint64 nthRetryDelay(const vttest::LogCapture &log, int n, int timeoutMs)
{
    // The result of the wait is not needed, as the list is read again below. n counts from 1 over
    // the whole log, so after two earlier losses the next delay is number 3.
    vttest::processEventsUntil([&] { return retryDelays(log).size() >= n; }, timeoutMs);
    const QList<qint64> delays = retryDelays(log);
    return delays.size() >= n ? delays.at(n - 1) : -1;
}

void expectWithinJitter(qint64 delay, qint64 base)
{
    // A base of 2000 allows 2000 to 2500, and one of 300000 allows up to 375000.
    EXPECT_GE(delay, base);
    EXPECT_LE(delay, base + base / 4);
}

std::string readText(const QString &path)
{
    return vttest::readFile(path).toStdString();
}

// Hands out the same lists at every connect.
class FixedRevocationLists : public msg::RevocationListSource
{
public:
    explicit FixedRevocationLists(std::string pem)
        : m_pem(std::move(pem))
    { }
    std::string revocationListsPem() const override { return m_pem; }

private:
    std::string m_pem;
};

TEST(MessagingController, ConnectsAndFollowsTheServerThroughAStopAndARestart)
{
    vttest::NatsServer server;
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    vttest::LogCapture log;
    Bus bus;
    EXPECT_TRUE(QMetaType::fromName("Message").isValid());
    EXPECT_FALSE(bus.controller->isConnected());
    EXPECT_TRUE(bus.controller->connectedServer().empty());

    int connectedSignals = 0;
    int contexts = 0;
    QList<natsConnStatus> statuses;
    // Declared after the variables that the lambdas change, so it is destroyed first and takes the
    // connections with it.
    QObject receiver;
    QObject::connect(bus.controller.get(), &msg::nats::MessagingController::connected, &receiver,
                     [&] { ++connectedSignals; });
    // An empty context adds nothing, so the count also shows that the one announced was usable.
    QObject::connect(bus.controller.get(), &msg::nats::MessagingController::jetStreamContextCreated, &receiver,
                     [&](const msg::nats::UniquePtr<jsCtx> &context) { contexts += context ? 1 : 0; });
    bus.controller->connectStatusChanged(&receiver, [&](natsConnStatus status) { statuses.append(status); });

    ASSERT_TRUE(bus.connectTo(server.clientConfiguration())) << qPrintable(log.text());
    EXPECT_EQ(bus.controller->connectedServer(), server.url().toStdString());
    EXPECT_EQ(bus.controller->getLocalIP(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(bus.controller->state(), msg::nats::MessagingController::State::Connected);
    // Leaves the signals time to arrive, as isConnected() may hold before they are delivered.
    vttest::processEventsUntil([&] { return connectedSignals == 1 && !statuses.isEmpty(); }, 1000);
    EXPECT_EQ(connectedSignals, 1);
    EXPECT_EQ(contexts, 1);
    EXPECT_EQ(statuses, QList<natsConnStatus>{NATS_CONN_STATUS_CONNECTED});
    EXPECT_EQ(log.count(successLine(server)), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[configureClientConnection] Configuration changed")));

    // Every loss schedules the next attempt: 2000 ms, then 4000 ms, each plus
    // up to a quarter of jitter.
    server.stop();
    ASSERT_TRUE(vttest::processEventsUntil([&] { return !bus.controller->isConnected(); }, kConnectWaitMs));
    expectWithinJitter(nthRetryDelay(log, 1, kConnectWaitMs), 2000);
    // The log says that a retry is due; this checks that the status callback was told of the loss
    // as well.
    EXPECT_TRUE(statuses.size() >= 2 && statuses.last() != NATS_CONN_STATUS_CONNECTED);
    expectWithinJitter(nthRetryDelay(log, 2, kConnectWaitMs), 4000);
    EXPECT_TRUE(log.contains(QStringLiteral("[NATS] Trying to connect again")));

    // Back on its port, the server is found by the next attempt.
    ASSERT_TRUE(server.restart()) << qPrintable(server.error());
    // 5000 ms is the longest the second delay can be, 4000 plus a quarter; the rest is for
    // connecting.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return bus.controller->isConnected(); }, 5000 + kConnectWaitMs));
    // A failed attempt would have logged a third delay, so two lines prove that the first attempt
    // after the restart succeeded.
    EXPECT_EQ(retryDelays(log).size(), 2);
    EXPECT_EQ(log.count(successLine(server)), 2);

    // One success starts the schedule over.
    server.stop();
    // The third delay in the log starts from 2000 again; without the reset by the success it would
    // be 8000.
    expectWithinJitter(nthRetryDelay(log, 3, kConnectWaitMs), 2000);

    // Destroyed here and not at the end of the scope, so that the log line can still be checked.
    bus.controller.reset();
    EXPECT_TRUE(log.contains(QStringLiteral("[NATS] destroying the connection.")));
}

TEST(MessagingController, RepeatedFailuresBackOffToFiveMinutes)
{
    vttest::LogCapture log;
    Bus bus;
    gpb_server::NatsConfiguration configuration;
    // Nothing is expected to listen on a free port, so each attempt fails and moves the schedule
    // on.
    configuration.add_servers(QStringLiteral("tls://127.0.0.1:%1").arg(vttest::freeLocalPort()).toStdString());
    bus.controller->configureClientConnection(configuration);

    // The delay doubles up to 256000; the next step would be 512000 and is cut to 300000, where it
    // stays.
    const QList<qint64> bases{2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000, 300000};
    for (int n = 1; n <= bases.size(); ++n) {
        const qint64 delay = nthRetryDelay(log, n, kConnectWaitMs);
        ASSERT_NE(delay, -1) << "attempt " << n;
        expectWithinJitter(delay, bases.at(n - 1));
        // Reconnecting by hand skips the wait, which would otherwise add up to many minutes, and
        // must not start the schedule over. The last round leaves the delay running, which is why
        // the state is Waiting at the end.
        if (n < bases.size())
            bus.controller->reconnect(true);
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[openConnection] natsConnection_Connect failed: ")));
    EXPECT_EQ(bus.controller->state(), msg::nats::MessagingController::State::Waiting);
}

TEST(MessagingController, OnlyAChangeBeyondTheCaReconnects)
{
    vttest::NatsServer server;
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    vttest::LogCapture log;
    Bus bus;
    const gpb_server::NatsConfiguration configuration = server.clientConfiguration();
    ASSERT_TRUE(bus.connectTo(configuration)) << qPrintable(log.text());
    const QString changed = QStringLiteral("[configureClientConnection] Configuration changed");

    gpb_server::NatsConfiguration withoutCa = configuration;
    withoutCa.clear_ca();
    gpb_server::NatsConfiguration otherCa = configuration;
    otherCa.set_ca("not a certificate");
    // The configuration as it is, without its CA, and with another CA. The counts stay at 1, the
    // connect above, and the connection stays up.
    for (const gpb_server::NatsConfiguration &same : {configuration, withoutCa, otherCa}) {
        bus.controller->configureClientConnection(same);
        // Gives an unwanted reconnect time to show in the log.
        vttest::processEventsUntil([] { return false; }, 100);
        EXPECT_EQ(log.count(changed), 1);
        EXPECT_EQ(log.count(successLine(server)), 1);
        EXPECT_TRUE(bus.controller->isConnected());
    }

    // The CA stored last ("not a certificate") takes effect at the next
    // connect, and a configuration without a CA keeps it.
    bus.controller->configureClientConnection(withoutCa);
    bus.controller->reconnect(true);
    EXPECT_TRUE(vttest::processEventsUntil(
        [&] { return log.contains(QStringLiteral("[createOptions] Error setting CA certificates")); }, 1000));

    // Copied from the first configuration, so it brings the valid CA back along with the new name.
    // The name forces the reconnect and the CA lets it succeed.
    gpb_server::NatsConfiguration renamed = configuration;
    renamed.set_connection_name("another name");
    bus.controller->configureClientConnection(renamed);
    EXPECT_TRUE(vttest::processEventsUntil([&] { return log.count(successLine(server)) == 2; }, kConnectWaitMs));
    EXPECT_EQ(log.count(changed), 2);
}

TEST(MessagingController, RevokedServerCertificateIsNotCheckedByThisLibrary)
{
    vttest::NatsServer server;
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    vttest::TestPki &pki = const_cast<vttest::TestPki &>(server.pki());
    // The list is issued by "ca" and names the server's own certificate, the one presented in the
    // connects below.
    ASSERT_TRUE(pki.createCrl(QStringLiteral("revoked"), QStringLiteral("ca"), {QStringLiteral("server")}))
        << qPrintable(pki.errorString());
    vttest::LogCapture log;
    Bus bus;
    bus.controller->setRevocationListSource(
        std::make_unique<FixedRevocationLists>(readText(pki.crlPath(QStringLiteral("revoked")))));

    // nats.c up to 3.4.1 loads the lists with the CA but never checks them;
    // a newer release has to be looked at again before this changes.
    ASSERT_LE(NATS_VERSION_NUMBER, 0x030401)
        << "nats.c " << NATS_VERSION_STRING << ": check whether it checks revocation lists now";
    ASSERT_TRUE(bus.connectTo(server.clientConfiguration())) << qPrintable(log.text());
    // The second connect is there for the counts below: each notice must appear once, not once per
    // connect.
    bus.controller->reconnect(true);
    ASSERT_TRUE(vttest::processEventsUntil([&] { return log.count(successLine(server)) == 2; }, kConnectWaitMs));

    EXPECT_EQ(log.count(QStringLiteral("does not check the server certificate against the certificate revocation "
                                       "lists: unsupported")),
              1);
    EXPECT_EQ(log.count(QStringLiteral("(natsOptions_TLSHandshakeFirst): unsupported, using ordinary TLS")), 1);
}

TEST(MessagingController, TornelCheckMovesAConnectionOffTheMainServer)
{
    // Checks every 200 ms fit several times into the waits below: about ten into 2000 ms and two
    // into 500 ms.
    vttest::EnvironmentOverride interval("VTCLD_NATS_CONN_CHECK_INTERVAL_MS", QByteArray("200"));
    vttest::NatsServer server;
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    vttest::LogCapture log;
    Bus bus;
    const QString forced = QStringLiteral("NATS connection established to the server but there are tornels configured");
    const QString check = QStringLiteral("Check NATS connection with Tornel");

    // The caching server is down: the connection lands on the main server,
    // the last in the list, and each check connects afresh.
    gpb_server::NatsConfiguration onMain = server.clientConfiguration();
    onMain.clear_servers();
    onMain.add_servers(QStringLiteral("tls://127.0.0.1:%1").arg(vttest::freeLocalPort()).toStdString());
    onMain.add_servers(server.url().toStdString());
    ASSERT_TRUE(bus.connectTo(onMain)) << qPrintable(log.text());
    // At least two, not exactly two: while the first server is down, each check connects again and
    // the count goes on growing.
    EXPECT_TRUE(vttest::processEventsUntil([&] { return log.count(successLine(server)) >= 2; }, kConnectWaitMs));
    EXPECT_GE(log.count(forced), 1);

    // Attached to the caching server (the same server under another name),
    // the connection is left alone.
    gpb_server::NatsConfiguration onTornel = server.clientConfiguration();
    onTornel.clear_servers();
    // The controller sees only the differing URLs, so "localhost" passes for the caching server
    // and the last entry remains the main one.
    onTornel.add_servers(QStringLiteral("tls://localhost:%1").arg(server.port()).toStdString());
    onTornel.add_servers(server.url().toStdString());
    bus.controller->configureClientConnection(onTornel);
    // Waits for the first URL itself, since isConnected() could still refer to the connection
    // before the change.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return bus.controller->connectedServer() == onTornel.servers(0); },
                                           kConnectWaitMs));
    // Taken once the connection is on the first server. From here the checks must go on, at least
    // two more, while the forced reconnects stay at this number.
    const int forcedBefore = log.count(forced);
    const int checksBefore = log.count(check);
    vttest::processEventsUntil([&] { return log.count(check) >= checksBefore + 2; }, 2000);
    EXPECT_GE(log.count(check), checksBefore + 2);
    EXPECT_EQ(log.count(forced), forcedBefore);

    // One server: the timer stops.
    bus.controller->configureClientConnection(server.clientConfiguration());
    // Checked before any events run, so the timer must be stopped within the call itself.
    EXPECT_TRUE(log.contains(QStringLiteral("[setTornelCheckTimer] Stop timer for tornel connection check")));
    ASSERT_TRUE(vttest::processEventsUntil([&] { return bus.controller->isConnected(); }, kConnectWaitMs));
    const int checksAfter = log.count(check);
    // With the timer still running, two checks would fall into these 500 ms.
    vttest::processEventsUntil([] { return false; }, 500);
    EXPECT_EQ(log.count(check), checksAfter);
}

TEST(MessagingController, MainThreadKeepsRunningWhileTheFirstServerIsSilent)
{
    vttest::NatsServer server;
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    // Accepts connections but sends nothing, which holds the attempt at its first server.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    vttest::LogCapture log;
    Bus bus;
    gpb_server::NatsConfiguration configuration = server.clientConfiguration();
    configuration.clear_servers();
    configuration.add_servers(QStringLiteral("tls://127.0.0.1:%1").arg(silent.serverPort()).toStdString());
    configuration.add_servers(server.url().toStdString());

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // The timer belongs to the main thread, so its ticks stop if a connect blocks that thread.
    timer.start(10);
    bus.controller->configureClientConnection(configuration);
    // A pending connection shows that the attempt has reached the silent server, so the ticks
    // counted from here on fall within the blocked connect.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return silent.hasPendingConnections(); }, kConnectWaitMs));

    // The library waits for the silent server's greeting on the controller's
    // worker; the main thread's timers go on meanwhile.
    const int ticksAtAccept = ticks;
    // Twenty ticks of 10 ms are at least some 200 ms of an unblocked main thread.
    vttest::processEventsUntil([&] { return ticks >= ticksAtAccept + 20; }, kConnectWaitMs);
    EXPECT_GE(ticks, ticksAtAccept + 20);
    EXPECT_EQ(bus.controller->state(), msg::nats::MessagingController::State::Connecting);
    EXPECT_FALSE(bus.controller->isConnected());

    // A configuration that arrives meanwhile waits for the attempt's end.
    gpb_server::NatsConfiguration direct = server.clientConfiguration();
    direct.set_connection_name("direct");
    bus.controller->configureClientConnection(direct);
    // The change is logged at once, as the second after the first configuration, although the
    // connect it asks for has to wait.
    EXPECT_EQ(log.count(QStringLiteral("Configuration changed")), 2);
    EXPECT_EQ(bus.controller->state(), msg::nats::MessagingController::State::Connecting);

    // Once the silent server hangs up, the library goes on to the next one,
    // and then the new configuration connects afresh.
    QTcpSocket *accepted = silent.nextPendingConnection();
    // Aborting closes the socket at once, so the library need not wait for its own timeout.
    accepted->abort();
    silent.close();
    // One success ends the held attempt on its second server, the other belongs to the new
    // configuration.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return log.count(successLine(server)) == 2; }, kConnectWaitMs))
        << qPrintable(log.text());
    EXPECT_TRUE(bus.controller->isConnected());
    EXPECT_EQ(bus.controller->connectedServer(), server.url().toStdString());
}

TEST(MessagingController, AsynchronousErrorsDropTheConnectionFromTheThirdOn)
{
    vttest::NatsServer::Options options;
    // Each publish to a denied subject is refused by the server, which reaches the client as an
    // asynchronous error without closing the connection.
    options.clientPermissions = "{ publish { deny: [\"vttest.denied.>\"] } }";
    vttest::NatsServer server(options);
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    vttest::LogCapture log;
    Bus bus;
    ASSERT_TRUE(bus.connectTo(server.clientConfiguration())) << qPrintable(log.text());
    const msg::Message denied(QByteArrayLiteral("vttest.denied.subject"), QByteArrayLiteral("x"));
    const auto errorLine = [](int n) { return QStringLiteral("[NATS] Error #%1 on connection 127.0.0.1:").arg(n); };
    const QString stale = QStringLiteral("[checkStaleConnection] NATS detected a stale connection");

    // Two errors, each checked before the next: the flush succeeds and the
    // connection stays.
    for (int n = 1; n <= 2; ++n) {
        bus.controller->publish(denied);
        ASSERT_TRUE(vttest::processEventsUntil([&] { return log.contains(errorLine(n)); }, kConnectWaitMs));
        // The error is logged before its check has run on this thread; these 100 ms let the check
        // finish, so that the errors are handled one at a time.
        vttest::processEventsUntil([] { return false; }, 100);
        EXPECT_TRUE(bus.controller->isConnected());
    }
    EXPECT_FALSE(log.contains(stale));

    // Two more before the queued checks run: the first check sees four and
    // drops the connection (not only at exactly three).
    bus.controller->publish(denied);
    bus.controller->publish(denied);
    // Waits without running events, unlike the loop above, so the checks stay queued until errors
    // 3 and 4 are both counted.
    ASSERT_TRUE(vttest::waitUntil([&] { return log.contains(errorLine(4)); }, kConnectWaitMs));
    ASSERT_TRUE(vttest::processEventsUntil([&] { return log.contains(stale); }, kConnectWaitMs));
    EXPECT_TRUE(log.contains(stale + QStringLiteral(" (with error count 4)...")));
    // Two checks were queued, but only the first may drop the connection.
    EXPECT_EQ(log.count(stale), 1);
    // After the drop the controller must connect again by itself; the longer limit leaves room for
    // a retry delay.
    EXPECT_TRUE(vttest::processEventsUntil([&] { return log.count(successLine(server)) == 2; }, 5000 + kConnectWaitMs));
}

} // namespace
