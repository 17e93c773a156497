#include "core/Monitoring.h"
#include "core/PrefManager.h"
#include "security/ClientSecurity.h"
#include "testing/FixedClock.h"
#include "testing/LogCapture.h"
#include "transfer/Connector.h"
#include "transfer/RequestRouting.h"
#include "transfer/TornelRequest.h"
#include "transfer/TornelServerPickStrategy.h"
#include "transfer/TornelServerProber.h"
#include "transfer/TransferSleeper.h"
#include "transfer/tests/TransferTlsWorld.h"

#include <QMutex>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

using VT::TornelServerStatus;
using VT::client::Connector;
using VT::client::UpstreamConfiguration;

// Counts the emissions of a signal.
struct Emissions
{
    // The slot takes no arguments, which Qt allows for a signal that has some, so one counter fits
    // different signals. It captures this, so a counter must stay at its address and be alive at
    // each emission.
    template<typename Sender, typename Signal>
    Emissions(Sender *sender, Signal signal)
    {
        QObject::connect(sender, signal, sender, [this] { ++m_count; });
    }
    int count() const { return m_count; }

private:
    int m_count = 0;
};

// The client's TLS settings as the security code keeps them.
using TestSecurity = ClientSecurity;

// Equality of statuses looks at host and port alone, so an entry made with the default state and
// latency also matches one that has been probed.
TornelServerStatus status(const char *host, quint16 port,
                          TornelServerStatus::Status state = TornelServerStatus::Unknown, qint32 latency = -1)
{
    return TornelServerStatus{QLatin1String(host), port, state, latency};
}

// Sets just the endpoints; the probe period, attempts and delay keep the defaults of
// UpstreamConfiguration unless a case changes them.
UpstreamConfiguration configuration(const QList<VT::client::UpstreamEndpoint> &tornels,
                                    const VT::client::UpstreamEndpoint &server = {QStringLiteral("server.test"), 20017})
{
    UpstreamConfiguration result;
    result.tornelEndpoints = tornels;
    result.serverEndpoint = server;
    return result;
}

// Keeps the order of the list, so one string comparison checks both its members and their order;
// an empty list gives an empty string.
QString hosts(const QList<TornelServerStatus> &statuses)
{
    QStringList names;
    for (const TornelServerStatus &s : statuses)
        names << s.host;
    return names.join(',');
}

QString described(const QList<TornelServerStatus> &statuses)
{
    QStringList texts;
    for (const TornelServerStatus &s : statuses)
        texts << s.toString();
    return texts.join(' ');
}

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    // With no port given, listen takes a free one chosen by the system. The number is read before
    // the destructor closes the socket on return.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

TEST(UpstreamConnector, TheConfigurationFollowsThePreferences)
{
    // Preferences hold base ports and the configuration holds TLS ports: the server's is two
    // higher (20015 becomes 20017), a Tornel's one higher (20020 becomes 20021).
    std::unique_ptr<VT::PrefManager> prefs = VT::PrefManager::createForTest();
    prefs->server.host = QStringLiteral("server.test");
    prefs->server.port = 20015;
    prefs->tornels[0].host = QStringLiteral("a.test");
    prefs->tornels[0].port = 20020;
    prefs->tornels[1].host = QStringLiteral("no.tornel.set");
    prefs->tornels[1].port = 20020;
    prefs->tornels[2].host = QStringLiteral("b.test");
    prefs->tornels[2].port = 0;
    // Its TLS port (port + 1) is the server's (port + 2): left out below.
    prefs->tornels[3].host = QStringLiteral("server.test");
    prefs->tornels[3].port = 20016;
    prefs->tornels[4].host = QStringLiteral("c.test");
    prefs->tornels[4].port = 20030;
    prefs->connectorProbeAttempts = 7;
    prefs->connectorProbeAttemptDelay = 1234;

    const UpstreamConfiguration config = Connector::configurationFrom(*prefs);
    EXPECT_EQ(config.serverEndpoint, (VT::client::UpstreamEndpoint{QStringLiteral("server.test"), 20017}));
    // Of the five Tornels set above, three are left in the configuration and two in the connector,
    // which does some filtering of its own.
    ASSERT_EQ(config.tornelEndpoints.size(), 3);
    EXPECT_EQ(config.tornelEndpoints.at(0), (VT::client::UpstreamEndpoint{QStringLiteral("a.test"), 20021}));
    EXPECT_EQ(config.tornelEndpoints.at(2), (VT::client::UpstreamEndpoint{QStringLiteral("c.test"), 20031}));
    EXPECT_EQ(config.probePeriodMs, 300000);
    EXPECT_EQ(config.probeAttempts, 7u);
    EXPECT_EQ(config.attemptDelayMs, 1234);

    Connector connector(nullptr);
    connector.reconfigure(*prefs);
    EXPECT_EQ(hosts(connector.upstreams()), QStringLiteral("a.test,c.test"));
    EXPECT_EQ(connector.currentUpstreamText(), QStringLiteral("a.test:20021"));

    // This host name stands for "no server": the endpoint becomes an empty host with port 0 rather
    // than a name to be looked up.
    prefs->server.host = QStringLiteral("no.server.set");
    connector.reconfigure(*prefs);
    EXPECT_EQ(connector.serverEndpoint(), status("", 0));
}

