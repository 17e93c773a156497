// The main controller's cycle, observed through its signals and the state of
// the catalog, the server connection, the status service and the inventory
// manager it drives. Every test makes a controller of its own.
#include "core/daemon/MainController.h"

#include "QtClient/Catalog/Catalog.h"
#include "core/Log.h"
#include "core/PrefManager.h"
#include "core/ProcessFlags.h"
#include "core/SystemActions.h"
#include "inventory/FixedFolder.h"
#include "inventory/InventoryManager.h"
#include "messaging/Message.h"
#include "messaging/MessagingThread.h"
#include "network/DjangoService.h"
#include "network/KelvraRestClient.h"
#include "network/VPPRestClient.h"
#include "security/ClientSecurity.h"
#include "servers/KioskServer.h"
#include "servers/StatusServer.h"
#include "servers/UserNotificationManager.h"
#include "testing/EnvironmentOverride.h"
#include "testing/FixedClock.h"
#include "testing/LogCapture.h"
#include "testing/PathsOverride.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include "testing/TrustedStandinServer.h"
#include "transfer/ServerConnection.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Runs the controller's cycle by direct calls and compares what it leaves behind: emitted signals,
// the catalog's call counters, status texts and log lines. Catalog, connection and preferences are
// shared instances that outlive a test, so the fixture resets them, then makes the controller, and
// replaces the clock and the system calls. Most tests call setUpAndSettle, set the state under
// test, copy the counters and call handleProcessing. The recorder here takes the place of the
// operating system, so a reboot is only written down, in order with the wait before it.
class RecordingSystemActions : public VT::SystemActions
{
public:
    // Returns at once, so the wait before a reboot costs the test no time; sleepMs(3000) is
    // recorded as "sleep 3000".
    void sleepMs(int ms) override { calls.push_back("sleep " + std::to_string(ms)); }
    int reboot() override
    {
        calls.push_back("reboot");
        // Reports failure, which sends the controller down the path that logs the error code and
        // keeps the daemon running.
        return -1;
    }
    // One list for both kinds of call, so a test can compare their order as well as their number.
    std::vector<std::string> calls;
};

// Counts what the fixture's controller has emitted since the last reset. Setting up also runs a
// cycle, so setUpAndSettle assigns a fresh object to make the tests start from zero.
struct Signals
{
    int done = 0, blocked = 0, verified = 0, guiLogins = 0;
};

