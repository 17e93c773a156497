// The inventory manager's run cycle on a real event loop and its own pool,
// with the scanners' output put in place through the record registry: which
// runs start, what is merged, when the send is decided and how each run ends.
#include "inventory/InventoryManager.h"

#include "core/PrefManager.h"
#include "inventory/ClientConfigurationScanner.h"
#include "inventory/CustomFieldCmdLineScanner.h"
#include "inventory/CustomFieldScriptScanner.h"
#include "inventory/FontScanner.h"
#include "inventory/GeoLocationScanner.h"
#include "inventory/InventoryDelays.h"
#include "inventory/InventorySources.h"
#include "inventory/NetworkScanner.h"
#include "inventory/SystemInfoScanner.h"
#include "network/DjangoRestClient.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Not connected by default, so when the manager decides to send, the data stays in the pending
// record, where the tests can look at it.
class FakeSources : public InventorySources
{
public:
    bool isCatalogConnected() const override { return connected; }
    quint64 userId() const override { return 1; }
    bool connected = false;
};

// Waits of a thousandth; the daily run comes every 40 ms.
class ShortDelays : public InventoryDelays
{
public:
    // Anything at least as long as the daily interval becomes 40 ms, and the rest is divided by
    // 1000 in whole numbers: 90000 ms becomes 90 ms, and a wait below 1000 ms becomes 0.
    int waitMs(int ms) const override { return ms >= InventoryManager::kRunAllIntervalMs ? 40 : ms / 1000; }
};

// A string field set by hand (provider code 2).
QVariantMap definition(const char *name)
{
    return {{QStringLiteral("field_name"), QString::fromLatin1(name)},
            {QStringLiteral("data_type"), QStringLiteral("string")},
            {QStringLiteral("provider"), 2}};
}

QStringList fieldNames(const std::vector<CustomFieldPtr> &fields)
{
    QStringList names;
    for (const CustomFieldPtr &field : fields)
        names.append(field->fieldName());
    return names;
}

// Keeps the order and gives a definition without a field_name an empty name, so its result can be
// compared directly with the list made from a scanner's fields.
QStringList fieldNames(const QVariantList &definitions)
{
    QStringList names;
    for (const QVariant &element : definitions)
        names.append(element.toMap().value(QStringLiteral("field_name")).toString());
    return names;
}

// Counts the manager's three run signals. Tests with several cases assign a fresh Ends() to start
// counting again.
struct Ends
{
    int starting = 0, finished = 0, express = 0;
};

// Holds a manager whose surroundings are all replaceable: the scanners' output through record
// overrides, the waits through ShortDelays, and everything else through Links.
class InventoryManagerTest : public ::testing::Test
{
protected:
    // The manager is created last because Links carries plain pointers to the other members. They
    // are declared before it, so they are also destroyed after it.
    void SetUp() override
    {
        // The host that stands in when the inventory settings name the local machine, as the
        // settings test expects.
        prefs->server.host = QStringLiteral("vt.example");
        InventoryManager::Links links;
        links.sources = &sources;
        links.prefs = prefs.get();
        links.inventoryClient = &client;
        links.fingerprint = [] { return QStringLiteral("FP-1"); };
        // Runs each time the manager asks, so a test can change the answer between runs. There are
        // three kinds of answer: a list, which may be empty; no list at all; and an exception.
        links.customFieldDefinitions = [this] {
            if (definitionsError)
                throw std::runtime_error("bad key");
            return definitions;
        };
        manager = std::make_unique<InventoryManager>(links);
        QObject::connect(manager.get(), &InventoryManager::startingScanners, [this] { ++ends.starting; });
        QObject::connect(manager.get(), &InventoryManager::finishedRunningScanners, [this] { ++ends.finished; });
        QObject::connect(manager.get(), &InventoryManager::expressScannersCompleted, [this] { ++ends.express; });
    }

    // Finds a scanner by its class among the manager's child objects, and gives null if there is
    // none.
    template<typename T>
    T *scanner() const
    {
        return manager->findChild<T *>();
    }
    bool idle() const { return manager->runModeForTest() == InventoryManager::Idle; }
    // Returns false if the run does not end, so callers assert on it. The custom field tests wait
    // for the pending set to become empty instead.
    bool waitIdle()
    {
        return vttest::processEventsUntil([this] { return idle(); });
    }