// forceNext and fallbackToServer report whether the current upstream moved. With an empty Tornel
// list the server is current from the start, so both return false and a reset changes nothing.
TEST(UpstreamConnector, WithoutTornelsTheServerIsCurrentAndThereIsNowhereToGo)
{
    Connector connector(nullptr);
    connector.applyConfiguration(configuration({}));
    EXPECT_EQ(connector.currentUpstream(), connector.serverEndpoint());
    EXPECT_EQ(connector.currentUpstreamText(), QStringLiteral("server.test:20017"));
    EXPECT_FALSE(connector.forceNext());
    connector.resetUpstreamList(QStringLiteral("test"));
    EXPECT_EQ(connector.currentUpstream(), connector.serverEndpoint());
    EXPECT_FALSE(connector.fallbackToServer());
}

TEST(UpstreamConnector, ARequestWalksItsTornelsThenTheServer)
{
    Connector connector(nullptr);
    Emissions changes(&connector, &Connector::currentUpstreamChanged);
    connector.applyConfiguration(configuration({{QStringLiteral("a.test"), 1}, {QStringLiteral("b.test"), 2}}));
    EXPECT_EQ(changes.count(), 1);
    {
        // The guard marks the span of one request and remembers where the walk began; the walk
        // ends at the server once it has come round to that Tornel.
        Connector::RequestGuard request(connector);
        EXPECT_TRUE(connector.isInRequest());
        EXPECT_EQ(connector.currentUpstream(), status("a.test", 1));
        EXPECT_TRUE(connector.forceNext());
        EXPECT_EQ(connector.currentUpstream(), status("b.test", 2));
        EXPECT_TRUE(connector.forceNext());
        EXPECT_EQ(connector.currentUpstream(), connector.serverEndpoint());
        // At the server the walk is over: another call returns false and leaves the current
        // upstream alone, so a caller can loop on the result.
        EXPECT_FALSE(connector.forceNext());
        EXPECT_EQ(connector.currentUpstream(), connector.serverEndpoint());
    }
    EXPECT_FALSE(connector.isInRequest());
    // One emission for applying the configuration, one for a to b and one for b to the server; the
    // refused forceNext adds none.
    EXPECT_EQ(changes.count(), 3);
    connector.resetUpstreamList(QStringLiteral("test"));
    EXPECT_EQ(connector.currentUpstream(), status("a.test", 1));

    // A request that starts on b walks b, a, server.
    EXPECT_TRUE(connector.forceNext());
    // The list position was moved to b before this guard exists, so b is the start of the walk. It
    // wraps round to a, and the step that would return to b goes to the server instead.
    Connector::RequestGuard request(connector);
    EXPECT_EQ(connector.currentUpstream(), status("b.test", 2));
    EXPECT_TRUE(connector.forceNext());
    EXPECT_EQ(connector.currentUpstream(), status("a.test", 1));
    EXPECT_TRUE(connector.forceNext());
    EXPECT_EQ(connector.currentUpstream(), connector.serverEndpoint());

    connector.resetUpstreamList(QStringLiteral("test"));
    // The reset has made a Tornel current again, so the first call has somewhere to move from; the
    // second finds the server already in use.
    EXPECT_TRUE(connector.fallbackToServer());
    EXPECT_FALSE(connector.fallbackToServer());
}