// Holds the replaced surroundings and one controller. Members are destroyed in reverse order of
// declaration, so each override stands after the object or folder it is built from.
class MainControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works without its
        // folder.
        ASSERT_TRUE(dir.isValid());
        prefs = VT::PrefManager::instance();
        // Both other store locations go into the temporary folder too, so that loading and saving
        // do not reach the stores of the machine.
        prefs->setStoreLocationsForTest(dir.filePath(QStringLiteral("legacy.conf")),
                                        dir.filePath(QStringLiteral("app.ini")));
        writePrefs("vtUser=client-a\n");
        ASSERT_TRUE(prefs->load(prefsPath(), true));
        // The preferences object is shared: the archived test ends with verifyRequested still set
        // and the verify-only test with verifyOnlyRun set. Without these lines the next test in
        // the process would inherit them.
        prefs->verifyRequested = false;
        prefs->verifyOnlyRun = false;
        VT::setImagingMode(false);

        catalog = VT::Catalog::instance();
        // Five seconds after start and no contact yet: no check is due.
        catalog->setConstructionTimeForTest(quint32(kNow - 5));
        catalog->setLastContactTimeForTest(0);
        connection = catalog->serverConnection();
        // Takes back the policy of the blocked test, which would otherwise block the clients of
        // later tests.
        connection->setBlockerPolicy({});
        // A first argument of true archives the client, as the archived test does; this reply
        // takes that back.
        connection->applyReply(false, {}, {});
        connection->setBusyForTest(false);
        catalog->setConnected(false);

        // Made only after the shared objects are reset, so signals sent by those resets cannot
        // reach this controller.
        controller = VT::MainController::createForTest();
        // The connections end with the controller, which TearDown destroys while the counters
        // still exist.
        QObject::connect(controller.get(), &VT::MainController::qa_handleProcessingDone, [this] { ++seen.done; });
        QObject::connect(controller.get(), &VT::MainController::qa_handleProcessingBlocked, [this] { ++seen.blocked; });
        QObject::connect(controller.get(), &VT::MainController::verifyDone, [this] { ++seen.verified; });
        QObject::connect(controller.get(), &VT::MainController::guiLoginsChanged, [this] { ++seen.guiLogins; });
    }

    void TearDown() override
    {
        // Destroyed by hand while the replaced clock, system actions and folder are still in
        // place, rather than during member destruction.
        controller.reset();
        // The flag belongs to the process, not to the controller, so the imaging test would
        // otherwise pass it on.
        VT::setImagingMode(false);
    }

    QString prefsPath() const { return dir.filePath(QStringLiteral("vtcld.plist")); }
    // The counter is kept across tests and adds one more x to the closing comment line at each
    // call, so writing the same settings twice still gives two different files. The assertion
    // leaves only this helper when the write fails.
    void writePrefs(const QByteArray &lines)
    {
        // A file of another length each time, so that the store sees the change.
        static int generation = 0;
        ASSERT_TRUE(
            vttest::writeFile(prefsPath(), "[General]\n" + lines + "# " + QByteArray(++generation, 'x') + "\n"));
    }

    // Sets up without the first queued cycle getting in the way: tests run
    // cycles themselves by calling handleProcessing.
    void setUpAndSettle()
    {
        // Setup queues a cycle and starts the timer. The timer is stopped before events are
        // processed, so that just the queued cycle is delivered and later cycles happen only when
        // a test asks for them.
        controller->setup(nullptr);
        controller->mainTimerForTest()->stop();
        QCoreApplication::processEvents(); // the queued first cycle
        // Drops the signals of that first cycle. The catalog's own counters are not reset, which
        // is why tests compare them with an earlier copy.
        seen = Signals();
    }

    // Gives a reference to the live counters. A test that needs the earlier state must copy it, as
    // "before" does; a kept reference would change along with the cycle and every difference would
    // be zero.
    const VT::Catalog::Calls &calls() const { return catalog->callsForTest(); }
    QString statusText() const { return VT::StatusServer::instance()->statusText(); }
    QString detailText() const { return VT::StatusServer::instance()->detailText(); }
    // Each model check that runs logs the connection state first.
    int modelChecksRun(const vttest::LogCapture &log) const { return int(log.count(QStringLiteral("|_connected = "))); }

    // Seconds since the epoch. The catalog's start time and the clock are both set relative to it,
    // so the remaining seconds in the status text are exact.
    static constexpr qint64 kNow = 1800000000;
    // The override refers to this object, so the clock is declared first and outlives it.
    vttest::FixedClock clock{QDateTime::fromSecsSinceEpoch(kNow)};
    VT::Clock::Override clockInstalled{clock};

    QTemporaryDir dir;
    // The policy manager's files stay in the test's folder.
    FixedFolder::Override policyFolder{dir.path()};
    VT::PrefManager *prefs = nullptr;
    VT::Catalog *catalog = nullptr;
    VT::ServerConnection *connection = nullptr;
    RecordingSystemActions system;
    // Installed for the whole life of the controller; without it the reboot test would call the
    // real system.
    VT::SystemActions::Override systemInstalled{system};
    std::unique_ptr<VT::MainController> controller;
    Signals seen;
};

// Calls setup directly, because setUpAndSettle would stop the timer and use up the first cycle,
// the two things checked here.
TEST_F(MainControllerTest, SetUpStartsTheCycleEveryTwoSecondsAndRunsTheFirstAtOnce)
{
    controller->setup(nullptr);
    EXPECT_TRUE(controller->mainTimerForTest()->isActive());
    EXPECT_EQ(controller->mainTimerForTest()->interval(), 2000);
    EXPECT_TRUE(controller->messagingThreadForTest()->isRunning());
    ASSERT_NE(controller->inventoryManager(), nullptr);
    EXPECT_EQ(connection->isAllowed(), false); // started, waiting for a reply
    // The replaced clock stands still during the wait, so the text below reads five seconds
    // however long the events take.
    EXPECT_TRUE(vttest::processEventsUntil([&] { return seen.done >= 1; }));
    // Not forced: the schedule was asked.
    EXPECT_EQ(detailText(), QStringLiteral("Check for new model in 5 seconds"));
}

// Load mode is set before setup, which then starts the timer with interval 0: Qt fires such a
// timer each time the event loop has nothing else to do.
TEST_F(MainControllerTest, LoadModeCyclesWheneverIdleAndForcesTheModelCheck)
{
    int logons = 0;
    // The connection object outlives the test, while the lambda writes to a local counter. Using
    // scope as the context ends the connection before that counter is gone.
    const QObject scope;
    QObject::connect(connection, &VT::ServerConnection::serverConnectionAttempted, &scope, [&] { ++logons; });
    controller->setLoadMode(true);
    controller->setup(nullptr);
    EXPECT_EQ(controller->mainTimerForTest()->interval(), 0);
    EXPECT_TRUE(vttest::processEventsUntil([&] { return seen.done >= 5; }));
    // No check is due by the clock, yet every cycle runs one: an unconnected
    // client logs on in each.
    EXPECT_GE(logons, 5);
}