    // Declared before the override that refers to it, and both before the manager, so the short
    // waits apply for the manager's whole lifetime.
    ShortDelays delays;
    InventoryDelays::Override delaysInstalled{delays};
    // The scanners that read the machine report nothing here unless a test
    // says otherwise, so the records hold only what the tests put in.
    std::unique_ptr<InventoryScanner::RecordOverride> quietSystem =
        InventoryScanner::RecordOverride::of<SystemInfoScanner>(VTIPlatformClient());
    std::unique_ptr<InventoryScanner::RecordOverride> quietNetwork =
        InventoryScanner::RecordOverride::of<NetworkScanner>(VTIPlatformClient());
    FakeSources sources;
    std::unique_ptr<VT::PrefManager> prefs = VT::PrefManager::createForTest();
    DjangoRestClient client{QString(), 0, QStringLiteral("inv/api/v1"), true};
    // Starts as an empty list, which is not the same as std::nullopt: the empty list still starts
    // the command line scanner, while no list starts neither custom field scanner.
    std::optional<QVariantList> definitions = QVariantList();
    bool definitionsError = false;
    std::unique_ptr<InventoryManager> manager;
    Ends ends;
};

TEST_F(InventoryManagerTest, TheTwelveListedScannersInOrderWithTheirKinds)
{
    struct Row
    {
        const char *name;
        bool express, threaded;
    };
    // Two scanners are express and six are threaded; the six are the ones still pending right
    // after a full run has started.
    const std::vector<Row> expected = {
        {"GeoLocationScanner", true, true},
        {"ClientConfigurationScanner", true, true},
        {"ApplicationScanner", false, true},
        {"NetworkScanner", false, false},
        {"VantrellClientVersionScanner", false, false},
        {"UpgraderVersionScanner", false, false},
        {"SystemInfoScanner", false, true},
        {"FilesetScanner", false, false},
        {"VantrellScanner", false, false},
        {"FontScanner", false, true},
        {"LoginScanner", false, false},
        {"SoftwareUpdateScanner", false, true},
    };
    std::vector<std::string> names;
    for (InventoryScanner *s : manager->scanners())
        names.push_back(s->metaObject()->className());
    std::vector<std::string> expectedNames;
    for (const Row &row : expected)
        expectedNames.push_back(row.name);
    // Asserted rather than expected, because the loop below uses one index for both lists and
    // needs them to match.
    ASSERT_EQ(names, expectedNames);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(manager->scanners()[i]->isExpress(), expected[i].express) << expected[i].name;
        EXPECT_EQ(manager->scanners()[i]->isThreaded(), expected[i].threaded) << expected[i].name;
    }
    EXPECT_TRUE(manager->customFieldCmdLineScanner()->isThreaded());
    EXPECT_TRUE(manager->customFieldScriptScanner()->isThreaded());
    // The twelve listed scanners plus the two custom field scanners, which are children of the
    // manager but not part of scanners().
    EXPECT_EQ(manager->findChildren<InventoryScanner *>().size(), 14);
}

