// The inventory upload against the inventory-service stand-in over TLS: the
// request, incremental bodies, every failure class with its log lines and
// delays (the waits shortened through the timer seam, the delays as the
// manager chooses and logs them), requeueing, and the encrypted cache and
// definitions files.
#include "inventory/InventoryManager.h"

#include "core/PrefManager.h"
#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "core/JsonHelpers.h"
#include "core/VariantUtils.h"
#include "inventory/CustomFieldCmdLineScanner.h"
#include "inventory/FixedFolder.h"
#include "inventory/InventoryDelays.h"
#include "inventory/InventorySources.h"
#include "inventory/NetworkScanner.h"
#include "inventory/SystemInfoScanner.h"
#include "network/DjangoRestClient.h"
#include "testing/InventoryServiceStandin.h"
#include "testing/LogCapture.h"
#include "testing/PathsOverride.h"
#include "testing/TestSupport.h"

#include <QDateTime>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString kDevice = QStringLiteral("FP-1");

// Plays a client that has a catalog connection and a user id other than zero. Whatever else the
// manager asks is answered by the base class.
class ConnectedSources : public InventorySources
{
public:
    bool isCatalogConnected() const override { return true; }
    quint64 userId() const override { return 1; }
};

// Waits of a thousandth of the delay.
class ShortDelays : public InventoryDelays
{
public:
    // Integer division: a retry delay of 5000 ms becomes a wait of 5 ms, and delays under a second
    // become 0. The manager still computes and logs the full delay, which is what the tests
    // compare.
    int waitMs(int ms) const override { return ms / 1000; }
};

// A port of 127.0.0.1 on which nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // The port is read while the server still listens; the server closes when the function
    // returns, which leaves the port without a listener.
    return probe.serverPort();
}

QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> entries)
{
    QVariantMap m;
    // A key given twice keeps its last value, as insert replaces an existing entry.
    for (const auto &entry : entries)
        m.insert(entry.first, entry.second);
    return m;
}

class InventoryUploadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standin.isReady()) << qPrintable(standin.errorString());
        ASSERT_TRUE(dir.isValid());
        manager = makeManager();
    }

    // Builds a manager on the fixture's files and links. In an assignment to the manager field the
    // new one is built before the old one is destroyed, so both exist for a moment. Files stay in
    // the temporary folder, so the new manager finds what the old one stored.
    std::unique_ptr<InventoryManager> makeManager()
    {
        InventoryManager::Links links;
        links.sources = &sources;
        links.prefs = prefs.get();
        links.inventoryClient = &client;
        // Reads the field at each call, so a test can change the fingerprint after the manager was
        // made.
        links.fingerprint = [this] { return fingerprint; };
        links.customFieldsFile = definitionsFile();
        links.customFile = dir.filePath(QStringLiteral("custom.ini"));
        links.customFieldValuesFile = valuesFile();
        // With the flag set this link stays empty and the manager takes the definitions from
        // customFieldsFile. The flag counts when the manager is built, so a test that sets it has
        // to make a new manager.
        if (!readDefinitionsFromFile)
            links.customFieldDefinitions = [] { return std::optional<QVariantList>(); }; // scanners stay idle
        return std::make_unique<InventoryManager>(links);
    }

    QString definitionsFile() const { return dir.filePath(QStringLiteral("customfields.ini")); }
    QString valuesFile() const { return dir.filePath(QStringLiteral("customfieldsvalues.ini")); }

    // Sends what is pending and waits until the upload is answered.
    bool upload(int expectedUploads)
    {
        manager->sendDataToInventory(false);
        // expectedUploads is the running total since the requests were last cleared, not the
        // number of new ones: a second call passes 2. The sent record empties on success and also
        // when a failure puts the data back to pending, so a true result does not mean that the
        // upload was accepted.
        return standin.waitForUploads(kDevice, expectedUploads)
               && vttest::processEventsUntil([&] { return manager->sentRecordForTest().data().isEmpty(); });
    }

    vttest::InventoryServiceStandin standin;
    QTemporaryDir dir;
    ShortDelays delays;
    // Holds on to the delays object above, which therefore has to be declared first and destroyed
    // last.
    InventoryDelays::Override delaysInstalled{delays};
    // Empty records take the place of the system and network scans, so that values of the machine
    // running the tests do not get into the compared bodies.
    std::unique_ptr<InventoryScanner::RecordOverride> quietSystem =
        InventoryScanner::RecordOverride::of<SystemInfoScanner>(VTIPlatformClient());
    std::unique_ptr<InventoryScanner::RecordOverride> quietNetwork =
        InventoryScanner::RecordOverride::of<NetworkScanner>(VTIPlatformClient());
    ConnectedSources sources;
    std::unique_ptr<VT::PrefManager> prefs = VT::PrefManager::createForTest();
    DjangoRestClient client{QStringLiteral("127.0.0.1"), standin.port(), QStringLiteral("inv/api/v1"), true};
    QString fingerprint = kDevice;
    bool readDefinitionsFromFile = false;
    // Declared last and so destroyed first: the manager holds plain pointers to the sources, the
    // preferences and the client above.
    std::unique_ptr<InventoryManager> manager;
};