// The start lies at kNow - 5 and the clock moves to kNow + 2, so seven of the ten seconds have
// passed and three remain. One cycle adds exactly one worklist run, one pending count update and
// one done signal.
TEST_F(MainControllerTest, AnUnconnectedClientRunsTheWorklistButNoVerification)
{
    setUpAndSettle();
    const VT::Catalog::Calls before = calls();
    const int done = seen.done;
    clock.set(QDateTime::fromSecsSinceEpoch(kNow + 2)); // 7 s after start
    controller->handleProcessing();
    EXPECT_EQ(detailText(), QStringLiteral("Check for new model in 3 seconds"));
    EXPECT_EQ(calls().worklistRuns, before.worklistRuns + 1);
    EXPECT_EQ(calls().pendingCountUpdates, before.pendingCountUpdates + 1);
    EXPECT_EQ(seen.done, done + 1);
    // The next test shows that a verification is due in this same state once the catalog is
    // connected, so only the missing connection holds it back here.
    EXPECT_EQ(calls().fullChecks, before.fullChecks);
    EXPECT_EQ(seen.verified, 0);
    EXPECT_EQ(statusText(), QStringLiteral("Connecting to VT Server..."));
}

// Two cycles at the same clock time: the first finds the verification due, the second finds it
// just done. What still happens in the second cycle is therefore independent of the verification.
TEST_F(MainControllerTest, AConnectedClientVerifiesWhenDueAndThenOnlyAfterTheInterval)
{
    setUpAndSettle();
    catalog->setConnected(true);
    const VT::Catalog::Calls before = calls();
    const int resends = connection->resendCallsForTest();

    controller->handleProcessing(); // the last pass was at the epoch: due
    EXPECT_EQ(seen.verified, 1);
    EXPECT_EQ(calls().fullChecks, before.fullChecks + 1);
    // A pass started by the schedule does not force the send; one started by a request does, as
    // the next test checks.
    EXPECT_FALSE(calls().lastForceSend);
    EXPECT_EQ(calls().fullStatusSends, before.fullStatusSends + 1);
    EXPECT_EQ(connection->resendCallsForTest(), resends + 1);
    EXPECT_EQ(statusText(), QStringLiteral("Running..."));
    // The time of the last pass has moved away from the epoch, and the next cycle measures its
    // interval from it.
    EXPECT_GT(controller->lastVerificationForTest().toSecsSinceEpoch(), 0);

    // The full status found no server and left the catalog disconnected.
    EXPECT_FALSE(catalog->isConnected());
    // Needed for the second cycle to prove anything: a disconnected catalog would skip the
    // verification whatever the interval says.
    catalog->setConnected(true);
    controller->handleProcessing(); // fileCheckInterval (86400 s) has not passed
    EXPECT_EQ(seen.verified, 1);
    EXPECT_EQ(calls().fullStatusSends, before.fullStatusSends + 1);
    // Two cycles gave two resends but one verification, so the resend belongs to the cycle and not
    // to the pass.
    EXPECT_EQ(connection->resendCallsForTest(), resends + 2);
    EXPECT_EQ(seen.done, 2);
}

// A request goes through several stages: the cycle forces a model check and starts the express
// scanners, their end leads to the verification with a forced send, and verifyDone starts the
// standard scanners again. The stages after the first need the event loop.
TEST_F(MainControllerTest, ARequestedVerificationRunsTheExpressInventoryFirst)
{
    setUpAndSettle();
    InventoryManager *inventory = controller->inventoryManager();
    int express = 0, standardEnds = 0;
    QObject::connect(inventory, &InventoryManager::expressScannersCompleted, [&] { ++express; });
    QObject::connect(inventory, &InventoryManager::finishedRunningScanners, [&] { ++standardEnds; });
    catalog->setConnected(true);
    controller->handleProcessing(); // the due pass
    ASSERT_EQ(seen.verified, 1);
    // Its verifyDone started the standard scanners; an express run waits for
    // their run to end.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return standardEnds == 1; }));

    prefs->verifyRequested = true;
    // Captured only from here on, so the model check counted below comes from the one cycle that
    // follows.
    const vttest::LogCapture log(VT::Log::Trace, "CLIENT");
    catalog->setConnected(true); // the full status found no server
    controller->handleProcessing();
    EXPECT_EQ(modelChecksRun(log), 1); // the request forces the model check
    EXPECT_EQ(inventory->runModeForTest(), InventoryManager::ExpressRun);
    EXPECT_EQ(seen.verified, 1); // the pass follows the express run, queued
    EXPECT_TRUE(vttest::processEventsUntil([&] { return seen.verified == 2; }));
    EXPECT_EQ(express, 1);
    EXPECT_TRUE(calls().lastForceSend);
    // The request is used up by the pass; left set, it would force another one in the next cycle.
    EXPECT_FALSE(prefs->verifyRequested);
    // verifyDone restarts the standard scanners, whose run then ends.
    EXPECT_TRUE(vttest::processEventsUntil([&] { return standardEnds == 2; }));
}