// Follows a full run from its start, through the inline reports and then the threaded ones, to the
// send timer. The local overrides take the place of the fixture's quiet ones until the test ends.
TEST_F(InventoryManagerTest, InlineAndThreadedReportsAreMergedAndEndTheFullRunOnce)
{
    const auto network = InventoryScanner::RecordOverride::of<NetworkScanner>(
        VTIPlatformClient({{QStringLiteral("current_ip_address"), QStringLiteral("10.0.0.2")}}));
    const auto fonts = InventoryScanner::RecordOverride::of<FontScanner>(
        VTIPlatformClient({{QStringLiteral("fonts"), QVariantList{QStringLiteral("Sans")}}}));
    vttest::LogCapture log(VT::Log::Debug);

    manager->runScanners();
    EXPECT_EQ(ends.starting, 1);
    EXPECT_EQ(manager->runModeForTest(), InventoryManager::FullRun);
    // The inline ones have reported inside the call; the threaded ones wait.
    EXPECT_EQ(manager->pendingRecordForTest().value(QStringLiteral("current_ip_address")),
              QVariant(QStringLiteral("10.0.0.2")));
    // The six threaded scanners cannot have been heard yet, as the event loop has not run since
    // the start.
    EXPECT_EQ(manager->pendingScannersForTest().size(), 6u);
    EXPECT_TRUE(log.contains(QStringLiteral("NetworkScanner scan finished. Wait for other scanners (")));
    EXPECT_TRUE(log.contains(QStringLiteral("Waiting for FontScanner")));

    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(ends.finished, 1);
    // A full run includes the express scanners but still ends with the finished signal alone.
    EXPECT_EQ(ends.express, 0);
    EXPECT_TRUE(manager->pendingScannersForTest().empty());
    // Beside what the other scanners reported.
    const PlatformClient &pending = manager->pendingRecordForTest();
    EXPECT_EQ(pending.value(QStringLiteral("current_ip_address")), QVariant(QStringLiteral("10.0.0.2")));
    EXPECT_EQ(pending.value(QStringLiteral("fonts")), QVariant(QVariantList{QStringLiteral("Sans")}));
    EXPECT_TRUE(pending.contains(QStringLiteral("vantrell_client_version")));
    EXPECT_TRUE(pending.contains(QStringLiteral("is_tracking_enabled")));
    // Not urgent: the send waits for the timer.
    EXPECT_TRUE(manager->sendTimerActiveForTest());
    // The range for a tickle interval of 120 s, that is 120000 ms plus or minus a quarter. The
    // delay is reported unshortened; ShortDelays affects only the actual wait.
    EXPECT_GE(manager->sendDelayForTest(), 90000);
    EXPECT_LT(manager->sendDelayForTest(), 150000);
    // The message shows whole seconds, cut off: 95500 ms would read 95.
    EXPECT_TRUE(log.contains(QStringLiteral("scan finished. No other scanner is running, wait %1 secs before sending "
                                            "data to server.")
                                 .arg(manager->sendDelayForTest() / 1000)));
}

TEST_F(InventoryManagerTest, ARunUnderWayRefusesNewRunsAndAResetOnlyResets)
{
    const auto fonts = InventoryScanner::RecordOverride::of<FontScanner>(
        VTIPlatformClient({{QStringLiteral("fonts"), QVariantList{QStringLiteral("Sans")}}}));
    vttest::LogCapture log(VT::Log::Debug);
    // An empty set of scan flags starts nothing and leaves the manager idle.
    manager->runScanners(InventoryManager::ScanMode());
    EXPECT_EQ(ends.starting, 0);
    EXPECT_TRUE(idle());

    manager->runScanners(InventoryManager::StandardScanners);
    ASSERT_EQ(ends.starting, 1);
    // Marks the log's length, so that only what the two refused calls write is examined.
    const qsizetype before = log.size();
    manager->runScanners();
    manager->runVerifyNow();
    EXPECT_EQ(ends.starting, 1);
    EXPECT_EQ(manager->runModeForTest(), InventoryManager::StandardRun);
    // A refused call leaves no runScanners line at all, so the refusal comes before that log
    // message.
    EXPECT_FALSE(log.text(before).contains(QStringLiteral("runScanners")));
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(ends.finished, 1);

    // The same output again is no new data...
    manager->mergeScannerData(PlatformClient({{QStringLiteral("fonts"), QStringLiteral("changed meanwhile")}}));
    // The merged text above serves as a marker. If the unchanged fonts output were merged again,
    // it would overwrite the marker with the list.
    manager->runScanners(InventoryManager::StandardScanners);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(manager->pendingRecordForTest().value(QStringLiteral("fonts")),
              QVariant(QStringLiteral("changed meanwhile")));

    // ...unless a reset, which during a run starts nothing, came between.
    manager->runScanners(InventoryManager::StandardScanners);
    // Comes while the threaded font scanner is still pending. The run goes on, but the earlier
    // output is forgotten, so the same list counts as new when it arrives and replaces the marker.
    manager->resetAndRunScanners();
    // Three runs were started by runScanners(); the reset must not add a fourth.
    EXPECT_EQ(ends.starting, 3);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(manager->pendingRecordForTest().value(QStringLiteral("fonts")),
              QVariant(QVariantList{QStringLiteral("Sans")}));
}