// The Tornel after the only one is that one itself, which is also where the request began, so the
// first forceNext already leads to the server.
TEST(UpstreamConnector, OneTornelCompletesItsLoopAtOnce)
{
    Connector connector(nullptr);
    connector.applyConfiguration(configuration({{QStringLiteral("a.test"), 1}}));
    Connector::RequestGuard request(connector);
    EXPECT_TRUE(connector.forceNext());
    EXPECT_EQ(connector.currentUpstream(), connector.serverEndpoint());
    EXPECT_FALSE(connector.forceNext());
}

// Hands probe results straight to the connector, so what it does with them can be checked without
// any sweep. The two Tornels a and b are configured, with a current at the start.
class ProbeResults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_connector.applyConfiguration(configuration({{QStringLiteral("a.test"), 1}, {QStringLiteral("b.test"), 2}}));
    }

    // The second argument, the list before the sweep, is left empty.
    void deliver(const QList<TornelServerStatus> &statuses) { m_connector.onProbeStatusUpdated(statuses, {}); }

    vttest::FixedClock m_clock{QDateTime(QDate(2026, 12, 17), QTime(6, 0), Qt::UTC)};
    // Order matters: the override refers to the clock above it, and the connector below is built
    // after both and destroyed before them, so it runs on the fixed time for its whole life.
    VT::Clock::Override m_clockOverride{m_clock};
    Connector m_connector{nullptr};
    const TornelServerStatus a = status("a.test", 1, TornelServerStatus::Reachable, 5);
    const TornelServerStatus b = status("b.test", 2, TornelServerStatus::Reachable, 9);
};

TEST_F(ProbeResults, TheSameResultsBringTheConnectorBackFromTheServerOnlyAfterAnHour)
{
    deliver({a, b});
    EXPECT_EQ(m_connector.lastProbeUpdateTime(), m_clock.nowUtc());
    // Outside a request this moves from a to b. The guard then starts at b, and its two steps go
    // to a and on to the server, where the connector stays after the request ends.
    m_connector.forceNext();
    {
        Connector::RequestGuard request(m_connector);
        m_connector.forceNext();
        m_connector.forceNext();
    }
    ASSERT_EQ(m_connector.currentUpstream(), m_connector.serverEndpoint());

    Emissions statuses(&m_connector, &Connector::serverStatusUpdated);
    const QDateTime applied = m_clock.nowUtc();
    // Unchanged results are ignored while the last applied ones are at most an hour old, so the
    // connector stays on the server and emits nothing.
    m_clock.set(applied.addSecs(59 * 60));
    deliver({a, b});
    EXPECT_EQ(m_connector.currentUpstream(), m_connector.serverEndpoint());
    EXPECT_EQ(statuses.count(), 0);
    // Exactly 3600000 ms is still within the hour; one millisecond more, below, is the first age
    // at which the same results are applied again.
    m_clock.set(applied.addMSecs(3600000));
    deliver({a, b});
    EXPECT_EQ(m_connector.currentUpstream(), m_connector.serverEndpoint());
    m_clock.set(applied.addMSecs(3600001));
    deliver({a, b});
    EXPECT_EQ(m_connector.currentUpstream(), a);
    EXPECT_EQ(statuses.count(), 1);
    // The time moves on only when results are applied. Had the two ignored deliveries refreshed
    // it, the hour would have started anew and the connector would still be on the server.
    EXPECT_EQ(m_connector.lastProbeUpdateTime(), m_clock.nowUtc());
}

TEST_F(ProbeResults, ResultsDuringARequestAreDropped)
{
    Connector::RequestGuard request(m_connector);
    deliver({b});
    EXPECT_EQ(hosts(m_connector.upstreams()), QStringLiteral("a.test,b.test"));
    // The time stays invalid, so the dropped results do not count as applied. Taking them would
    // have removed a, the Tornel this request is using.
    EXPECT_FALSE(m_connector.lastProbeUpdateTime().isValid());
}