// An archived client still checks for its model but stops there, which keeps its request open,
// whereas a blocked client drops it.
TEST_F(MainControllerTest, AnArchivedClientRunsNeitherWorklistNorVerification)
{
    setUpAndSettle();
    catalog->setConnected(true);
    connection->applyReply(true, {}, {});
    prefs->verifyRequested = true;
    const VT::Catalog::Calls before = calls();
    const vttest::LogCapture log(VT::Log::Trace, "CLIENT");
    for (int i = 0; i < 2; ++i)
        controller->handleProcessing();
    // Gives a wrongly queued verification the chance to run, so the zero counts below also cover
    // work started through the event loop.
    QCoreApplication::processEvents();
    // The clock is five seconds short of the scheduled check, so both checks come from the
    // request, which stays set and forces one in each cycle.
    EXPECT_EQ(modelChecksRun(log), 2);
    EXPECT_EQ(calls().worklistRuns, before.worklistRuns);
    EXPECT_EQ(calls().fullChecks, before.fullChecks);
    // The counters never go below zero, so a sum of zero means that none of the three signals
    // came.
    EXPECT_EQ(seen.done + seen.blocked + seen.verified, 0);
    EXPECT_TRUE(prefs->verifyRequested);
    EXPECT_EQ(statusText(), QStringLiteral("Client is archived."));
}

// A blocked cycle ends with the blocked signal in place of the done signal. A waiting request is
// still answered with verifyDone, although no files are checked and nothing is resent.
TEST_F(MainControllerTest, ABlockedClientSkipsTheWorklistAndDropsAVerificationRequest)
{
    setUpAndSettle();
    catalog->setConnected(true);
    // Blocks for either value of the argument, so the outcome does not depend on how the policy is
    // called.
    connection->setBlockerPolicy([](bool) { return true; });
    connection->runBlockerScriptWithoutCache();
    prefs->verifyRequested = true;
    const VT::Catalog::Calls before = calls();
    const int resends = connection->resendCallsForTest();

    controller->handleProcessing();
    EXPECT_EQ(seen.blocked, 1);
    EXPECT_EQ(seen.done, 0);
    EXPECT_EQ(calls().worklistRuns, before.worklistRuns);
    EXPECT_EQ(VT::StatusServer::instance()->detailText(), QStringLiteral("Blocked by local restriction"));
    EXPECT_TRUE(vttest::processEventsUntil([&] { return seen.verified == 1; }));
    EXPECT_FALSE(prefs->verifyRequested);
    EXPECT_EQ(calls().fullChecks, before.fullChecks); // dropped, not run
    EXPECT_EQ(connection->resendCallsForTest(), resends);
    EXPECT_EQ(statusText(), QStringLiteral("Blocked by local restriction"));

    controller->handleProcessing(); // no request: no verifyDone
    // The blocked signal comes in each such cycle, while verifyDone stays at one because it
    // answered the request and not the schedule.
    EXPECT_EQ(seen.blocked, 2);
    EXPECT_EQ(seen.verified, 1);
}

// The first cycle completes with its done signal but leaves the due pass alone. The clock does not
// move, so the pass in the second cycle shows that it was postponed and not counted as done.
TEST_F(MainControllerTest, ABusyServerConnectionPostponesTheVerification)
{
    setUpAndSettle();
    catalog->setConnected(true);
    connection->setBusyForTest(true);
    controller->handleProcessing();
    EXPECT_EQ(seen.done, 1);
    EXPECT_EQ(seen.verified, 0);
    connection->setBusyForTest(false);
    controller->handleProcessing();
    EXPECT_EQ(seen.verified, 1);
}