// The check for changed output has to respect the type: the number 5 and the text "5" look alike
// when printed but must count as different data.
TEST_F(InventoryManagerTest, ANumberTurningIntoTextIsNewData)
{
    auto system =
        InventoryScanner::RecordOverride::of<SystemInfoScanner>(VTIPlatformClient({{QStringLiteral("cpu_count"), 5}}));
    manager->runScanners(InventoryManager::StandardScanners);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(manager->pendingRecordForTest().value(QStringLiteral("cpu_count")).typeId(), QMetaType::Int);
    // The old override is removed first. Assigning directly would install the new one while the
    // old one was still in place and remove the old one afterwards.
    system.reset();
    system = InventoryScanner::RecordOverride::of<SystemInfoScanner>(
        VTIPlatformClient({{QStringLiteral("cpu_count"), QStringLiteral("5")}}));
    manager->runScanners(InventoryManager::StandardScanners);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(manager->pendingRecordForTest().value(QStringLiteral("cpu_count")), QVariant(QStringLiteral("5")));
}

// Entries under CustomFields are merged one by one, whereas any other key is replaced as a whole.
TEST_F(InventoryManagerTest, CustomFieldEntriesAccumulateTheNewestValueWinning)
{
    const QString cf = QStringLiteral("CustomFields");
    struct Step
    {
        QVariantMap report;
        QVariantMap customFieldsAfter;
    };
    // Traced through: {a:1}, then {b:2} gives both; {a:3} replaces a and keeps b; a report without
    // CustomFields leaves them untouched. Meanwhile ram_size simply goes from 8 to 16.
    const std::vector<Step> steps = {
        {{{cf, QVariantMap{{"a", 1}}}}, {{"a", 1}}},
        {{{cf, QVariantMap{{"b", 2}}}}, {{"a", 1}, {"b", 2}}},
        {{{cf, QVariantMap{{"a", 3}}}, {QStringLiteral("ram_size"), 8}}, {{"a", 3}, {"b", 2}}},
        {{{QStringLiteral("ram_size"), 16}}, {{"a", 3}, {"b", 2}}},
    };
    for (const Step &step : steps) {
        manager->mergeScannerData(PlatformClient(step.report));
        EXPECT_EQ(manager->pendingRecordForTest().value(cf).toMap(), step.customFieldsAfter);
    }
    EXPECT_EQ(manager->pendingRecordForTest().value(QStringLiteral("ram_size")), QVariant(16));
}

TEST_F(InventoryManagerTest, TheSendDelayLiesWithinAQuarterOfTheTickleIntervalAroundIt)
{
    struct Case
    {
        int tickleSec, low, high; // [low, high)
    };
    // 120 s gives 120000 plus or minus 30000 ms. For 1 s the range is 3000 plus or minus 750 ms,
    // so its centre is 3000 ms and not 1000.
    for (const Case &c : {Case{1, 2250, 3750}, Case{120, 90000, 150000}}) {
        prefs->tickleInterval = c.tickleSec;
        // Each starts at the opposite end of the range, so the first delay replaces both.
        int least = c.high, most = c.low;
        for (int i = 0; i < 2000; ++i) {
            const int delay = manager->computeSendDelay();
            ASSERT_GE(delay, c.low) << c.tickleSec;
            ASSERT_LT(delay, c.high) << c.tickleSec;
            least = qMin(least, delay);
            most = qMax(most, delay);
        }
        // Spread over the range, not stuck at one end.
        const int eighth = (c.high - c.low) / 8;
        // For 120 s an eighth is 7500 ms, so the smallest delay must be below 97500 and the
        // largest at least 142500. With 2000 evenly spread draws, missing an outer eighth is
        // practically impossible.
        EXPECT_LT(least, c.low + eighth) << c.tickleSec;
        EXPECT_GE(most, c.high - eighth) << c.tickleSec;
    }
}

