/*
 * Runs PrefManager::activateSuperprefs against property lists written to a temporary directory and
 * checks what it takes over, saves and announces. The fixture points each store of the manager
 * into that directory and counts preferencesChanged signals in changes. Tests write a payload,
 * activate it, then compare the manager's members with what saved() reads back from the
 * preferences file. A missing payload leaves everything alone, while an unreadable one still leads
 * to a save and a signal.
 */
#include "core/PrefManager.h"
#include "core/PropertyList.h"
#include "core/tests/CodecTestSupport.h"
#include "testing/LogCapture.h"
#include "security/PreferenceValueCodec.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class SuperprefsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Sends system-scope lookups into the temporary directory, so settings of the host machine
        // cannot influence the results.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, path("system"));
        prefs = VT::PrefManager::createForTest();
        prefs->setStoreLocationsForTest(path("vtcld.conf"), path("app\\vtMain.ini"));
        prefs->preferencesPath = path("vtcld.plist");
        QFile file(prefs->preferencesPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // These 10 bytes (nine for the header, one for the newline) are the size
        // MissingFileChangesNothing expects to find unchanged.
        file.write("[General]\n");
        prefs->syncComputerName = 0;
        prefs->clientName = QStringLiteral("client-a");
        // The direct connection counts a signal while activateSuperprefs is still running, so
        // tests can read changes straight afterwards without an event loop.
        QObject::connect(
            prefs.get(), &VT::PrefManager::preferencesChanged, prefs.get(), [this](VT::PrefManager *) { ++changes; },
            Qt::DirectConnection);
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    QString writeSuperprefs(const QVariantMap &values)
    {
        VT::PlistDocument document;
        document.values = values;
        const QString file = path("payload.vtcld.newprefs.plist");
        EXPECT_TRUE(VT::writePropertyListFile(document, file, true));
        return file;
    }

    // Reads through a separate QSettings object on the file, so a value held only in the manager's
    // members would not be found.
    QVariant saved(const QString &key) const
    {
        QSettings store(path("vtcld.plist"), QSettings::NativeFormat);
        return store.value(key);
    }

    QTemporaryDir dir;
    // Declared after dir and therefore destroyed before it, so the directory still exists while
    // the manager shuts down.
    std::unique_ptr<VT::PrefManager> prefs;
    int changes = 0;
};

TEST_F(SuperprefsTest, PresentKeysAreTakenValidatedSavedAndAnnounced)
{
    // The payload mixes plain values with special cases: server has spaces to trim, tickleInterval
    // 0 must give way to the default, vtPasswordData competes with vtPassword, and vtUser must not
    // replace the client name. The tornel keys count from 1 and the array from 0, so tornel2 lands
    // in tornels[1] and tornel3IP in tornels[2].
    const QString file = writeSuperprefs({
        {"server", QStringLiteral(" mgmt.example.org ")},
        {"primaryPort", 20115},
        {"kioskPort", 20120},
        {"vncManaged", false},
        {"freeSpaceMargin", qlonglong(123456789012LL)},
        {"debugLevel", 99},
        {"tickleInterval", 0},
        {"deviceState", 1},
        {"denyPersonalDataCollection", 0},
        {"softwareUpdateAttempts", 6},
        {"vtPasswordData", VT::encodePreferenceValue(QStringLiteral("fromdata")).toUtf8()},
        {"vtPassword", QStringLiteral("fromtext")},
        {"vtUser", QStringLiteral("someone-else")},
        {"tornelRouting", true},
        {"tornel2", QStringLiteral("cache.example.org")},
        {"tornel2Port", 20013},
        {"tornel3IP", QStringLiteral("10.0.0.3")},
    });
    // The payload has no tornel4 key, so this host must survive the activation.
    prefs->tornels[3].setHost(QStringLiteral("kept.example.org"));
    vttest::LogCapture log;
    prefs->activateSuperprefs(file);

    EXPECT_EQ(prefs->server.host, QStringLiteral("mgmt.example.org"));
    EXPECT_EQ(prefs->server.port, 20115);
    EXPECT_EQ(prefs->kioskPort, 20120);
    EXPECT_FALSE(prefs->vncManaged);
    // 123456789012 does not fit in 32 bits, so a narrowing conversion on the way would show up
    // here.
    EXPECT_EQ(prefs->freeSpaceMargin, 123456789012LL);
    EXPECT_EQ(prefs->debugLevel, 99);
    EXPECT_EQ(prefs->tickleInterval, VT::PrefManager::kDefaultTickleIntervalSec);
    EXPECT_EQ(prefs->deviceState, VT::ClientState::Archived);
    EXPECT_FALSE(prefs->denyPersonalDataCollection);
    EXPECT_EQ(prefs->softwareUpdateAttempts, 6u);
    // The encoded data form wins over the plain vtPassword when both are present.
    EXPECT_EQ(prefs->password, QStringLiteral("fromdata"));
    EXPECT_EQ(prefs->clientName, QStringLiteral("client-a"));
    EXPECT_TRUE(prefs->tornelRouting);
    EXPECT_EQ(prefs->tornels[1].host, QStringLiteral("cache.example.org"));
    EXPECT_EQ(prefs->tornels[1].port, 20013);
    EXPECT_EQ(prefs->tornels[2].host, QStringLiteral("10.0.0.3"));
    EXPECT_EQ(prefs->tornels[3].host, QStringLiteral("kept.example.org"));
    // One signal covers the whole payload, however many keys it changes.
    EXPECT_EQ(changes, 1);

    EXPECT_EQ(saved("debugLevel").toInt(), 99);
    EXPECT_EQ(saved("tickleInterval").toInt(), VT::PrefManager::kDefaultTickleIntervalSec);
    // A host that arrived as tornel3IP is saved under tornel3, and the IP spelling is not carried
    // into the store.
    EXPECT_EQ(saved("tornel3").toString(), QStringLiteral("10.0.0.3"));
    EXPECT_FALSE(saved("tornel3IP").isValid());
    EXPECT_EQ(VT::decodePreferenceValue(saved("vtPassword").toString()), QStringLiteral("fromdata"));
    EXPECT_EQ(saved("vtUser").toString(), QStringLiteral("client-a"));
    EXPECT_TRUE(log.messages("INFO").contains("Activating superprefs file from " + file));
    // Neither form of the password may reach the log, whichever one was used.
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains("fromdata") || line.contains("fromtext")) << line.toStdString();
}