// Builds a chain inside one cycle: the worklist reads the changed file, preferencesChanged marks
// the catalog as changed, the cycle emits catalogChanged, and that slot calls handleProcessing
// again. The inner call has to return without a second worklist run.
TEST_F(MainControllerTest, ACycleCalledFromInsideACycleReturnsAtOnce)
{
    setUpAndSettle();
    int nested = 0;
    // The catalog and the preferences outlive the test: the connections end with it.
    const QObject scope;
    QObject::connect(catalog, &VT::Catalog::catalogChanged, &scope, [&] {
        ++nested;
        controller->handleProcessing(); // an event loop inside the cycle
    });
    // The worklist marks the catalog changed, so the cycle emits catalogChanged.
    QObject::connect(prefs, &VT::PrefManager::preferencesChanged, &scope,
                     [&] { catalog->setChangedDuringProcessing(true); });
    // The level differs from the loaded settings, so preferencesChanged is emitted; the client
    // name stays the same, so this is not a change of client.
    writePrefs("vtUser=client-a\ndebugLevel=99\n");
    const int runs = calls().worklistRuns;
    controller->handleProcessing();
    EXPECT_EQ(nested, 1);
    // One run for two calls: an inner call that got past the guard would make it two.
    EXPECT_EQ(calls().worklistRuns, runs + 1);
    EXPECT_EQ(seen.done, 1);
    controller->handleProcessing(); // the guard is clear again
    EXPECT_EQ(calls().worklistRuns, runs + 2);

    // Also after a cycle that ended early.
    connection->applyReply(true, {}, {});
    // This cycle stops before the worklist and adds no run. Had it left the guard set, the cycle
    // after it would return at once and the count would stay at runs + 2 instead of reaching runs
    // + 3.
    controller->handleProcessing();
    connection->applyReply(false, {}, {});
    controller->handleProcessing();
    EXPECT_EQ(calls().worklistRuns, runs + 3);
}

// The new name disconnects the catalog within the cycle that reads it, but the log-on waits for
// the next scheduled model check. At kNow five seconds are left, so no attempt is made; at kNow +
// 5 the check is due.
TEST_F(MainControllerTest, ANewClientNameInTheFileMakesTheNextCycleLogOnAgain)
{
    setUpAndSettle();
    controller->handleProcessing();
    catalog->setConnected(true);
    int attempts = 0;
    const QObject scope;
    QObject::connect(connection, &VT::ServerConnection::serverConnectionAttempted, &scope, [&] { ++attempts; });
    writePrefs("vtUser=client-b\n");
    controller->handleProcessing(); // the worklist re-reads the file
    EXPECT_FALSE(catalog->isConnected());
    EXPECT_EQ(attempts, 0);
    clock.set(QDateTime::fromSecsSinceEpoch(kNow + 5)); // 10 s after start: due
    controller->handleProcessing();
    EXPECT_EQ(attempts, 1); // a log-on
}

TEST_F(MainControllerTest, PreferenceChangesSetTheLogLevelAndRestartTheStatusService)
{
    setUpAndSettle();
    // The controller keeps the configured port even when no listener is opened for it, so the two
    // values are checked apart.
    EXPECT_EQ(controller->statusPortForTest(), prefs->server.secondPort);
    EXPECT_EQ(VT::StatusServer::instance()->port(), 0); // no listener outside imaging mode

    const vttest::LogCapture log(VT::Log::Info, "CLIENT");
    // The fields are set in memory and the signal is emitted by hand, so the slot is tested
    // without the file or a cycle.
    prefs->debugLevel = VT::Log::Trace;
    prefs->server.secondPort = 20111;
    emit prefs->preferencesChanged(prefs);
    EXPECT_TRUE(VT::Log::isEnabled(VT::Log::Trace));
    EXPECT_EQ(controller->statusPortForTest(), 20111);
}