// Delivers single results by hand with no run under way, so each one is the last outstanding
// report and triggers the decision about sending.
TEST_F(InventoryManagerTest, TheLastReportSendsAtOnceOnlyWhenUrgentAndExpress)
{
    struct Case
    {
        VT::ClientState state;
        bool express; // the report's express delivery
        bool atOnce;
    };
    // Both conditions are needed: a Missing device with an ordinary scanner waits for the timer,
    // and so does an express report from a Tracked device.
    const std::vector<Case> cases = {
        {VT::ClientState::Missing, true, true},
        {VT::ClientState::Missing, false, false},
        {VT::ClientState::Tracked, true, false},
        {VT::ClientState::Untracked, false, false},
    };
    for (const Case &c : cases) {
        prefs->deviceState = c.state;
        vttest::LogCapture log(VT::Log::Debug);
        // The two scanner types differ, so one side is cast to the common base to give the
        // conditional expression a type.
        InventoryScanner *reporter =
            c.express ? static_cast<InventoryScanner *>(scanner<GeoLocationScanner>()) : scanner<FontScanner>();
        // With the reset, and with device_name carrying the number of the state, a delivery does
        // not pass for a repeat of what the same scanner reported before.
        reporter->reset();
        reporter->deliverResult(VTIPlatformClient({{QStringLiteral("device_name"), int(c.state)}}));
        EXPECT_EQ(log.contains(QStringLiteral("No other scanner is running. Sending data to server.")), c.atOnce)
            << int(c.state) << c.express;
        // Nothing here runs the event loop, so a timer started in one case is still active in the
        // next. The case that sends at once therefore has to come first.
        EXPECT_EQ(manager->sendTimerActiveForTest(), !c.atOnce) << int(c.state) << c.express;
        if (c.atOnce) // the catalog is not connected: the data stays
            EXPECT_TRUE(log.contains(QStringLiteral("This computer isn't connected to Vantrell server yet.")));
    }
}

TEST_F(InventoryManagerTest, EachRunModeEndsWithItsOwnSignal)
{
    struct Case
    {
        const char *what;
        std::function<void(InventoryManager &)> start;
        int mode, finished, express;
    };
    // Standard and full runs end with the finished signal, verify-now and changed preferences with
    // the express signal, and an upstream refresh with neither.
    const std::vector<Case> cases = {
        {"standard", [](InventoryManager &m) { m.runScanners(InventoryManager::StandardScanners); },
         InventoryManager::StandardRun, 1, 0},
        {"full", [](InventoryManager &m) { m.resetAndRunScanners(); }, InventoryManager::FullRun, 1, 0},
        {"express", [](InventoryManager &m) { m.runVerifyNow(); }, InventoryManager::ExpressRun, 0, 1},
        {"preferences", [](InventoryManager &m) { m.runScannersWhenPreferencesChanged(); },
         InventoryManager::ExpressRun, 0, 1},
        {"upstream", [](InventoryManager &m) { m.runScannersWhenCurrentUpstreamChanged(); },
         InventoryManager::UpstreamRefresh, 0, 0},
    };
    for (const Case &c : cases) {
        ends = Ends();
        c.start(*manager);
        // Read before any events are processed, while the threaded scanners still keep the run
        // open; after the wait the mode is Idle again.
        EXPECT_EQ(manager->runModeForTest(), c.mode) << c.what;
        ASSERT_TRUE(waitIdle()) << c.what;
        EXPECT_TRUE(manager->pendingScannersForTest().empty()) << c.what;
        EXPECT_EQ(ends.finished, c.finished) << c.what;
        EXPECT_EQ(ends.express, c.express) << c.what;
    }
}