TEST_F(ProbeResults, DroppingTheTornelInUseMovesToTheFirstRemainingOneOrTheServer)
{
    Emissions changes(&m_connector, &Connector::currentUpstreamChanged);
    Emissions statuses(&m_connector, &Connector::serverStatusUpdated);
    // The Tornel in use stays while it is among the usable ones.
    deliver({status("c.test", 3, TornelServerStatus::Reachable, 1), a});
    // c now heads the list, but a is still in it, so the connector does not switch and no change
    // is emitted.
    EXPECT_EQ(m_connector.currentUpstream(), a);
    EXPECT_EQ(changes.count(), 0);

    // b is first among the usable ones here because a, though listed, is unreachable and is
    // filtered out before the choice.
    deliver({b, status("a.test", 1, TornelServerStatus::Unreachable)});
    EXPECT_EQ(m_connector.currentUpstream(), b);
    EXPECT_EQ(changes.count(), 1);
    // Two deliveries have raised this signal just once, so its count does not equal the number of
    // sweeps.
    EXPECT_EQ(statuses.count(), 1);

    deliver(
        {status("a.test", 1, TornelServerStatus::Unreachable), status("b.test", 2, TornelServerStatus::Unreachable)});
    EXPECT_EQ(m_connector.currentUpstream(), m_connector.serverEndpoint());
    EXPECT_TRUE(m_connector.upstreams().isEmpty());
    EXPECT_EQ(changes.count(), 2);
    EXPECT_FALSE(m_connector.forceNext());
}

TEST(PickStrategies, ReachableInOrderThenUnknownWhateverTheLatency)
{
    const QList<TornelServerStatus> input{
        status("a", 1, TornelServerStatus::Unknown),       status("b", 2, TornelServerStatus::Reachable, 50),
        status("c", 3, TornelServerStatus::Unreachable),   status("d", 4, TornelServerStatus::Reachable, 5),
        status("e", 5, TornelServerStatus::Reachable, -1), status("f", 6, TornelServerStatus::Unknown),
    };
    // Reachable entries keep their input order whatever their latency, 50 before 5, and the
    // Unknown ones follow. The unreachable c is left out, and so is e, which claims to be
    // reachable but has no measured latency.
    EXPECT_EQ(hosts(VT::TornelServerPriorityPickStrategy().pick(input)), QStringLiteral("b,d,a,f"));
    const QList<TornelServerStatus> byLatency = VT::TornelServerLatencyPickStrategy().pick(input);
    ASSERT_EQ(byLatency.size(), 4);
    // By latency, d with 5 ms comes before b with 50 ms. Both stand behind two other entries, as
    // the Unknown ones with latency -1 sort ahead of measured values.
    EXPECT_EQ(byLatency.at(2).host, QStringLiteral("d"));
    EXPECT_EQ(byLatency.at(3).host, QStringLiteral("b"));

    const QList<TornelServerStatus> oldList{status("a", 1), status("b", 2)};
    const VT::TornelServerPriorityPickStrategy strategy;
    // The old order is a, b. The new entry c at the front is reported, but not b, which keeps its
    // second place, nor a, which falls back. Below, b is reported for rising to the front, and a
    // alone at the front gives nothing.
    EXPECT_EQ(hosts(strategy.newlyPreferred({status("c", 3), status("b", 2), status("a", 1)}, oldList, {})),
              QStringLiteral("c"));
    EXPECT_EQ(hosts(strategy.newlyPreferred({status("b", 2), status("a", 1)}, oldList, {})), QStringLiteral("b"));
    EXPECT_EQ(hosts(strategy.newlyPreferred({status("a", 1)}, oldList, {})), QString());
}

TEST(TornelServerStatusValue, EqualityIgnoresStateAndTextsNameIt)
{
    EXPECT_EQ(status("a", 1, TornelServerStatus::Reachable, 4), status("a", 1));
    // Hosts are compared with regard to case here, unlike in the prober's check for the server's
    // host.
    EXPECT_NE(status("a", 1), status("A", 1));
    EXPECT_NE(status("a", 1), status("a", 2));
    // Without a measured latency the text leaves it out. A number that is no known state, such as
    // 9 below, reads as "unknown".
    EXPECT_EQ(status("h", 7, TornelServerStatus::Unreachable).toString(),
              QStringLiteral("TornelServerStatus{host=h port=7 status=unreachable}"));
    EXPECT_EQ(TornelServerStatus::statusText(9), QStringLiteral("unknown"));
}

