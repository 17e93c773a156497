// The client-state scanners over real preference files and a stand-in of the
// catalog's side, and the rescan signals carried through the real inventory
// manager to uploads at the inventory-service stand-in.
#include "core/PrefManager.h"
#include "core/VariantUtils.h"
#include "core/VersionInfo.h"
#include "inventory/ClientConfigurationScanner.h"
#include "inventory/FilesetScanner.h"
#include "inventory/FontScanner.h"
#include "inventory/InventoryDelays.h"
#include "inventory/InventoryManager.h"
#include "inventory/InventorySources.h"
#include "inventory/LoginScanner.h"
#include "inventory/NetworkScanner.h"
#include "inventory/SoftwareUpdateScanner.h"
#include "inventory/SystemInfoScanner.h"
#include "inventory/UpgraderVersionScanner.h"
#include "inventory/VantrellClientVersionScanner.h"
#include "inventory/VantrellScanner.h"
#include "network/DjangoRestClient.h"
#include "testing/InventoryServiceStandin.h"
#include "testing/TestSupport.h"

#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kDevice = QStringLiteral("FP-STATE");

// The catalog's side as plain fields.
class StateSources : public InventorySources
{
public:
    bool isCatalogConnected() const override { return connected; }
    quint64 userId() const override { return id; }
    qint32 modelNumber() const override { return model; }
    std::vector<VTIFileset> inventoryFilesets() override { return filesets; }
    bool isClientAllowed() const override { return allowed; }
    QString currentUpstreamHost() const override { return upstreamHost; }
    quint16 currentUpstreamPort() const override { return upstreamPort; }
    QString messagingUpstream() const override { return messaging; }
    std::vector<VTIPolicy> policies() const override { return policyRecords; }
    std::vector<VTIUserLogin> userLogins() const override { return logins; }
    // Only counts the calls, for the upload test, which expects exactly one.
    void saveUserLogins() override { ++saves; }

    // The defaults describe a connected, allowed client without a user id, model number or
    // records, so a test sets only what it is about.
    bool connected = true;
    quint64 id = 0;
    qint32 model = 0;
    std::vector<VTIFileset> filesets;
    bool allowed = true;
    QString upstreamHost;
    quint16 upstreamPort = 0;
    QString messaging;
    std::vector<VTIPolicy> policyRecords;
    std::vector<VTIUserLogin> logins;
    int saves = 0;
};

// One expected entry of tornel_source. The order is counted from 1, so index 1 of the preferences'
// array goes with order 2.
QVariantMap tornel(const QString &address, int port, int order)
{
    return {
        {QStringLiteral("address"), address}, {QStringLiteral("port"), port}, {QStringLiteral("order_number"), order}};
}

// QJsonDocument::fromVariant takes maps and lists. A bare text or number would give an empty
// document, so callers pass whole records or lists.
QString json(const QVariant &value)
{
    return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
}

// The record a scanner reports, through its own startScan.
QVariantMap scanOnce(InventoryScanner &scanner)
{
    // The signal is connected before the scan starts, so a scanner that reports from inside
    // startScan is not missed. Events are then processed for one that reports later.
    bool reported = false;
    const auto c = QObject::connect(&scanner, &InventoryScanner::dataScanned, [&] { reported = true; });
    EXPECT_TRUE(scanner.startScan());
    EXPECT_TRUE(vttest::processEventsUntil([&] { return reported; }));
    // The lambda holds a reference to a local, so the connection must be gone before this function
    // returns: some scanners are scanned again afterwards.
    QObject::disconnect(c);
    return scanner.lastResult().data();
}

class ClientStateScannerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // This setting is static and acts on the whole process, so it is made before a test
        // creates any settings, and each test points it at its own folder afresh.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, dir.filePath(QStringLiteral("system")));
    }

    // A manager that read a real preferences file of these lines.
    std::unique_ptr<VT::PrefManager> prefsFrom(const QByteArray &lines)
    {
        // The counter gives every file a new name, prefs1.plist and then prefs2.plist, so a
        // manager made later in a test does not read an earlier one's file.
        const QString file = dir.filePath(QStringLiteral("prefs%1.plist").arg(++files));
        // The content is INI text despite the plist name. The caller's lines continue the General
        // group, so they have to be plain key=value lines.
        EXPECT_TRUE(vttest::writeFile(file, "[General]\nsyncComputerName=0\n" + lines));
        std::unique_ptr<VT::PrefManager> prefs = VT::PrefManager::createForTest();
        // Has to come before load. Both names lie in the temporary folder and are not written by
        // the tests here.
        prefs->setStoreLocationsForTest(dir.filePath(QStringLiteral("none.conf")),
                                        dir.filePath(QStringLiteral("none.ini")));
        EXPECT_TRUE(prefs->load(file, true)) << qPrintable(prefs->readError());
        return prefs;
    }

    QTemporaryDir dir;
    int files = 0;
    // A fixture member, so it outlives the scanners and the manager that tests build over it as
    // locals.
    StateSources sources;
};