TEST_F(InventoryManagerTest, PreferenceAndUpstreamChangesJoinARunUnderWayWithoutChangingIt)
{
    // The run mode's value is also used as the set of scan flags that starts that mode, which the
    // check after the two signals confirms.
    for (const int mode : {int(InventoryManager::StandardRun), int(InventoryManager::FullRun)}) {
        ends = Ends();
        manager->runScanners(InventoryManager::ScanMode(mode));
        // Emitting the signals tests the manager's own connections to the preferences and sources,
        // not just the methods behind them.
        emit prefs->preferencesChanged(prefs.get());
        emit sources.currentUpstreamChanged();
        EXPECT_EQ(manager->runModeForTest(), mode);
        // Both scanners named here must be waited for after the signals, in a standard run as well
        // as in a full one.
        EXPECT_TRUE(manager->pendingScannersForTest().count(scanner<GeoLocationScanner>()));
        EXPECT_TRUE(manager->pendingScannersForTest().count(scanner<ClientConfigurationScanner>()));
        ASSERT_TRUE(waitIdle()) << mode;
        // The scanners that joined finish as part of the run, so it still ends once, and with its
        // own signal.
        EXPECT_EQ(ends.finished, 1) << mode;
        EXPECT_EQ(ends.express, 0) << mode;
    }
}

TEST_F(InventoryManagerTest, InventorySettingsConfigureTheClientAndStartTheDailyRuns)
{
    struct Case
    {
        const char *host;
        QString clientHost;
        bool runs;
    };
    // A local host name or address is replaced by the server host from the preferences, vt.example
    // here. An empty host empties the client's host too and starts no run.
    const std::vector<Case> cases = {
        {"inv.example", QStringLiteral("inv.example"), true},
        {"localhost", QStringLiteral("vt.example"), true},
        {"127.0.0.1", QStringLiteral("vt.example"), true},
        {"", QString(), false},
    };
    for (const Case &c : cases) {
        ends = Ends();
        vttest::LogCapture log(VT::Log::Debug);
        gpb_server::DjangoServerData data;
        data.set_host(c.host);
        data.set_server_ssl_port(20445);
        emit sources.inventorySettingsChanged(data);
        EXPECT_EQ(client.host(), c.clientHost) << c.host;
        // The port is taken over in every case, even along with an empty host.
        EXPECT_EQ(client.port(), 20445) << c.host;
        EXPECT_EQ(ends.starting, c.runs ? 1 : 0) << c.host;
        // The empty host comes last, when earlier cases have already started the timer, so this
        // also shows that an empty host does not stop it.
        EXPECT_TRUE(manager->runAllTimerActiveForTest());
        EXPECT_EQ(log.contains(QStringLiteral("received empty host, do nothing.")), !c.runs) << c.host;
        // The next case needs an idle manager, because a run still under way would refuse a new
        // one.
        ASSERT_TRUE(waitIdle());
    }
}

TEST_F(InventoryManagerTest, TheDailyFullRunComesBackDayAfterDay)
{
    gpb_server::DjangoServerData data;
    data.set_host("inv.example");
    // One run starts at once and the timer brings the others, so three finished runs mean at least
    // two came from the timer. The wait accepts more than three, since a further run may end
    // between two checks.
    manager->inventorySettingsChanged(data);
    // The first run now, then one a "day" (40 ms here) for as long as it runs.
    ASSERT_TRUE(vttest::processEventsUntil([this] { return ends.finished >= 3; }));
    EXPECT_TRUE(manager->runAllTimerActiveForTest());
}