// Against stand-in Tornels and servers over real TLS.
class NoSleeps : public VT::TransferSleeper
{
public:
    // Returns at once and notes the delay asked for, so retries cost no time and their pauses can
    // be counted. The lock is there because probes may call this from several threads.
    void sleepMs(qint64 ms) override
    {
        QMutexLocker lock(&mutex);
        asked.append(ms);
    }
    QMutex mutex;
    QList<qint64> asked; // read once the probes are done
};

// Joins the certificates of TlsWorld with a security object and recorded sleeps. The CA of the
// management server is put into the client context by hand; Tornels are checked against the CA for
// clients, which make() sets.
class UpstreamsOverTls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_world.make());
        m_security.clientSecurityContext().configuration.setCaCertificates(
            {m_world.pki().certificate(QStringLiteral("ca"))});
    }

    // Reads the count of failed connections for one "host:port". The counter belongs to the
    // process and is not reset between cases, so a case that reuses a port has to compare
    // differences.
    double rejected(const QString &upstream)
    {
        return Monitoring::counter(Monitoring::MetricId::RejectedConnections, {{"upstream", upstream.toStdString()}})
            .value();
    }

    transfertest::TlsWorld m_world;
    // Needs the data root of m_world, which therefore has to be declared first; likewise the
    // sleeper before the override that refers to it.
    TestSecurity m_security{m_world.dataRoot()};
    NoSleeps m_sleeper;
    VT::TransferSleeper::Override m_sleeps{m_sleeper};
};

TEST_F(UpstreamsOverTls, TheProberOrdersTheReachableTornelsAndTheConnectorFallsOver)
{
    auto b = m_world.standin(QStringLiteral("tornel"));
    auto c = m_world.standin(QStringLiteral("tornelwrongname"));
    auto server = m_world.standin(QStringLiteral("server"));
    ASSERT_TRUE(b && c && server);
    const quint16 closed = closedPort();
    UpstreamConfiguration config = configuration({{QStringLiteral("127.0.0.1"), closed},
                                                  {QStringLiteral("127.0.0.1"), b->port()},
                                                  {QStringLiteral("127.0.0.1"), c->port()}},
                                                 // The server by name: a Tornel on the server's host would be probed
                                                 // by the server's rules.
                                                 {QStringLiteral("localhost"), server->port()});
    config.probeAttempts = 2;

    Connector connector(&m_security);
    // Connected before the configuration is applied, so that the emission from the first sweep
    // cannot be missed.
    Emissions statuses(&connector, &Connector::serverStatusUpdated);
    connector.applyConfiguration(config);
    // Before the first sweep: every Tornel, in configured order.
    EXPECT_EQ(connector.upstreams().size(), 3);
    EXPECT_EQ(connector.currentUpstream().port, closed);

    ASSERT_TRUE(vttest::processEventsUntil([&] { return statuses.count() == 1; }, 60000));
    const QList<TornelServerStatus> usable = connector.upstreams();
    // The closed Tornel is gone from the usable list, and with it the current upstream, which
    // therefore moves on to b, the first one left.
    ASSERT_EQ(usable.size(), 2) << qPrintable(described(connector.prober()->statuses()));
    EXPECT_EQ(usable.at(0).port, b->port());
    EXPECT_EQ(usable.at(1).port, c->port());
    EXPECT_GE(usable.at(0).latencyMs, 0);
    EXPECT_EQ(connector.currentUpstream().port, b->port());
    const QList<TornelServerStatus> probed = connector.prober()->statuses();
    // The prober keeps an entry for each configured Tornel, in configured order, while the
    // connector's list holds just the usable ones.
    ASSERT_EQ(probed.size(), 3);
    EXPECT_EQ(probed.at(0).status, TornelServerStatus::Unreachable);
    EXPECT_EQ(probed.at(0).latencyMs, -1);
    // The closed Tornel was tried twice with one delay between.
    EXPECT_EQ(rejected(QStringLiteral("127.0.0.1:%1").arg(closed)), 2);
    // Two attempts have one pause between them. The other two Tornels answered at their first
    // attempt, so they add none.
    EXPECT_EQ(m_sleeper.asked, QList<qint64>{5000});

    // Requests to the Tornel and to the server, each over its own handshake.
    VT::SslSocketPtr tornel = connector.getSocket(RequestRouting::Tornel);
    ASSERT_TRUE(tornel);
    EXPECT_EQ(tornel->peerPort(), b->port());
    VT::SslSocketPtr direct = connector.getSocket(RequestRouting::Server);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->peerPort(), server->port());
    // A routing value that is neither Tornel nor Server yields no socket instead of a default
    // route.
    EXPECT_FALSE(connector.getSocket(7));

    RequestRouting routing;
    routing.setConnector(&connector);
    TornelRequest tickle;
    tickle.requestType = VT::BR_SERVER_SEND_TICKLE;
    TornelRequest properties;
    properties.requestType = VT::BR_REQUEST_GET_FS_PROPERTIES_LIST;
    // The request type decides the route: the tickle goes to the server although a Tornel is
    // current, the properties request to the current Tornel.
    EXPECT_EQ(routing.connectionFor(tickle)->peerPort(), server->port());
    EXPECT_EQ(routing.connectionFor(properties)->peerPort(), b->port());
}