TEST_F(MainControllerTest, ServerSettingsOfALocalHostPointTheClientsAtThePreferenceServer)
{
    setUpAndSettle();
    const vttest::LogCapture log(VT::Log::Trace, "CLIENT");
    prefs->server.host = QStringLiteral("mgmt.example");
    struct Case
    {
        const char *host;
        const char *expected;
        // Differs in each case, so settings left over from the case before cannot pass for the new
        // ones.
        int port;
    } const cases[] = {{"127.0.0.1", "mgmt.example", 30443},
                       {"localhost", "mgmt.example", 30444},
                       {"rest.example", "rest.example", 30445}};
    const RestClient *const clients[] = {VPPRestClient::instance(), KelvraRestClient::instance(),
                                         VT::DjangoService::instance()};
    for (const Case &c : cases) {
        gpb_server::DjangoServerData mdm;
        mdm.set_host(c.host);
        mdm.set_server_ssl_port(c.port);
        mdm.set_shared_secret("s3cret");
        connection->applyReply(false, {}, mdm); // a tickle reply with new settings
        for (const RestClient *client : clients) {
            EXPECT_EQ(client->host(), QLatin1String(c.expected)) << c.host;
            EXPECT_EQ(client->port(), c.port) << c.host;
            EXPECT_EQ(client->sharedSecret(), QStringLiteral("s3cret")) << c.host;
        }
        EXPECT_EQ(ClientSecurity::instance()->restPort(), c.port);
    }
    // Repeats the last case field by field. The line with port 30445 must then appear once in the
    // log; a second signal would write it twice.
    gpb_server::DjangoServerData same;
    same.set_host("rest.example");
    same.set_server_ssl_port(30445);
    same.set_shared_secret("s3cret");
    connection->applyReply(false, {}, same); // unchanged: no signal
    const QString text = log.text();
    EXPECT_TRUE(text.contains(QStringLiteral(
        "[mdmSettingsChanged], inventory server is localhost using mgmt.example for inventory server\n")))
        << text.toStdString();
    const QString inUse = QStringLiteral("|INFO|CLIENT|[void VT::MainController::mdmSettingsChanged(const "
                                         "gpb_server::DjangoServerData&)] using host: rest.example port 30445 "
                                         "has secret 1\n");
    EXPECT_EQ(text.count(inUse), 1) << text.toStdString();
    // The log tells whether there is a secret, as "has secret 1", and must not hold its text.
    EXPECT_FALSE(text.contains(QStringLiteral("s3cret")));
}

// Values that are numbers are raised to at least 10000, so "500" and "-1" both give 10000 and
// "20000" is kept. Text that is no number, the empty text included, gives the default of 3600000,
// as does an unset variable.
TEST_F(MainControllerTest, CleanupPeriodComesFromTheEnvironment)
{
    const char *variable = "VTCLD_USER_NOTIFICATION_CLEANUP_PERIOD_MS";
    struct Case
    {
        const char *value;
        int period;
    } const cases[] = {{nullptr, 3600000}, {"500", 10000}, {"abc", 3600000}, {"10000", 10000},
                       {"20000", 20000},   {"-1", 10000},  {"", 3600000}};
    vttest::EnvironmentOverride environment(variable, std::nullopt);
    for (const Case &c : cases) {
        // A null value unsets the variable, which is a different case from setting it to the empty
        // text.
        environment.set(c.value ? std::optional<QByteArray>(c.value) : std::nullopt);
        EXPECT_EQ(VT::MainController::userNotificationCleanupPeriodMs(), c.period) << (c.value ? c.value : "unset");
    }
    // The controller was already made in SetUp, so the interval checked below must have been read
    // from the environment during setup.
    environment.set(QByteArray("500"));
    setUpAndSettle();
    EXPECT_EQ(controller->cleanupTimerForTest()->interval(), 10000);
    EXPECT_TRUE(controller->cleanupTimerForTest()->isActive());
}

// Follows a notification the whole way: a message for this device is announced to the kiosks, a
// kiosk's request is answered with it, and the acknowledgement removes it for that user.
TEST_F(MainControllerTest, KioskRequestsAreAnsweredFromTheNotificationManager)
{
    VT::Paths::Settings settings;
    settings.dataRoot = dir.filePath(QStringLiteral("data"));
    // In place before setup, so that data stored under the data root from then on lands in the
    // test's folder.
    const vttest::PathsOverride paths(settings);
    setUpAndSettle();
    notifications::UserNotificationManager *notes = controller->notificationManagerForTest();
    KioskServer *kiosk = catalog->kioskServer();
    ASSERT_NE(notes, nullptr);
    ASSERT_NE(kiosk, nullptr);
    QObject context; // the kiosk outlives this test
    int announcements = 0;
    QObject::connect(kiosk, &KioskServer::sendNewUserNotificationsToKiosks, &context, [&] { ++announcements; });
    std::vector<notifications::Message> answered;
    void *answeredTo = nullptr;
    int answeredRequest = 0;
    QObject::connect(kiosk, &KioskServer::sendUserNotifications, &context,
                     [&](void *clientId, int requestId, const std::vector<notifications::Message> &messages) {
                         answeredTo = clientId;
                         answeredRequest = requestId;
                         answered = messages;
                     });
    // The notification manager takes over this id, and the message below names the same 77 among
    // its devices.
    connection->setUserIdForTest(77);
    EXPECT_EQ(notes->clientId(), 77u);
    // An hour ahead of the system time, so the message does not expire while the test runs.
    const QString expires = QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::ISODate);
    notes->onMessage(
        msg::Message("n", QStringLiteral(R"({"expires_at":"%1","device_ids":[77],"t":1})").arg(expires).toUtf8()));
    EXPECT_EQ(announcements, 1);

    int socket = 0; // stands for the asking kiosk connection
    emit kiosk->userNotificationsRequested(&socket, 9, QStringLiteral("alice"));
    // The pointer and the request number must come back unchanged, because they tell which kiosk
    // and which of its requests the answer belongs to.
    EXPECT_EQ(answeredTo, &socket);
    EXPECT_EQ(answeredRequest, 9);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].messageId, 1);

    emit kiosk->userNotificationAcknowledged(1, QStringLiteral("alice"));
    EXPECT_TRUE(notes->messagesForUser(QStringLiteral("alice")).empty());
}