// Each case loads its own preferences file, sets the connection fields and compares the whole
// record, so values from the file and from the live connection are checked together.
TEST_F(ClientStateScannerTest, ConfigurationFromPreferenceFilesAndTheConnection)
{
    struct Case
    {
        const char *name;
        QByteArray prefs;
        QString upstreamHost;
        quint16 upstreamPort;
        QString messaging;
        QVariantList tornels;
        bool routing;
        // 0 when vncManaged is off, whatever the prompt setting; 1 when it is on with a prompt; 2
        // when it is on without one.
        int remoteAccessCode;
    };
    // The first case fills slots 1 and 3 and leaves 2 unset. The entries keep the order numbers 1
    // and 3 and are not renumbered to 1 and 2. Its configured port 20013 differs from the upstream
    // port 20014, so a mix-up of the two origins would show.
    const Case cases[] = {
        {"two Tornels of five, unattended",
         "server=vt.example\ntornel1=a.example\ntornel1Port=20013\ntornel3=c.example\ntornel3Port=21013\n"
         "tornelRouting=true\nvncManaged=true\nvncPromptClient=false\n",
         QStringLiteral("a.example"),
         20014,
         QStringLiteral("nats://bus.example:4222"),
         {tornel(QStringLiteral("a.example"), 20013, 1), tornel(QStringLiteral("c.example"), 21013, 3)},
         true,
         2},
        // An empty address in the file reads as the unset marker.
        {"empty and unset Tornels, attended",
         "server=vt.example\ntornel2=\ntornel2Port=20013\nvncManaged=true\n"
         "vncPromptClient=true\n",
         QStringLiteral("vt.example"),
         20015,
         QString(),
         {},
         false,
         1},
        {"remote access off whatever the prompt says",
         "server=vt.example\nvncManaged=false\nvncPromptClient=false\n",
         QString(),
         0,
         QString(),
         {},
         false,
         0},
        {"remote access off, prompt on",
         "server=vt.example\nvncManaged=false\nvncPromptClient=true\n",
         QString(),
         0,
         QString(),
         {},
         false,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<VT::PrefManager> prefs = prefsFrom(c.prefs);
        // All three are set on each pass, since the cases share one sources object and would
        // otherwise see the values of the case before.
        sources.upstreamHost = c.upstreamHost;
        sources.upstreamPort = c.upstreamPort;
        sources.messaging = c.messaging;
        ClientConfigurationScanner scanner(prefs.get(), &sources);
        const QVariantMap expected = {
            {QStringLiteral("tornel_source"), c.tornels},
            {QStringLiteral("server_address"), QStringLiteral("vt.example")},
            {QStringLiteral("route_messages_is_used"), c.routing},
            // Absent upstreams are empty texts, not null ones.
            {QStringLiteral("current_upstream_host"), c.upstreamHost.isNull() ? QStringLiteral("") : c.upstreamHost},
            {QStringLiteral("current_upstream_port"), c.upstreamPort},
            {QStringLiteral("current_messaging_upstream"), c.messaging.isNull() ? QStringLiteral("") : c.messaging},
            {QStringLiteral("remote_access_policy"), c.remoteAccessCode},
        };
        const QVariantMap record = scanOnce(scanner);
        EXPECT_TRUE(VT::variantsEqual(record, expected)) << qPrintable(json(record));
    }
}

TEST_F(ClientStateScannerTest, OnlyTheUnsetMarkerLeavesATornelOut)
{
    // Set at run time rather than read: the scanner itself skips only the
    // marker, an empty address is an entry.
    const std::unique_ptr<VT::PrefManager> prefs = prefsFrom("server=vt.example\n");
    // Index 1 is the second slot, hence the order number 2 expected below.
    prefs->tornels[1].host = QString();
    prefs->tornels[1].port = 20013;
    ClientConfigurationScanner scanner(prefs.get(), &sources);
    // Just one entry is expected: the slots left unset are skipped, while this one is kept
    // although its address is empty.
    EXPECT_EQ(json(scanOnce(scanner).value(QStringLiteral("tornel_source"))),
              json(QVariantList{tornel(QString(), 20013, 2)}));
}

TEST_F(ClientStateScannerTest, IdentityAndStateRecords)
{
    const std::unique_ptr<VT::PrefManager> prefs = prefsFrom("vtUser=desk-17\n");
    VTIPolicy blocker;
    blocker.setFilesetId(0);
    VTIPolicy update;
    update.setFilesetId(31);
    struct Case
    {
        const char *name;
        quint64 id;
        bool allowed;
        QVariantMap expected;
    };
    // Taken from the same two records that the sources hand out, so the test checks that policies
    // pass through whole and in order.
    const QVariantList policies{QVariant(blocker.data()), QVariant(update.data())};
    // An id of 0 leaves vantrell_id out of the record altogether, so the first case does not list
    // the key, while 42 appears as it is. The lock is the allowed flag turned round: allowed false
    // is expected as locked true.
    const Case cases[] = {
        {"no user id yet",
         0,
         true,
         {{QStringLiteral("vantrell_client_name"), QStringLiteral("desk-17")},
          {QStringLiteral("vantrell_model_number"), 12},
          {QStringLiteral("vantrell_client_locked"), false},
          {QStringLiteral("policies"), policies}}},
        {"logged on and locked",
         42,
         false,
         {{QStringLiteral("vantrell_id"), 42},
          {QStringLiteral("vantrell_client_name"), QStringLiteral("desk-17")},
          {QStringLiteral("vantrell_model_number"), 12},
          {QStringLiteral("vantrell_client_locked"), true},
          {QStringLiteral("policies"), policies}}},
    };
    sources.model = 12;
    sources.policyRecords = {blocker, update};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sources.id = c.id;
        sources.allowed = c.allowed;
        // Built anew for each case, so that no earlier result is carried over.
        VantrellScanner scanner(prefs.get(), &sources);
        const QVariantMap record = scanOnce(scanner);
        EXPECT_TRUE(VT::variantsEqual(record, c.expected)) << qPrintable(json(record));
    }
}