TEST_F(UpstreamsOverTls, ARequestFallsOverPastAClosedTornelToTheNextAndThenTheServer)
{
    auto b = m_world.standin(QStringLiteral("tornel"));
    auto server = m_world.standin(QStringLiteral("server"));
    ASSERT_TRUE(b && server);
    Connector connector(&m_security);
    connector.applyConfiguration(
        configuration({{QStringLiteral("127.0.0.1"), closedPort()}, {QStringLiteral("127.0.0.1"), b->port()}},
                      {QStringLiteral("127.0.0.1"), server->port()}));
    Connector::RequestGuard request(connector);
    // A failed connection gives a null socket and does not move the connector; the caller has to
    // call forceNext before it tries again.
    EXPECT_FALSE(connector.getSocket(RequestRouting::Tornel));
    ASSERT_TRUE(connector.forceNext());
    VT::SslSocketPtr socket = connector.getSocket(RequestRouting::Tornel);
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->peerPort(), b->port());
    TornelRequest tickle;
    tickle.requestType = VT::BR_SERVER_SEND_TICKLE;
    ASSERT_EQ(socket->write(tickle), 32);
    EXPECT_TRUE(b->waitForEvents(QStringLiteral("request"), 1));

    // b stops answering: the walk reaches the server, whose certificate the
    // Tornel rules would refuse.
    b->stop();
    EXPECT_FALSE(connector.getSocket(RequestRouting::Tornel));
    ASSERT_TRUE(connector.forceNext());
    EXPECT_EQ(connector.currentUpstream(), connector.serverEndpoint());
    // Still asked for by the Tornel route: with the server current, that route leads to the server
    // and applies the server's certificate rules.
    VT::SslSocketPtr toServer = connector.getSocket(RequestRouting::Tornel);
    ASSERT_TRUE(toServer);
    EXPECT_EQ(toServer->peerPort(), server->port());
    EXPECT_FALSE(connector.forceNext());
}