TEST_F(InventoryUploadTest, FirstBodyAndPathThenOnlyWhatChanged)
{
    standin.scriptUploads(kDevice, {vttest::InventoryServiceStandin::answer(200)});
    manager->mergeScannerData(PlatformClient(map({{"ram_size", 8}, {"os_name", QStringLiteral("Linux")}})));
    ASSERT_TRUE(upload(1));
    const vttest::RecordedRequest first = standin.uploads(kDevice).at(0);
    EXPECT_EQ(first.method, QByteArray("PATCH"));
    EXPECT_EQ(first.header("Content-Type"), QByteArray("application/json"));
    // The manager adds device_id itself; the test merged just the other two fields.
    EXPECT_EQ(standin.uploadBodies(kDevice).at(0),
              map({{"ram_size", 8}, {"os_name", QStringLiteral("Linux")}, {"device_id", kDevice}}));
    EXPECT_TRUE(manager->pendingRecordForTest().data().isEmpty());

    manager->mergeScannerData(PlatformClient(map({{"disk_size", 100}})));
    ASSERT_TRUE(upload(2));
    // ram_size and os_name were accepted with the first upload and are not repeated. device_id
    // goes along again, as it names the device the change belongs to.
    EXPECT_EQ(standin.uploadBodies(kDevice).at(1), map({{"disk_size", 100}, {"device_id", kDevice}}));
}