TEST_F(ClientStateScannerTest, VersionFontsAndThePlatformListsWithoutSource)
{
    // Expected values come from the same class the scanner reads, so a new version number needs no
    // change here. The check that follows rules out an empty version, which would make the
    // comparison pass without showing anything.
    const VT::VersionInfo version;
    ASSERT_FALSE(version.toString(3).isEmpty());
    VantrellClientVersionScanner versions;
    FontScanner fonts;
    SoftwareUpdateScanner updates;
    UpgraderVersionScanner upgrader;
    struct Case
    {
        InventoryScanner *scanner;
        QVariantMap expected;
    };
    // The font scanner reports its key with an empty list, while the last two scanners leave their
    // record without keys. The rest of the test turns on that difference.
    const Case cases[] = {
        {&versions,
         {{QStringLiteral("vantrell_client_version"), version.toString(3)},
          {QStringLiteral("vantrell_client_revision"), version.revision}}},
        {&fonts, {{QStringLiteral("fonts"), QVariantList()}}},
        {&updates, {}},
        {&upgrader, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scanner->metaObject()->className());
        const QVariantMap record = scanOnce(*c.scanner);
        EXPECT_TRUE(VT::variantsEqual(record, c.expected)) << qPrintable(json(record));
    }
    // Without a key the second scan brings nothing new; the empty font list
    // is new data after a reset.
    bool newData = true;
    // newData starts as true and has to become false, so a signal that did not arrive would fail
    // the check as well.
    QObject::connect(&updates, &InventoryScanner::dataScanned,
                     [&](InventoryScanner *, bool isNew) { newData = isNew; });
    scanOnce(updates);
    EXPECT_FALSE(newData);
    // newData is false from the step before, so a true afterwards can come only from this font
    // scan. The reset makes the same empty list count as new although it was already reported in
    // the loop.
    fonts.reset();
    QObject::connect(&fonts, &InventoryScanner::dataScanned, [&](InventoryScanner *, bool isNew) { newData = isNew; });
    scanOnce(fonts);
    EXPECT_TRUE(newData);
}