TEST_F(MainControllerTest, AVerifyOnlyRunCreatesNoNotificationManager)
{
    // Set after SetUp cleared it and before setup runs, which is where the flag takes effect.
    prefs->verifyOnlyRun = true;
    setUpAndSettle();
    EXPECT_EQ(controller->notificationManagerForTest(), nullptr);
    EXPECT_FALSE(controller->cleanupTimerForTest()->isActive());
}

TEST_F(MainControllerTest, ImagingModeHasNoInventoryAndVerifiesDirectly)
{
    // Must precede setup, which decides there whether an inventory manager is made.
    VT::setImagingMode(true);
    setUpAndSettle();
    EXPECT_EQ(controller->inventoryManager(), nullptr);
    catalog->setConnected(true);
    prefs->verifyRequested = true;
    controller->handleProcessing();
    // No events are processed between the cycle and this check: without an inventory there is no
    // express run to wait for.
    EXPECT_EQ(seen.verified, 1);  // straight to the verification
    controller->beforeAppExits(); // nothing to send, nothing breaks
    // Imaging mode started the status listener thread. Left running, it may
    // still be starting to listen while the process exits and the network
    // library is torn down under it; a thread without a listener replaces it.
    VT::StatusServer::instance()->restart(0);
}

TEST_F(MainControllerTest, TheApplicationsEndSendsTheLastInventory)
{
    setUpAndSettle();
    vttest::LogCapture log(VT::Log::Debug);
    controller->beforeAppExits();
    // The send is attempted; without a connected catalog it keeps the data.
    EXPECT_TRUE(log.contains(QStringLiteral("The client is about to exit: sending remaining data to inventory...")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("This computer isn't connected to Vantrell server yet. Inventory data won't be sent.")));
}

TEST_F(MainControllerTest, RebootWaitsThenCallsTheSystemAndGoesOnWhenItFails)
{
    setUpAndSettle();
    const vttest::LogCapture log(VT::Log::Trace, "CLIENT");
    // The argument appears in the log as "Authentication required: 1". The recorded system returns
    // at once, so the whole sequence has ended when the call returns.
    controller->rebootNow(true);
    EXPECT_EQ(system.calls, (std::vector<std::string>{"sleep 3000", "reboot"}));
    const QString text = log.text();
    // A text that is not found gives -1. The first position must be at least 0 and each later one
    // greater than the one before, so the three checks prove both presence and order.
    const qsizetype initiating = text.indexOf(
        QStringLiteral("|INFO|CLIENT|[rebootNow] Initiating system reboot - Authentication required: 1\n"));
    const qsizetype started = text.indexOf(
        QStringLiteral("|DEBUG|CLIENT|[rebootNow] Linux reboot sequence started - calling reboot(RB_AUTOBOOT)\n"));
    const qsizetype failed = text.indexOf(QStringLiteral(
        "|FATAL|CLIENT|[rebootNow] Attempted to reboot but failed with error code: -1! Will not reboot\n"));
    EXPECT_GE(initiating, 0) << text.toStdString();
    EXPECT_GT(started, initiating);
    EXPECT_GT(failed, started);
    emit catalog->rebootRequested(false); // a fileset that needs a reboot
    // Each reboot adds a sleep and a reboot entry, so the second one, started by the catalog's
    // signal, brings the list from two entries to four.
    EXPECT_EQ(system.calls.size(), 4u);
    controller->handleProcessing(); // the daemon keeps running
    EXPECT_EQ(seen.done, 1);
}