TEST_F(InventoryUploadTest, EachFailureClassLogsAndRetriesOrWaits)
{
    using Standin = vttest::InventoryServiceStandin;
    struct Case
    {
        const char *name;
        // Tells whether the manager has already had an answer before the failure. The two 404 rows
        // differ in this alone: as the first reply it means a device not yet known and is retried,
        // later it is an error that waits.
        bool afterAFirstReply;
        vttest::ScriptedResponse answer;
        QString logged;
        int retrySeconds; // -1: not retried
    };
    // A plain server error starts at the initial 5 seconds. A 503 follows its Retry-After header,
    // so 30 gives 30, but 900 is cut to 600, and without the header the delay is 60.
    const Case cases[] = {
        {"no connection", false, {}, "no connection could be made to the server", 5},
        {"404 as first reply", false, Standin::answer(404), "the device doesn't exist yet", 5},
        {"404 later", true, Standin::answer(404), "Error 404: ", -1},
        {"400", true, Standin::answer(400), "Error 400: ", -1},
        {"500", true, Standin::answer(500), "Error 500: ", 5},
        {"504", true, Standin::answer(504), "Error 504: ", 5},
        {"503 with Retry-After 30", true, Standin::answer(503, {}, {{"Retry-After", "30"}}), "Error 503: ", 30},
        {"503 with Retry-After 900", true, Standin::answer(503, {}, {{"Retry-After", "900"}}), "Error 503: ", 600},
        {"503 without Retry-After", true, Standin::answer(503), "Error 503: ", 60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        standin.http().clearRequests();
        manager = makeManager();
        int expected = 0;
        if (c.afterAFirstReply) {
            standin.scriptUploads(kDevice, {Standin::answer(200)});
            // Uses another value than the 8 merged below, so the upload under test carries a real
            // change.
            manager->mergeScannerData(PlatformClient(map({{"ram_size", 4}})));
            ASSERT_TRUE(upload(++expected));
        }
        vttest::LogCapture log;
        manager->mergeScannerData(PlatformClient(map({{"ram_size", 8}})));
        // Compared as a QByteArray because name is a plain C string, and == on two of those would
        // compare addresses.
        const bool unreachable = QByteArray(c.name) == "no connection";
        if (unreachable) {
            client.setPort(closedPort());
            manager->sendDataToInventory(false);
            ASSERT_TRUE(vttest::processEventsUntil([&] { return log.contains(c.logged); })) << qPrintable(log.text());
            client.setPort(standin.port());
            standin.scriptUploads(kDevice, {Standin::answer(200)});
        } else {
            standin.scriptUploads(kDevice, {c.answer, Standin::answer(200)});
            // Returns once the failure has been handled, so the pending record can be checked
            // before the resend has been waited for.
            ASSERT_TRUE(upload(++expected));
        }
        EXPECT_TRUE(log.contains(c.logged)) << qPrintable(log.text());
        // Nothing is lost: the data waits in the pending record.
        if (!unreachable)
            EXPECT_EQ(manager->pendingRecordForTest().value(QStringLiteral("ram_size")), QVariant(8));
        // The 400 and the later 404 are not retried by timer; the data stays pending until a scan
        // or a configuration change causes the next send.
        if (c.retrySeconds < 0) {
            EXPECT_TRUE(log.contains(QStringLiteral("Retrying on next scan or after a configuration change...")));
            EXPECT_FALSE(manager->resendTimerActiveForTest());
        } else {
            EXPECT_TRUE(log.contains(QStringLiteral("Retrying in %1 second(s)...").arg(c.retrySeconds)));
            // The resend goes out and is acknowledged.
            ASSERT_TRUE(standin.waitForUploads(kDevice, ++expected));
            EXPECT_TRUE(vttest::processEventsUntil([&] { return manager->pendingRecordForTest().data().isEmpty(); }));
        }
    }
}

TEST_F(InventoryUploadTest, RetriesBackOffAndANewRunStartsAfresh)
{
    using Standin = vttest::InventoryServiceStandin;
    // Five failures and then a success. The first sets the delay to 30 seconds through its header,
    // and the plain errors after it double that value instead of starting again at 5.
    standin.scriptUploads(kDevice,
                          {Standin::answer(503, {}, {{"Retry-After", "30"}}), Standin::answer(500),
                           Standin::answer(500), Standin::answer(500), Standin::answer(500), Standin::answer(200)});
    vttest::LogCapture log;
    manager->mergeScannerData(PlatformClient(map({{"ram_size", 8}})));
    manager->sendDataToInventory(false);
    ASSERT_TRUE(standin.waitForUploads(kDevice, 6));
    ASSERT_TRUE(vttest::processEventsUntil([&] { return manager->pendingRecordForTest().data().isEmpty(); }));
    QStringList delays;
    // The local list hides the fixture's delays member inside this test; the shortened waits stay
    // in force. The five delays add up to 930 seconds, which become 930 ms of waiting.
    for (const QString &message : log.messages(QStringLiteral("FATAL")))
        if (message.startsWith(QLatin1String("Retrying in ")))
            delays << message;
    EXPECT_EQ(delays,
              QStringList({"Retrying in 30 second(s)...", "Retrying in 60 second(s)...", "Retrying in 120 second(s)...",
                           "Retrying in 240 second(s)...", "Retrying in 480 second(s)..."}));
    // After the fifth failure the delay was doubled once more, from 480 to 960 seconds, and the
    // success did not bring it back. The new scan run does that.
    EXPECT_EQ(manager->retryDelayForTest(), 960000);
    manager->runScanners();
    EXPECT_EQ(manager->retryDelayForTest(), InventoryManager::kInitialRetryDelayMs);
}

TEST_F(InventoryUploadTest, DataMergedDuringAnUploadIsKeptAndSentSoonOrWinsOverTheRequeue)
{
    using Standin = vttest::InventoryServiceStandin;
    for (const bool success : {true, false}) {
        SCOPED_TRACE(success);
        standin.http().clearRequests();
        manager = makeManager();
        // The first answer decides the round: 200 accepts the upload, 500 sends it back. The
        // second answer takes the follow-up upload, which both rounds need because newer data was
        // merged meanwhile.
        standin.scriptUploads(kDevice, {Standin::answer(success ? 200 : 500), Standin::answer(200)});
        manager->mergeScannerData(PlatformClient(
            map({{"ram_size", 8}, {"cpu_count", QStringLiteral("4")}, {"os_name", QStringLiteral("Linux")}})));
        // Returns without waiting for the reply, which is what lets the next merge fall into the
        // time of the upload.
        manager->sendDataToInventory(false);
        // Reported while the upload is in flight (its reply waits for this
        // thread's event loop): a newer value, and the same value under
        // another type, which is no equal value.
        manager->mergeScannerData(PlatformClient(map({{"ram_size", 16}, {"cpu_count", 4}})));
        ASSERT_TRUE(standin.waitForUploads(kDevice, 2));
        ASSERT_TRUE(vttest::processEventsUntil([&] { return manager->pendingRecordForTest().data().isEmpty(); }));
        // After success just the two changed fields are left to send, ram_size 16 and the number 4
        // in place of the text. After failure the old fields return, but they do not overwrite
        // these newer values, so os_name comes back while ram_size stays 16 and does not fall back
        // to 8.
        const QVariantMap second = standin.uploadBodies(kDevice).at(1);
        EXPECT_EQ(second.value("ram_size"), QVariant(16));
        EXPECT_EQ(second.value("cpu_count"), QVariant(4));
        // After a failure the fields without newer values go again too.
        EXPECT_EQ(second.contains("os_name"), !success);
    }
}

TEST_F(InventoryUploadTest, NulCharactersAreRemovedBeforeSending)
{
    standin.scriptUploads(kDevice, {vttest::InventoryServiceStandin::answer(200)});
    // The length of 4 is needed: without it the conversion would stop at the NUL and the test
    // would merge just ab.
    manager->mergeScannerData(PlatformClient(
        map({{"computer_name", QString::fromUtf16(u"ab\u0000c", 4)}, {"unique_hash", QStringLiteral("h")}})));
    ASSERT_TRUE(upload(1));
    const QByteArray body = standin.uploads(kDevice).at(0).body;
    // JSON writes a NUL as an escape of six characters, and that text is what is searched for; a
    // search for a raw zero byte would not find it.
    EXPECT_FALSE(body.contains("\\u0000"));
    // unique_hash was merged too but is not expected in the body: the manager leaves it out.
    EXPECT_EQ(standin.uploadBodies(kDevice).at(0),
              map({{"computer_name", QStringLiteral("abc")}, {"device_id", kDevice}}));
}

TEST_F(InventoryUploadTest, AnEmptyFingerprintSendsNothing)
{
    // The manager already exists, but it asks for the fingerprint through its link and so sees the
    // empty one.
    fingerprint.clear();
    vttest::LogCapture log;
    manager->mergeScannerData(PlatformClient(map({{"ram_size", 8}})));
    manager->sendDataToInventory(false);
    manager->sendDataToInventory(true);
    // One message for the ordinary send and one for the exit send; both refuse before a request is
    // made.
    EXPECT_EQ(log.messages(QStringLiteral("FATAL")).filter(QStringLiteral("fingerprint is empty")).size(), 2);
    EXPECT_TRUE(standin.http().requests().isEmpty());
    // The refusal comes before the data leaves the pending record, so a later send can still take
    // it.
    EXPECT_EQ(manager->pendingRecordForTest().value(QStringLiteral("ram_size")), QVariant(8));
}

TEST_F(InventoryUploadTest, TheExitUploadWaitsForItsReply)
{
    using Standin = vttest::InventoryServiceStandin;
    standin.scriptUploads(kDevice, {Standin::answer(500), Standin::answer(200)});
    vttest::LogCapture log;
    manager->mergeScannerData(PlatformClient(map({{"ram_size", 8}})));
    // The argument true makes the call wait for the reply. The log can therefore be checked right
    // after it, without processing events.
    manager->sendDataToInventory(true);
    EXPECT_TRUE(log.contains(QStringLiteral("Inventory update failed (500): ")));
    // Left unsent: the next start scans everything again.
    EXPECT_EQ(manager->sentRecordForTest().value(QStringLiteral("ram_size")), QVariant(8));

    manager = makeManager();
    manager->mergeScannerData(PlatformClient(map({{"ram_size", 8}})));
    // The log object is the same as before, but the success message cannot stem from the first
    // attempt, which failed.
    manager->sendDataToInventory(true);
    EXPECT_TRUE(log.contains(QStringLiteral("Data sent to inventory successfully.")));
    EXPECT_TRUE(manager->sentRecordForTest().data().isEmpty());
    EXPECT_TRUE(manager->pendingRecordForTest().data().isEmpty());
}

TEST_F(InventoryUploadTest, RepliesFillTheEncryptedCacheAndDefinitionsFiles)
{
    using Standin = vttest::InventoryServiceStandin;
    const QVariantMap values = map({{"cf1", map({{"value", QStringLiteral("blue")}})}});
    const QVariantList definitions = {
        map({{"field_name", QStringLiteral("cf1")}, {"data_type", QStringLiteral("string")}, {"provider", 2}})};
    // The second reply leaves out the definitions on purpose, to show that a missing key does not
    // count as an empty list.
    standin.scriptUploads(kDevice, {Standin::answer(200, map({{"values", values}, {"definitions", definitions}})),
                                    Standin::answer(200, map({{"values", values}}))});
    int received = 0;
    // The signal follows a reply with custom field data even if no definitions are in it, so the
    // count reaches 2 below.
    QObject::connect(manager.get(), &InventoryManager::customFieldDefinitionReceived, [&] { ++received; });

    manager->mergeScannerData(PlatformClient(map({{"department", QStringLiteral("lab")}})));
    ASSERT_TRUE(upload(1));
    EXPECT_EQ(received, 1);
    EXPECT_EQ(manager->cacheForTest().value("CustomFields").toMap(), values);
    // The accepted body, device_id included, becomes the Client part of the cache; the values from
    // the reply are kept apart under CustomFields.
    EXPECT_EQ(manager->cacheForTest().value("Client").toMap(),
              map({{"department", QStringLiteral("lab")}, {"device_id", kDevice}}));
    EXPECT_EQ(InventoryManager::readCustomFieldsDefinition(definitionsFile()), std::optional(definitions));
    for (const QString &file : {definitionsFile(), valuesFile()}) {
        struct stat info = {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
        // The mask drops the file type bits from st_mode. What remains has to be reading and
        // writing for the owner and nothing for others.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << qPrintable(file);
    }
    EXPECT_FALSE(vttest::readFile(valuesFile()).contains("lab")); // stored encrypted

    // A reply without "definitions" keeps the stored ones.
    manager->mergeScannerData(PlatformClient(map({{"building", QStringLiteral("B")}})));
    ASSERT_TRUE(upload(2));
    EXPECT_EQ(received, 2);
    EXPECT_EQ(InventoryManager::readCustomFieldsDefinition(definitionsFile()), std::optional(definitions));

    // The next start reads the cache back; the definitions feed the scanner.
    readDefinitionsFromFile = true;
    // Copied before the manager is replaced, for comparison with what the new one reads from the
    // file.
    const QVariantMap cache = manager->cacheForTest();
    manager = makeManager();
    EXPECT_EQ(manager->cacheForTest(), cache);
    const std::vector<CustomFieldPtr> fields = manager->customFieldCmdLineScanner()->definitions();
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields.front()->fieldName(), QStringLiteral("cf1"));
}

TEST_F(InventoryUploadTest, CustomFieldValuesFollowTheDefinitionsOfAReply)
{
    using Standin = vttest::InventoryServiceStandin;
    const vttest::PathsOverride paths(
        {dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("vtcld.log"))});
    const FixedFolder::Override fixed(dir.filePath(QStringLiteral("fixed")));
    VT::setScriptLogFolderOverride(dir.filePath(QStringLiteral("logs")));
    // Sets the folder back on leaving the test, also when a fatal check ends it early; the
    // override is global and would otherwise reach later tests.
    const auto restoreLogs = qScopeGuard([] { VT::setScriptLogFolderOverride(QString()); });
    {
        // The inner block matters: QSettings writes its changes out when it is destroyed, so the
        // file is complete before the manager below reads it.
        QSettings custom(dir.filePath(QStringLiteral("custom.ini")), QSettings::IniFormat);
        custom.setValue(QStringLiteral("asset_tag"), QStringLiteral("A-7"));
        custom.setValue(QStringLiteral("rack"), QStringLiteral("top"));
        custom.setValue(QStringLiteral("building"), QStringLiteral("B2"));
    }
    // Builds one definition as the service would send it. A script is added just for script
    // fields; the others have no metadata key at all.
    const auto field = [](const char *name, const char *type, int provider, const char *script = nullptr) {
        QVariantMap definition = map({{"field_name", QString::fromLatin1(name)},
                                      {"display_name", QString::fromLatin1(name)},
                                      {"data_type", QString::fromLatin1(type)},
                                      {"provider", provider}});
        if (script)
            definition.insert(QStringLiteral("metadata"), map({{"macos", map({{"source", QString::fromLatin1(script)},
                                                                              {"extension", QStringLiteral("sh")},
                                                                              {"must_exit_zero", true},
                                                                              {"replace_line_feed", true}})}}));
        return QVariant(definition);
    };
    // Stored provider codes: 2 command line, 1 script. The float field is one
    // the client cannot hold; it is left out and the others still count.
    const QVariantList definitions = {field("asset_tag", "string", 2), field("rack", "int", 2),
                                      field("weight", "float", 2), field("shell", "string", 1, "#!/bin/sh\necho sh\n"),
                                      field("fails", "int", 1, "#!/bin/sh\necho 1; exit 4\n")};
    // The definitions come with the first answer alone. The second one merely accepts the upload
    // that carries the resulting values.
    standin.scriptUploads(kDevice, {Standin::answer(200, map({{"definitions", definitions}})), Standin::answer(200)});
    // Set before the manager is made again, since the choice between file and link is fixed at
    // that point.
    readDefinitionsFromFile = true;
    manager = makeManager();
    vttest::LogCapture log;

    // The content does not matter; some data is needed to cause the first upload, whose reply
    // brings the definitions.
    manager->mergeScannerData(PlatformClient(map({{"ram_size", 8}})));
    manager->sendDataToInventory(false);
    // The reply's definitions start both scanners; their records go out next.
    ASSERT_TRUE(standin.waitForUploads(kDevice, 2, 30000)) << qPrintable(log.text());
    EXPECT_FALSE(vttest::readFile(definitionsFile()).contains("asset_tag")); // stored encrypted
    QVariantMap body = standin.uploadBodies(kDevice).at(1);
    // Taking the custom fields out leaves the ordinary fields in body, which are checked
    // separately at the end.
    QVariantMap values = body.take(QStringLiteral("CustomFields")).toMap();
    for (auto it = values.begin(); it != values.end(); ++it) {
        QVariantMap record = it->toMap();
        // The time differs from run to run, so it is checked to be a valid ISO date and removed,
        // and the rest can be compared exactly. A missing time fails here, as an empty text is no
        // valid date.
        EXPECT_TRUE(QDateTime::fromString(record.take(QStringLiteral("updateTime")).toString(), Qt::ISODate).isValid());
        *it = record;
    }
    // rack is declared as a number but its text is top, so it has no value and status 2. The
    // script fails did print 1, but it ended with 4 while zero was required, so it has status 1
    // and no value key. The value of shell is without the line feed that echo adds. weight does
    // not appear at all.
    const QVariantMap expected = map({
        {"asset_tag", map({{"exitCode", QVariant()}, {"value", QStringLiteral("A-7")}, {"status", 0}})},
        {"rack", map({{"exitCode", QVariant()}, {"value", QVariant()}, {"status", 2}})},
        {"shell", map({{"exitCode", 0}, {"value", QStringLiteral("sh")}, {"status", 0}})},
        {"fails", map({{"exitCode", 4}, {"status", 1}})},
    });
    EXPECT_TRUE(VT::variantsEqual(values, expected)) << VT::variantToJsonBytes(values).constData();
    // building is in custom.ini but is no defined custom field; it goes out as an ordinary field
    // at the top level of the body.
    EXPECT_EQ(body.value(QStringLiteral("building")), QVariant(QStringLiteral("B2")));
    EXPECT_TRUE(body.contains(QStringLiteral("department")));
    EXPECT_TRUE(log.contains(QStringLiteral("The custom field weight has the data type 'float'")));
}