// Checks which of the two custom field scanners start for each kind of stored answer, and that the
// request flag is cleared even when reading the definitions fails.
TEST_F(InventoryManagerTest, CustomFieldScannersStartByWhatTheStoredDefinitionsHold)
{
    struct Case
    {
        const char *what;
        std::optional<QVariantList> definitions;
        bool error;
        bool cmdLine, script;
    };
    const QVariantList one{definition("asset")};
    // The command line scanner starts whenever there is a list, even an empty one; the script
    // scanner needs at least one definition. Without a list, or after an exception, neither
    // starts.
    const std::vector<Case> cases = {
        {"none stored", QVariantList(), false, true, false},
        {"one stored", one, false, true, true},
        {"no list", std::nullopt, false, false, false},
        {"unreadable", QVariantList(), true, false, false},
    };
    for (const Case &c : cases) {
        vttest::LogCapture log;
        definitions = c.definitions;
        definitionsError = c.error;
        manager->runVerifyNow(); // sets the request flag
        ASSERT_TRUE(waitIdle());
        EXPECT_TRUE(manager->customFieldRequestForTest());
        ends = Ends();
        manager->runCustomFieldsScanners();
        EXPECT_FALSE(manager->customFieldRequestForTest()) << c.what;
        const auto &pending = manager->pendingScannersForTest();
        // Both scanners are threaded and no events have run since the call, so one that was
        // started must still be pending.
        EXPECT_EQ(pending.count(manager->customFieldCmdLineScanner()) == 1, c.cmdLine) << c.what;
        EXPECT_EQ(pending.count(manager->customFieldScriptScanner()) == 1, c.script) << c.what;
        // The optional is dereferenced only here, as the cases that expect the command line
        // scanner are the ones that hold a list.
        if (c.cmdLine)
            EXPECT_EQ(fieldNames(manager->customFieldCmdLineScanner()->definitions()), fieldNames(*c.definitions))
                << c.what;
        EXPECT_EQ(
            log.contains(QStringLiteral("Unable to retrieve the contents of the custom fields definition: bad key")),
            c.error)
            << c.what;
        // A scanner still pending would keep its old definitions in the next case, so the set has
        // to be empty before going on.
        ASSERT_TRUE(vttest::processEventsUntil([&] { return manager->pendingScannersForTest().empty(); }));
    }
}

// No events are processed between the two calls, so both scanners are still pending from the first
// when the second arrives with other definitions.
TEST_F(InventoryManagerTest, APendingCustomFieldScannerKeepsItsDefinitions)
{
    definitions = QVariantList{definition("first")};
    manager->runCustomFieldsScanners();
    definitions = QVariantList{definition("second")};
    manager->runCustomFieldsScanners(); // both still pending: unchanged, not restarted
    EXPECT_EQ(fieldNames(manager->customFieldCmdLineScanner()->definitions()), QStringList{"first"});
    EXPECT_EQ(fieldNames(manager->customFieldScriptScanner()->definitions()), QStringList{"first"});
    ASSERT_TRUE(vttest::processEventsUntil([&] { return manager->pendingScannersForTest().empty(); }));
}

TEST(InventoryManagerImagingTest, InImagingModeNothingRunsAndNothingIsSent)
{
    FakeSources sources;
    // Connected on purpose: a missing connection would also prevent sending, and then the test
    // would say nothing about imaging mode.
    sources.connected = true;
    const auto prefs = VT::PrefManager::createForTest();
    DjangoRestClient client{QString(), 0, QStringLiteral("inv/api/v1"), true};
    InventoryManager::Links links;
    links.sources = &sources;
    links.prefs = prefs.get();
    links.inventoryClient = &client;
    links.imaging = true;
    // Created after everything its links point to, so it is destroyed first.
    InventoryManager manager(links);
    int starting = 0;
    QObject::connect(&manager, &InventoryManager::startingScanners, [&] { ++starting; });
    vttest::LogCapture log(VT::Log::Debug);

    gpb_server::DjangoServerData data;
    data.set_host("inv.example");
    manager.inventorySettingsChanged(data);
    EXPECT_EQ(client.host(), QStringLiteral("inv.example")); // the client is still configured
    manager.runScanners();
    manager.runCustomFieldsScanners();
    EXPECT_EQ(starting, 0);
    // The settings that start a run and the daily timer in normal mode do neither here.
    EXPECT_FALSE(manager.runAllTimerActiveForTest());
    EXPECT_TRUE(manager.pendingScannersForTest().empty());
    manager.mergeScannerData(PlatformClient({{QStringLiteral("ram_size"), 8}}));
    // Even an explicit request to send goes no further, and the merged value is still in the
    // pending record afterwards.
    manager.sendDataToInventory(true);
    EXPECT_FALSE(log.contains(QStringLiteral("Sending data to inventory...")));
    EXPECT_EQ(manager.pendingRecordForTest().value(QStringLiteral("ram_size")), QVariant(8));
}

} // namespace