TEST_F(MainControllerTest, TheRolloutRequestPostsTheRecordForThisUser)
{
    vttest::TrustedStandinServer standin;
    ASSERT_TRUE(standin.isReady()) << qPrintable(standin.errorString());
    const QByteArray path = QByteArrayLiteral("/devices/internal/devices/4711/tv-rollout-info");
    standin.server().setRoute("POST", path, {vttest::ScriptedResponse::json(200, "{}")});
    KelvraRestClient::instance()->configure(QStringLiteral("127.0.0.1"), standin.server().port(),
                                            QStringLiteral("rollout-secret"), false);
    setUpAndSettle();
    const vttest::LogCapture log(VT::Log::Trace, "CLIENT");
    // This id becomes part of the posted path and must match the 4711 in the route above.
    catalog->setUserIdForTest(4711);
    const QString file = dir.filePath(QStringLiteral("rollout"));
    // The three parts come back changed in the body: "123" as "r123", "{req-2}" without its braces
    // as "req-2", and "key-3" as it stands.
    ASSERT_TRUE(vttest::writeFile(file, "123,{req-2},key-3"));
    // The first path does not exist, so the record can only come from the second one.
    controller->setTvRolloutFilesForTest({dir.filePath(QStringLiteral("missing")), file});

    const QString sent = QStringLiteral("[TV Rollout] Rollout response has been sent successfully");
    const auto post = [&](int expectedRequests) -> QJsonObject {
        // The bus's command arrives on the messaging thread's signal.
        EXPECT_TRUE(vttest::waitUntil([&] { return controller->messagingThreadForTest()->isWired(); }, 20000));
        emit controller->messagingThreadForTest()->subscriptionController().tvRolloutKeyRequested();
        EXPECT_TRUE(standin.server().waitForRequests(expectedRequests, 20000));
        const QList<vttest::RecordedRequest> requests = standin.server().requests();
        // The wait above reports a missing request but does not end the lambda; returning here
        // avoids calling last() on an empty list.
        if (requests.size() < expectedRequests)
            return {};
        const vttest::RecordedRequest &got = requests.last();
        EXPECT_EQ(got.path, path);
        EXPECT_EQ(got.header("Content-Type"), QByteArray("application/json"));
        EXPECT_EQ(got.header("Authorization"), QByteArray("rollout-secret").toBase64());
        return QJsonDocument::fromJson(got.body).object();
    };

    struct Case
    {
        bool managed, prompt;
        const char *status;
        bool fields;
    } const cases[] = {{true, false, "ok", true},
                       {true, true, "error_no_permission", false},
                       {false, false, "error_no_permission", false}};
    int requests = 0;
    for (const Case &c : cases) {
        prefs->vncManaged = c.managed;
        prefs->vncPromptClient = c.prompt;
        const QJsonObject body = post(++requests);
        // Without permission the file is not read and only the status is sent.
        EXPECT_EQ(body.value(QStringLiteral("remotecontrol_id")).toString(),
                  c.fields ? QStringLiteral("r123") : QString());
        EXPECT_EQ(body.value(QStringLiteral("request_id")).toString(), c.fields ? QStringLiteral("req-2") : QString());
        EXPECT_EQ(body.value(QStringLiteral("rollout_key")).toString(), c.fields ? QStringLiteral("key-3") : QString());
        EXPECT_EQ(body.value(QStringLiteral("status")).toString(), QLatin1String(c.status));
        // Waits until this reply has been handled, so the next case does not start while the post
        // is still under way.
        EXPECT_TRUE(vttest::processEventsUntil([&] { return log.text().count(sent) == requests; }));
    }

    // A refused post is logged with the server's answer and not retried.
    standin.server().setRoute("POST", path, {vttest::ScriptedResponse::json(403, "{\"detail\":\"denied\"}")});
    prefs->vncManaged = true;
    prefs->vncPromptClient = false;
    // With no path to try, an otherwise permitted client sends a status of its own, and that is
    // the only key in the body.
    controller->setTvRolloutFilesForTest({});
    const QJsonObject empty = post(++requests);
    EXPECT_EQ(empty.keys(), QStringList{QStringLiteral("status")});
    EXPECT_EQ(empty.value(QStringLiteral("status")).toString(), QStringLiteral("error_no_rollout_file"));
    EXPECT_TRUE(vttest::processEventsUntil(
        [&] { return log.text().contains(QStringLiteral("[TV Rollout] Error sending rollout response: ")); }));
    EXPECT_TRUE(log.text().contains(QStringLiteral("\n{\"detail\":\"denied\"}")));
    // Checked once the error is in the log: the total has not grown beyond the requests made by
    // the test.
    EXPECT_EQ(standin.server().requests().size(), requests);
}

} // namespace
