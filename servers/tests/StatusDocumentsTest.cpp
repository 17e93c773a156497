// The status and preference documents: every key with its type, and the
// values whose source is fixed on a Linux client.
#include "servers/StatusDocuments.h"

#include "core/MiniXML.h"
#include "core/PlatformInfo.h"
#include "core/PrefManager.h"
#include "servers/StatusServer.h"

#include <QMetaType>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// One expected entry: a key and the QMetaType id that its value must have. The key is a bare
// pointer, so the text it points to must outlive the row.
struct KeyType
{
    const char *key;
    int type;
};

// Compares a document with its table in both directions. The loop finds keys that are missing or
// have another type, and the set comparison at the end finds keys that the table does not list. An
// ASSERT here returns from this helper alone, so the calling test carries on with its own checks.
void expectKeysAndTypes(const QVariantMap &map, const std::vector<KeyType> &table)
{
    QSet<QString> expected;
    for (const KeyType &row : table) {
        expected.insert(QLatin1String(row.key));
        // Presence is asserted before the type, because value() for a missing key yields an
        // invalid QVariant and the failure would then read like a wrong type.
        ASSERT_TRUE(map.contains(QLatin1String(row.key))) << row.key;
        EXPECT_EQ(map.value(QLatin1String(row.key)).metaType().id(), row.type) << row.key;
    }
    // The list needs a name because begin() and end() must belong to the same container; two calls
    // to map.keys() would give iterators into two different temporaries.
    const QStringList keys = map.keys();
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()), expected);
}

// Types are compared by exact id, so a value stored as UInt fails against kInt even though toInt()
// would convert it without complaint.
constexpr int kInt = QMetaType::Int;
constexpr int kUInt = QMetaType::UInt;
constexpr int kLong = QMetaType::LongLong;
constexpr int kBool = QMetaType::Bool;
constexpr int kText = QMetaType::QString;

TEST(StatusDocuments, StatusDocumentKeysTypesAndLinuxValues)
{
    // The status server is one shared instance, so a model number set here outlives the test. The
    // preferences are an object of the test's own and need no such care.
    VT::StatusServer *status = VT::StatusServer::instance();
    std::unique_ptr<VT::PrefManager> prefs = VT::PrefManager::createForTest();
    prefs->clientName = QStringLiteral("client-a");
    prefs->server.setHost(QStringLiteral("mgmt.example"));
    status->setModelNumber(17);
    const QVariantMap map = VT::buildStatusDocument(*status, *prefs, QStringLiteral("f00d"));

    // These 23 rows are the whole document, and the listener test counts the same 23 keys. A new
    // key needs a row here and a new count there.
    expectKeysAndTypes(map, {{"modelNumber", kInt},
                             {"revision", kText},
                             {"versionNumber", kUInt},
                             {"progressMax", kInt},
                             {"progressCurrent", kInt},
                             {"macVersionNumber", kUInt},
                             {"clientLock", kBool},
                             {"currentTornel", kInt},
                             {"queueTotal", kInt},
                             {"queueCurrent", kInt},
                             {"clientName", kText},
                             {"serverName", kText},
                             {"currentStatus", kText},
                             {"fileName", kText},
                             {"isArchived", kBool},
                             {"connectedToServer", kBool},
                             {"updatesFound", kBool},
                             {"lastSuccessfulConnection", kInt},
                             {"lastConnectionAttempt", kInt},
                             {"machineFingerprint", kText},
                             {"platform", kText},
                             {"osType", kText},
                             {"clientVersion", kText}});

    // The version is read from the machine that runs the test, so the expected values below are
    // computed from it and not written as constants.
    const VT::PlatformInfo &os = VT::platformInfo();
    // Major goes in the top byte, minor in the next one and patch in the low 16 bits. Version
    // 6.1.20 gives 100663296 + 65536 + 20 = 100728852.
    EXPECT_EQ(map.value("macVersionNumber").toUInt(),
              quint32(os.majorVersion) * 16777216u + quint32(os.minorVersion) * 65536u + os.patchVersion);
    EXPECT_EQ(map.value("platform").toString(),
              QStringLiteral("Linux (%1.%2.%3)").arg(os.majorVersion).arg(os.minorVersion).arg(os.patchVersion));
    // A missing key would also read as an empty string here, and as 0 in the loop below. The key
    // table above is what proves that these entries exist.
    EXPECT_EQ(map.value("osType").toString(), QString());
    for (const char *zero : {"currentTornel", "queueTotal", "queueCurrent"})
        EXPECT_EQ(map.value(zero).toInt(), 0) << zero;
    EXPECT_EQ(map.value("modelNumber").toInt(), 17);
    EXPECT_EQ(map.value("clientName").toString(), QStringLiteral("client-a"));
    EXPECT_EQ(map.value("serverName").toString(), QStringLiteral("mgmt.example"));
    EXPECT_EQ(map.value("machineFingerprint").toString(), QStringLiteral("f00d"));
    // Puts the shared instance back to 0 for whichever test runs next in the process.
    status->setModelNumber(0);
}