TEST_F(UpstreamsOverTls, ATornelAnsweringOnTheSecondAttemptIsReachable)
{
    auto tornel = m_world.standin(QStringLiteral("tornel"));
    ASSERT_TRUE(tornel);
    tornel->setScript(QJsonObject{{QStringLiteral("drop_connections"), 1}});
    const TornelServerStatus input = status("127.0.0.1", tornel->port());
    const QString label = QStringLiteral("127.0.0.1:%1").arg(tornel->port());
    VT::TornelServerProber::ProbeFunctor probe(false, 3, 250, status("server.test", 1), &m_security);
    // The functor is called directly here, so the case itself has to supply the TLS context, as a
    // shared constant copy.
    probe.context = std::make_shared<const VT::ClientSecurityContext>(m_security.clientSecurityContext());

    const TornelServerStatus result = probe(input);
    EXPECT_EQ(result.status, TornelServerStatus::Reachable);
    EXPECT_GE(result.latencyMs, 0);
    EXPECT_EQ(rejected(label), 1);
    // The first connection is dropped and the second succeeds: one rejection and one pause of 250
    // ms. The third allowed attempt is not made.
    EXPECT_EQ(m_sleeper.asked, QList<qint64>{250});
    EXPECT_EQ(tornel->eventCount(QStringLiteral("dropped")), 1);
    // The probe only connects: no request is sent.
    EXPECT_TRUE(tornel->waitForEvents(QStringLiteral("closed"), 1));
    EXPECT_EQ(tornel->eventCount(QStringLiteral("request")), 0);
}

TEST_F(UpstreamsOverTls, AnUnreachableTornelIsTriedAsOftenAsConfiguredAndAtLeastOnce)
{
    const quint16 port = closedPort();
    const QString label = QStringLiteral("127.0.0.1:%1").arg(port);
    // Pairs of configured attempts and expected connections. Zero still gives one attempt, and n
    // attempts have n - 1 pauses between them, none after the last.
    for (const auto &[attempts, expected] : {std::pair{3, 3}, std::pair{0, 1}, std::pair{1, 1}}) {
        m_sleeper.asked.clear();
        const double before = rejected(label);
        VT::TornelServerProber::ProbeFunctor probe(false, attempts, 5000, status("server.test", 1), nullptr);
        // The input claims Reachable with 3 ms to show that an old result is overwritten, not
        // kept, when the probe fails.
        const TornelServerStatus result = probe(status("127.0.0.1", port, TornelServerStatus::Reachable, 3));
        EXPECT_EQ(result.status, TornelServerStatus::Unreachable) << attempts;
        EXPECT_EQ(result.latencyMs, -1);
        EXPECT_EQ(rejected(label) - before, expected) << attempts;
        EXPECT_EQ(m_sleeper.asked.size(), expected - 1) << attempts;
    }
}

TEST_F(UpstreamsOverTls, TheServersHostInAnotherCaseIsProbedByTheServersRules)
{
    // The stand-in presents the server's certificate, which only the server
    // rules accept (the Tornel rules trust the CA for clients alone).
    auto server = m_world.standin(QStringLiteral("server"));
    ASSERT_TRUE(server);
    const auto probeWith = [&](const char *serverHost) {
        VT::TornelServerProber::ProbeFunctor probe(false, 1, 0, status(serverHost, 20017), &m_security);
        probe.context = std::make_shared<const VT::ClientSecurityContext>(m_security.clientSecurityContext());
        // LOCALHOST matches localhost without regard to case, so the server's rules apply and its
        // certificate passes. With other.test the Tornel rules apply and the same certificate is
        // refused, which counts as unreachable.
        return probe(status("LOCALHOST", server->port())).status;
    };
    EXPECT_EQ(probeWith("localhost"), TornelServerStatus::Reachable);
    EXPECT_EQ(probeWith("other.test"), TornelServerStatus::Unreachable);
}

TEST_F(UpstreamsOverTls, WithoutTornelsASweepReportsTwoEmptyLists)
{
    VT::TornelServerProber prober(configuration({}), &m_security, status("server.test", 20017));
    QList<QList<TornelServerStatus>> reported;
    QObject::connect(&prober, &VT::TornelServerProber::statusUpdated, &prober,
                     [&](const QList<TornelServerStatus> &now, const QList<TornelServerStatus> &before) {
                         // One emission appends two lists, the new and the previous one, so a size
                         // of 2 below means exactly one report.
                         reported << now << before;
                     });
    // With nothing to probe the sweep must still report, or anyone waiting for its end would wait
    // for ever.
    prober.probeNow();
    ASSERT_TRUE(vttest::processEventsUntil([&] { return reported.size() == 2; }));
    EXPECT_TRUE(reported.at(0).isEmpty());
    EXPECT_TRUE(reported.at(1).isEmpty());
}

} // namespace