TEST_F(InventoryUploadTest, CacheFoldsOtherFieldsIntoClientAndRefusesNonMaps)
{
    vttest::LogCapture log;
    // device_id and department stand beside CustomFields and not under Client, yet they are filed
    // under Client.
    manager->storeInventoryCache(
        map({{"CustomFields", map({{"cf1", 1}})}, {"device_id", kDevice}, {"department", QStringLiteral("lab")}}),
        false, false);
    manager->storeInventoryCache(map({{"CustomFields", map({{"cf2", 2}})}}), false, false);
    // The second call added cf2 and kept cf1, and it left the Client part alone although it did
    // not mention it. Storing merges into the cache and does not replace it.
    EXPECT_EQ(manager->cacheForTest().value("CustomFields").toMap(), map({{"cf1", 1}, {"cf2", 2}}));
    EXPECT_EQ(manager->cacheForTest().value("Client").toMap(),
              map({{"device_id", kDevice}, {"department", QStringLiteral("lab")}}));

    manager = makeManager();
    manager->storeInventoryCache(map({{"Client", QStringLiteral("text")}}), false, false);
    EXPECT_TRUE(log.contains(QStringLiteral("Trying to insert not a dictionary in the Inventory Cache under the key "
                                            "Client.")));
    // The refused text leaves an empty map under the key, so code that reads Client as a map still
    // gets one.
    EXPECT_EQ(manager->cacheForTest().value("Client"), QVariant(QVariantMap()));
}

} // namespace