TEST(StatusDocuments, PreferenceDocumentKeysTypesAndPassword)
{
    std::unique_ptr<VT::PrefManager> prefs = VT::PrefManager::createForTest();
    // The password must not be empty, or the shown and the hidden document could not be told
    // apart.
    prefs->password = QStringLiteral("pw");
    // A vector, because the loop below appends to it: 17 rows here and 5 times 2 more make the 27
    // keys that the listener test counts.
    std::vector<KeyType> table = {{"clientName", kText},
                                  {"password", kText},
                                  {"serverName", kText},
                                  {"serverPort", kInt},
                                  {"clientPort", kInt},
                                  {"kioskPort", kInt},
                                  {"vncManaged", kBool},
                                  {"vncPromptClient", kBool},
                                  {"debugLevel", kInt},
                                  {"fsInterval", kInt},
                                  {"tickleTime", kInt},
                                  {"setFilesOwner", kInt},
                                  {"syncComputerName", kInt},
                                  {"denyPersonalDataCollection", kBool},
                                  {"locationRefreshInterval", kInt},
                                  {"tornelRouting", kBool},
                                  {"freeSpace", kLong}};
    // The names are spelled out as literals because the rows keep plain pointers; names put
    // together in temporary strings inside the loop would be gone before the table is used.
    static const char *const kTornelKeys[] = {"tornel1", "tornel2", "tornel3", "tornel4", "tornel5"};
    static const char *const kTornelPortKeys[] = {"tornel1Port", "tornel2Port", "tornel3Port", "tornel4Port",
                                                  "tornel5Port"};
    for (int n = 0; n < 5; ++n) {
        table.push_back({kTornelKeys[n], kText});
        table.push_back({kTornelPortKeys[n], kInt});
    }
    const QVariantMap shown = VT::statusPreferenceDocument(*prefs, true);
    expectKeysAndTypes(shown, table);
    EXPECT_EQ(shown.value("password").toString(), QStringLiteral("pw"));
    EXPECT_EQ(shown.value("clientPort").toInt(), VT::PrefManager::kDefaultMonitorPort);
    // The flag empties the password but keeps its key, so both kinds of reader get a document of
    // the same shape.
    EXPECT_EQ(VT::statusPreferenceDocument(*prefs, false).value("password").toString(), QString());

    // miniXML: numbers and flags as UINT32, the margin as UINT64.
    const QByteArray xml = MiniXML::serialize(shown);
    quint64 margin = 0;
    EXPECT_EQ(MiniXML::readUInt64(xml, "freeSpace", margin), 0);
    EXPECT_EQ(qint64(margin), VT::PrefManager::kDefaultFreeSpaceMarginBytes);
    // Starts at 7, which is neither flag value, so a reader that returned 0 without storing
    // anything would still fail the check for 1.
    quint32 flag = 7;
    EXPECT_EQ(MiniXML::readUInt32(xml, "vncManaged", flag), 0);
    EXPECT_EQ(flag, 1u);
}

} // namespace