TEST_F(SuperprefsTest, TextPasswordCountsWithoutTheDataForm)
{
    // A plain value is accepted as it is.
    prefs->activateSuperprefs(writeSuperprefs({{"vtPassword", QStringLiteral("secret")}}));
    EXPECT_EQ(prefs->password, QStringLiteral("secret"));
}

TEST_F(SuperprefsTest, MissingFileChangesNothing)
{
    vttest::LogCapture log;
    prefs->debugLevel = 42;
    prefs->activateSuperprefs(path("none.vtcld.newprefs.plist"));
    EXPECT_EQ(changes, 0);
    // The file still has the size SetUp gave it, so no save took place.
    EXPECT_EQ(QFile(path("vtcld.plist")).size(), 10);
    EXPECT_EQ(log.lines().size(), 1);
    EXPECT_EQ(log.messages("INFO"),
              QStringList{"Activating superprefs file from " + path("none.vtcld.newprefs.plist")});
}

TEST_F(SuperprefsTest, UnreadableListStillSavesAndAnnounces)
{
    const QString file = path("broken.vtcld.newprefs.plist");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The list breaks off inside the integer, so 99 must not be taken; debugLevel stays at its
    // default, and that default is what gets saved.
    out.write("<plist><dict><key>debugLevel</key><integer>99");
    out.close();
    prefs->activateSuperprefs(file);
    EXPECT_EQ(prefs->debugLevel, VT::PrefManager::kDefaultDebugLevel);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(saved("debugLevel").toInt(), VT::PrefManager::kDefaultDebugLevel);
}

TEST_F(SuperprefsTest, BinaryListAndControlCharacters)
{
    const QString binary = path("bin.vtcld.newprefs.plist");
    // Python's plistlib produces the binary format, which gives the reader input from an
    // independent writer.
    codectest::runPython(
        "import plistlib, sys\n"
        "open(sys.argv[1], 'wb').write(plistlib.dumps({'kioskPort': 20200, 'tornel1': 't1.example.org',"
        " 'tornel1Port': 20013}, fmt=plistlib.FMT_BINARY))\n",
        {binary});
    prefs->activateSuperprefs(binary);
    EXPECT_EQ(prefs->kioskPort, 20200);
    EXPECT_EQ(prefs->tornels[0].host, QStringLiteral("t1.example.org"));

    // An old writer's raw control character does not make the list unreadable.
    const QString raw = path("raw.vtcld.newprefs.plist");
    QFile out(raw);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and the b of the host name is one.
    out.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>server</key><string>a\x01"
              "b.example.org"
              "</string><key>debugLevel</key><integer>99</integer></dict></plist>");
    // Closing flushes the buffered bytes before activateSuperprefs opens the same file.
    out.close();
    prefs->activateSuperprefs(raw);
    // The control character becomes a question mark, and the debugLevel key after it is still
    // read.
    EXPECT_EQ(prefs->server.host, QStringLiteral("a?b.example.org"));
    EXPECT_EQ(prefs->debugLevel, 99);
}

} // namespace