// Waits of a thousandth of the delay.
class ShortDelays : public InventoryDelays
{
public:
    // Integer division, so 5000 ms becomes 5 and a delay under 1000 ms becomes no wait at all.
    int waitMs(int ms) const override { return ms / 1000; }
};

TEST_F(ClientStateScannerTest, EachRescanSignalLeadsToAnUpload)
{
    vttest::InventoryServiceStandin standin;
    ASSERT_TRUE(standin.isReady()) << qPrintable(standin.errorString());
    standin.scriptUploads(kDevice, {vttest::InventoryServiceStandin::answer(200)});
    ShortDelays delays;
    InventoryDelays::Override delaysInstalled(delays);
    // These two scanners are made to report an empty record, so that facts about the real machine
    // and its network cannot add to the uploads being counted.
    const auto quietSystem = InventoryScanner::RecordOverride::of<SystemInfoScanner>(VTIPlatformClient());
    const auto quietNetwork = InventoryScanner::RecordOverride::of<NetworkScanner>(VTIPlatformClient());
    const std::unique_ptr<VT::PrefManager> prefs = prefsFrom("vtUser=desk-17\ntickleInterval=1\n");
    DjangoRestClient client{QStringLiteral("127.0.0.1"), standin.port(), QStringLiteral("inv/api/v1"), true};
    InventoryManager::Links links;
    links.sources = &sources;
    links.prefs = prefs.get();
    links.inventoryClient = &client;
    links.fingerprint = [] { return kDevice; };
    // Answers with no list at all, which is not the same as an empty list.
    links.customFieldDefinitions = [] { return std::optional<QVariantList>(); };
    InventoryManager manager(links);

    VTIFileset fileset;
    fileset.setFilesetId(5);
    fileset.setRevisionId(50);
    VTIUserLogin login;
    login.setUsername(QStringLiteral("alice"));
    login.setCurrentlyLoggedIn(true);
    login.setLoginDate(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC));

    struct Case
    {
        const char *name;
        std::function<void()> change;
        QString key;
        QVariant value;
    };
    // Each lambda sets the field first and emits second, an order the comma operator guarantees.
    // Scanners read the sources when they run, and an inline one may do so during the emit, so the
    // reverse order could upload the old value.
    const Case cases[] = {
        {"lock", [&] { sources.allowed = false, emit sources.lockStatusChanged(true); },
         QStringLiteral("vantrell_client_locked"), true},
        {"connected", [&] { sources.id = 77, emit sources.catalogConnected(true); }, QStringLiteral("vantrell_id"), 77},
        {"new model", [&] { sources.model = 9, emit sources.newModelNumber(9); },
         QStringLiteral("vantrell_model_number"), 9},
        {"policies", [&] { sources.policyRecords = {VTIPolicy()}, emit sources.policyChanged(); },
         QStringLiteral("policies"), QVariantList{QVariantMap()}},
        {"catalog changed", [&] { sources.filesets = {fileset}, emit sources.catalogChanged(); },
         QStringLiteral("filesets"), QVariantList{QVariant(fileset.data())}},
        {"logins", [&] { sources.logins = {login}, emit sources.loggedInUserDataChanged(); },
         QStringLiteral("last_logged_in_username"), QStringLiteral("alice")},
    };
    int uploads = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases build on one another: they share the manager and the sources, and earlier
        // changes stay in place. That is why only the key named by the case is checked, not the
        // whole body.
        c.change();
        // The number is the total so far, going from 1 in the first case to 6 in the last. A
        // failure ends the test, as every later total would be off too.
        ASSERT_TRUE(standin.waitForUploads(kDevice, ++uploads));
        const QVariantMap body = standin.uploadBodies(kDevice).constLast();
        EXPECT_TRUE(VT::variantsEqual(body.value(c.key), c.value)) << qPrintable(json(body));
        // The sent record is empty again once the manager has finished with the upload. Without
        // this wait the next change could come while one is still under way, and the totals would
        // no longer match the cases.
        ASSERT_TRUE(vttest::processEventsUntil([&] { return manager.sentRecordForTest().data().isEmpty(); }));
    }
    // One save over the whole run, although six signals were sent.
    EXPECT_EQ(sources.saves, 1);
}

} // namespace
