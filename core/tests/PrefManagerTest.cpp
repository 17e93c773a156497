/*
 * Runs PrefManager against files in a temporary folder and checks which store it picks, how it
 * validates, migrates and saves values, and when it signals a change. The fixture redirects the
 * legacy, INI, preferences and system stores before the first read, so that no test starts from
 * the machine's own settings. A typical test writes a file, calls load() or readSettings(), and
 * compares the manager's public fields, the file's text or the captured log. Passing true as the
 * second argument of load() or the first of readSettings() skips the save; the second argument of
 * readSettings() turns change detection on.
 */
#include "core/Log.h"
#include "core/PrefManager.h"
#include "core/VtSettings.h"
#include "security/PreferenceValueCodec.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>

namespace {

// The value an absent vtPassword reads as. One test expects it in the field after loading an empty
// file, another checks that it stays out of the log.
const QString kPassword = QStringLiteral(VTCLD_DEFAULT_CLIENT_PASSWORD);

// Counts preferencesChanged and remembers the last owner it carried.
struct ChangeSpy
{
    // The connection keeps a pointer to this object and is not undone when the spy goes away. The
    // manager must not signal after that, and a copy of the spy would not count.
    explicit ChangeSpy(VT::PrefManager *m)
    {
        // Direct delivery updates the count before the emitting call returns, so a test can check
        // it on the next line without running an event loop.
        QObject::connect(
            m, &VT::PrefManager::preferencesChanged, m,
            [this](VT::PrefManager *owner) {
                ++n;
                last = owner;
            },
            Qt::DirectConnection);
    }
    int count() const { return n; }
    int n = 0;
    VT::PrefManager *last = nullptr;
};

// Sets a file's modification time to a second and nanosecond of its own,
// as an edit at that moment would: the tests do not depend on how coarse
// the file system's clock is.
void setModified(const QString &path, time_t sec, long nsec)
{
    // The first entry is the access time, the second the modification time. Both get the same
    // moment.
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    // A failed ASSERT leaves this helper but not the test that called it, so the test goes on with
    // the old time stamp. The same holds for writePrefsAt() below.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Returns the permission bits, or -1 if the file cannot be examined, which no comparison with a
// real mode such as 0600 can match.
int fileMode(const QString &path)
{
    // The word struct is required here, because the function stat() hides the type of the same
    // name.
    struct stat st
    { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

class PrefManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // This path is a setting of the whole process and applies to QSettings objects created
        // later. It is set again for each test, since each has a folder of its own and one test
        // points it at an unusable place.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, path(QStringLiteral("system")));
        prefs = VT::PrefManager::createForTest();
        prefs->setStoreLocationsForTest(legacyPath(), iniPath());
        // Set directly so that tests which call save() or readSettings() without load() also stay
        // inside the temporary folder.
        prefs->preferencesPath = prefsPath();
        prefs->setFingerprintClearer([this] { ++fingerprintClears; });
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    QString prefsPath() const { return path(QStringLiteral("vtcld.plist")); }
    QString legacyPath() const { return path(QStringLiteral("vtcld.conf")); }
    // On Linux the backslash is an ordinary character, so this names one file in the temporary
    // folder and needs no subfolder "app".
    QString iniPath() const { return path(QStringLiteral("app\\vtMain.ini")); }
    // QSettings forms this name from the organisation and the application below the system path
    // chosen in SetUp().
    QString systemStorePath() const { return path(QStringLiteral("system/Vantrell/DozAraduv.conf")); }

    // A preferences file of the given lines in its General section.
    void writePrefs(const QByteArray &lines) { writePrefsAt(prefsPath(), lines); }
    // The General section is where an INI file keeps keys without a group, so these lines are
    // found under their bare names.
    void writePrefsAt(const QString &file, const QByteArray &lines)
    {
        ASSERT_TRUE(vttest::writeFile(file, "[General]\n" + lines));
    }
    // Table cases each take a file of their own: Qt notices a rewritten file
    // by its size and time stamp, which a quick rewrite of the same length
    // may not change.
    QString caseFile(int i) const { return path(QStringLiteral("case%1.plist").arg(i)); }

    // A further manager with the same store locations and the same counter of fingerprint clears.
    // Its preferencesPath is not set here, so the caller has to pass a path to load().
    std::unique_ptr<VT::PrefManager> freshManager()
    {
        auto m = VT::PrefManager::createForTest();
        m->setStoreLocationsForTest(legacyPath(), iniPath());
        m->setFingerprintClearer([this] { ++fingerprintClears; });
        return m;
    }

    // Declared before the manager, so it is destroyed after it: the folder still exists while the
    // manager is being torn down.
    QTemporaryDir dir;
    std::unique_ptr<VT::PrefManager> prefs;
    int fingerprintClears = 0;
};

// The values of a new object are not the ones that absent keys read as. syncComputerName starts at
// 1 but reads as 0, locationRefreshInterval at -1 but reads as 900, and deviceState at Untracked
// but reads as Disabled. The next test covers the second set.
TEST_F(PrefManagerTest, InitialValuesBeforeTheFirstRead)
{
    EXPECT_EQ(prefs->pidFilePath, QStringLiteral("/var/run/vtcld.pid"));
    EXPECT_EQ(prefs->logFilePath, QStringLiteral("/var/log/vtcld.log"));
    EXPECT_EQ(prefs->dataRoot, QStringLiteral("/var/Vantrell"));
    EXPECT_FALSE(prefs->verifyRequested);
    EXPECT_FALSE(prefs->verifyOnlyRun);
    EXPECT_EQ(prefs->managementMode, VT::ManagementMode::Managed);
    EXPECT_FALSE(prefs->isInventoryOnly());
    EXPECT_EQ(prefs->server.kind, VT::UpstreamHost::kServer);
    EXPECT_EQ(prefs->server.host, QStringLiteral("no.server.set"));
    EXPECT_EQ(prefs->server.port, 20015);
    EXPECT_EQ(prefs->server.secondPort, 20010);
    EXPECT_EQ(prefs->kioskPort, 20020);
    EXPECT_TRUE(prefs->vncManaged);
    EXPECT_TRUE(prefs->vncPromptClient);
    EXPECT_EQ(prefs->freeSpaceMargin, 5368709120LL);
    EXPECT_EQ(prefs->debugLevel, 10);
    EXPECT_EQ(prefs->fileCheckInterval, 86400);
    EXPECT_EQ(prefs->tickleInterval, 120);
    EXPECT_EQ(prefs->setUsersFilesOwner, 1);
    EXPECT_TRUE(prefs->clientName.isEmpty());
    EXPECT_EQ(prefs->syncComputerName, 1);
    EXPECT_EQ(prefs->connectorProbeAttempts, 3u);
    EXPECT_EQ(prefs->connectorProbeAttemptDelay, 5000);
    EXPECT_EQ(prefs->softwareUpdateAttempts, 4u);
    EXPECT_EQ(prefs->softwareUpdateAttemptDelay, 1200);
    EXPECT_TRUE(prefs->denyPersonalDataCollection);
    EXPECT_EQ(prefs->locationRefreshInterval, -1);
    EXPECT_EQ(prefs->deviceState, VT::ClientState::Untracked);
    EXPECT_TRUE(prefs->password.isEmpty());
    EXPECT_FALSE(prefs->tornelRouting);
    for (const auto &t : prefs->tornels) {
        EXPECT_EQ(t.kind, VT::UpstreamHost::kTornel);
        EXPECT_EQ(t.host, QStringLiteral("no.tornel.set"));
        EXPECT_EQ(t.port, 0);
    }
}

TEST_F(PrefManagerTest, AbsentKeysReadAsTheirReadingDefaults)
{
    writePrefs("");
    // 9 differs from the initial 3, so finding 9 after the load shows that an absent key leaves
    // the field alone instead of resetting it.
    prefs->connectorProbeAttempts = 9; // kept when absent
    ASSERT_TRUE(prefs->load(prefsPath(), true));
    EXPECT_EQ(prefs->syncComputerName, 0);
    EXPECT_FALSE(prefs->denyPersonalDataCollection);
    EXPECT_EQ(prefs->locationRefreshInterval, 900);
    EXPECT_EQ(prefs->deviceState, VT::ClientState::Disabled);
    EXPECT_EQ(prefs->password, kPassword);
    EXPECT_EQ(prefs->connectorProbeAttempts, 9u);
    EXPECT_EQ(prefs->server.host, QStringLiteral("no.server.set"));
    EXPECT_EQ(prefs->server.port, 20015);
    // The empty client name is filled from the host name even though the
    // name does not follow the host name (syncComputerName 0).
    EXPECT_EQ(prefs->clientName, QHostInfo::localHostName());
    // Filling the empty name is a change of name and clears the fingerprint once. On a machine
    // without a host name the client name stays empty and nothing is cleared.
    EXPECT_EQ(fingerprintClears, QHostInfo::localHostName().isEmpty() ? 0 : 1);
}

TEST_F(PrefManagerTest, LoadWithEmptyPathTakesTheDefaultFile)
{
    // Neither of these files exists, so no move and no INI file comes into play. The result of
    // load() is left open because the default file belongs to the machine; passing true keeps the
    // pass from saving.
    prefs->setStoreLocationsForTest(path(QStringLiteral("none.conf")), path(QStringLiteral("none.ini")));
    prefs->load(QString(), true);
    EXPECT_EQ(prefs->preferencesPath, QStringLiteral("/usr/local/etc/vtcld.plist"));
}

// --- choice of the store ---------------------------------------------------

TEST_F(PrefManagerTest, NoFileOpensTheSystemStoreAndTheFirstSaveCreatesItPrivately)
{
    // The save at the end of this pass goes to the system store. It must not create the
    // preferences file, as that file would then be the one chosen next time.
    ASSERT_TRUE(prefs->load(prefsPath(), false));
    EXPECT_FALSE(QFileInfo::exists(prefsPath()));
    ASSERT_TRUE(QFileInfo::exists(systemStorePath()));
    EXPECT_EQ(fileMode(systemStorePath()), 0600);
    EXPECT_TRUE(vttest::readFile(systemStorePath()).contains("tickleInterval=120"));
    {
        // The mutex is held for as long as the store is open. The store is destroyed first, then
        // the lock, and both are gone before the next pass opens the settings again.
        QMutexLocker lock(&VT::PrefManager::settingsMutex());
        auto store = prefs->openSettings();
        ASSERT_TRUE(store);
        EXPECT_EQ(store->fileName(), systemStorePath());
        // The system store keeps its keys without a group, unlike the INI file beside the
        // application.
        EXPECT_EQ(store->keyPrefix(QStringLiteral("debugLevel")), QString());
    }
    // Later passes keep using it for as long as no file exists.
    QSettings(systemStorePath(), QSettings::IniFormat).setValue(QStringLiteral("tickleInterval"), 77);
    ASSERT_TRUE(prefs->readSettings(true, true));
    EXPECT_EQ(prefs->tickleInterval, 77);
}

TEST_F(PrefManagerTest, OnlyTheLegacyFileIsMovedIntoPlace)
{
    ASSERT_TRUE(vttest::writeFile(legacyPath(), "[General]\ntickleInterval=300\n"));
    // The move is part of choosing the store, so it happens even on a pass that skips the save.
    ASSERT_TRUE(prefs->load(prefsPath(), true));
    EXPECT_FALSE(QFileInfo::exists(legacyPath()));
    EXPECT_TRUE(QFileInfo::exists(prefsPath()));
    EXPECT_EQ(prefs->tickleInterval, 300);
}

TEST_F(PrefManagerTest, LegacyFileBesideThePreferencesFileIsIgnored)
{
    ASSERT_TRUE(vttest::writeFile(legacyPath(), "[General]\ntickleInterval=300\n"));
    writePrefs("tickleInterval=400\n");
    ASSERT_TRUE(prefs->load(prefsPath(), true));
    // With both files present nothing is moved: the legacy file stays where it is, and 400 from
    // the preferences file wins over its 300.
    EXPECT_TRUE(QFileInfo::exists(legacyPath()));
    EXPECT_EQ(prefs->tickleInterval, 400);
}

TEST_F(PrefManagerTest, FailedMoveOfTheLegacyFileFailsThePass)
{
    const vttest::LogCapture log(VT::Log::Trace, "CLIENT");
    ASSERT_TRUE(vttest::writeFile(legacyPath(), "[General]\ntickleInterval=300\n"));
    // The target's folder does not exist, so the rename fails whatever rights the test runs with.
    const QString target = path(QStringLiteral("missing/folder/vtcld.plist"));
    EXPECT_FALSE(prefs->load(target, false));
    // Still the initial value: the 300 in the legacy file is not read from its old place when the
    // move fails.
    EXPECT_EQ(prefs->tickleInterval, 120);
    EXPECT_TRUE(QFileInfo::exists(legacyPath()));
    const QByteArray text = log.text().toUtf8();
    EXPECT_TRUE(text.contains(QStringLiteral("|FATAL|CLIENT|Unable to rename %1 to %2, so cannot start up")
                                  .arg(legacyPath(), target)
                                  .toUtf8()))
        << text.constData();
    EXPECT_FALSE(prefs->save());
    EXPECT_TRUE(log.contains("|FATAL|CLIENT|PrefManager: settings are not writable."));
}

TEST_F(PrefManagerTest, UnreadableStoreFailsThePassAndKeepsTheFields)
{
    // A folder where the preferences file should be, at start-up and on a
    // later pass, and as the INI file beside the application.
    const vttest::LogCapture log(VT::Log::Trace, "CLIENT");
    // A folder exists at the path but cannot be read as a file. Unlike removed permissions, this
    // also stops a process that runs as root.
    ASSERT_TRUE(QDir().mkpath(prefsPath()));
    // 33 is neither the initial value nor a reading default, so it shows that a failed pass left
    // the field untouched.
    prefs->tickleInterval = 33;
    ChangeSpy spy(prefs.get());
    EXPECT_FALSE(prefs->load(prefsPath(), false));
    EXPECT_FALSE(prefs->readSettings(true, true));
    EXPECT_EQ(prefs->tickleInterval, 33);
    EXPECT_TRUE(prefs->password.isEmpty());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(QFileInfo(prefsPath()).isDir());
    // A failed read must not fall through to the system store, which would replace the configured
    // settings with defaults.
    EXPECT_FALSE(QFileInfo::exists(systemStorePath()));
    EXPECT_TRUE(log.contains(
        QStringLiteral("|FATAL|CLIENT|PrefManager: settings could not be read from %1").arg(prefsPath()).toUtf8()));

    // The first obstacle is removed so that the folder at the INI path alone makes the next load
    // fail.
    ASSERT_TRUE(QDir().rmdir(prefsPath()));
    ASSERT_TRUE(QDir().mkpath(iniPath()));
    EXPECT_FALSE(prefs->load(prefsPath(), false));
    EXPECT_EQ(prefs->tickleInterval, 33);
}

TEST_F(PrefManagerTest, IniFileBesideTheApplicationWinsAndGroupsItsKeys)
{
    ASSERT_TRUE(vttest::writeFile(legacyPath(), "[General]\ntickleInterval=300\n"));
    writePrefs("tickleInterval=400\n");
    ASSERT_TRUE(vttest::writeFile(iniPath(), "[XClient]\ndebugLevel=99\ntickleInterval=500\n"
                                             "[XServer]\ntornel2=t2.example\ntornel2Port=3000\n"));
    // All three files exist, with 300, 400 and 500 as the interval. The INI file gives 500, and
    // although this pass saves, the other two files must keep their content.
    ASSERT_TRUE(prefs->load(prefsPath(), false));
    EXPECT_EQ(prefs->tickleInterval, 500);
    EXPECT_EQ(prefs->debugLevel, 99);
    EXPECT_EQ(prefs->tornels[1].host, QStringLiteral("t2.example"));
    EXPECT_EQ(prefs->tornels[1].port, 3000);
    EXPECT_TRUE(QFileInfo::exists(legacyPath()));
    EXPECT_EQ(vttest::readFile(prefsPath()), "[General]\ntickleInterval=400\n");

    QSettings ini(iniPath(), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("XClient/debugLevel")).toInt(), 99);
    EXPECT_EQ(ini.value(QStringLiteral("XServer/tornel2Port")).toInt(), 3000);
    // This key was not in the file: the save adds settings that were absent, and a boolean is
    // stored as the word false.
    EXPECT_EQ(ini.value(QStringLiteral("XServer/tornelRouting")).toString(), QStringLiteral("false"));
    EXPECT_EQ(ini.value(QStringLiteral("XClient/vtUser")).toString(), prefs->clientName);
    EXPECT_FALSE(ini.contains(QStringLiteral("debugLevel")));
    // Keys with "tornel" in their name belong to XServer, all others to XClient, and none may
    // stand outside these two groups. The rule holds for the key "server" too, which goes to
    // XClient.
    const QStringList keys = ini.allKeys();
    for (const QString &k : keys)
        EXPECT_TRUE(k.startsWith(QLatin1String(k.contains(QLatin1String("tornel")) ? "XServer/" : "XClient/")))
            << qPrintable(k);
}

TEST_F(PrefManagerTest, IniFileNameIsTheApplicationFolderFollowedByABackslashName)
{
    // On Linux the backslash is part of the file name: the file lies beside
    // the application folder.
    const QString real = QCoreApplication::applicationDirPath() + QStringLiteral("\\vtMain.ini");
    // Stops the test if such a file is already there, since the steps below would overwrite and
    // then delete it.
    ASSERT_FALSE(QFileInfo::exists(real));
    ASSERT_TRUE(vttest::writeFile(real, "[XClient]\ntickleInterval=444\n"));
    // Deletes the file when the test ends, also when a failed ASSERT returns early. Left behind,
    // it would take precedence for a manager that uses the real location.
    struct Remove
    {
        QString path;
        ~Remove() { QFile::remove(path); }
    } remove{real};
    EXPECT_EQ(QFileInfo(real).dir().absolutePath(),
              QFileInfo(QCoreApplication::applicationDirPath()).dir().absolutePath());
    // An empty INI path makes the manager work out its own location, which is the point of this
    // test.
    prefs->setStoreLocationsForTest(legacyPath(), QString());
    ASSERT_TRUE(prefs->load(prefsPath(), true));
    EXPECT_EQ(prefs->tickleInterval, 444);
}

TEST_F(PrefManagerTest, UnwritableStoreFailsTheSave)
{
    // No file exists, so the system store is used; it cannot be created
    // below a plain file, not even by root.
    ASSERT_TRUE(vttest::writeFile(path(QStringLiteral("plain")), "x"));
    // A folder cannot be made below a plain file, so neither the store nor its parent can be
    // created. SetUp() restores a usable path for the next test.
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, path(QStringLiteral("plain/system")));
    const vttest::LogCapture log(VT::Log::Trace, "CLIENT");
    prefs->tickleInterval = 33;
    EXPECT_FALSE(prefs->save());
    EXPECT_TRUE(log.contains("|FATAL|CLIENT|PrefManager: settings are not writable."));
    EXPECT_EQ(prefs->tickleInterval, 33);
}

TEST_F(PrefManagerTest, SaveReportsAWriteThatFails)
{
    // A file that may be opened for writing, in a folder where no file can
    // be created: the atomic rewrite fails, for root as well.
    prefs->preferencesPath = QStringLiteral("/proc/self/comm");
    // This file holds the name of the running process. It is read beforehand so that the check
    // below can tell that the failed save left it as it was.
    const QByteArray name = vttest::readFile(prefs->preferencesPath);
    const vttest::LogCapture log(VT::Log::Trace, "CLIENT");
    EXPECT_FALSE(prefs->save());
    // The text stops after the path because the reason that follows is not fixed by the test.
    const QString line = QStringLiteral("|FATAL|CLIENT|PrefManager: settings could not be written (/proc/self/comm: ");
    EXPECT_TRUE(log.contains(line)) << log.text().toStdString();
    EXPECT_TRUE(prefs->writeError().startsWith(QLatin1String("PrefManager: settings could not be written")));
    EXPECT_EQ(vttest::readFile(prefs->preferencesPath), name);

    // The store stays unwritable: later passes say nothing more, and a
    // reading pass (which meets the changes still waiting to be written) is
    // no read failure.
    EXPECT_FALSE(prefs->save());
    EXPECT_TRUE(prefs->readSettings(true, true));
    EXPECT_TRUE(prefs->readError().isEmpty());
    // Two failed saves and one reading pass leave a single line, so a store that stays unwritable
    // does not fill the log on each cycle.
    EXPECT_EQ(log.count(QStringLiteral("|FATAL|")), 1) << log.text().toStdString();
}

TEST_F(PrefManagerTest, RewrittenFileIsReadableByItsOwnerOnly)
{
    // As an installer may place it, readable by every local user; the rewrite
    // holds the encoded password.
    writePrefs("tickleInterval=300\n");
    ASSERT_TRUE(
        QFile::setPermissions(prefsPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    // The saving pass narrows the mode from 0644 to 0600.
    ASSERT_TRUE(prefs->load(prefsPath(), false));
    EXPECT_EQ(fileMode(prefsPath()), 0600);
    EXPECT_TRUE(vttest::readFile(prefsPath()).contains("vtPassword="));
    EXPECT_TRUE(prefs->writeError().isEmpty());
}

// --- validation --------------------------------------------------------------

TEST_F(PrefManagerTest, ValidationRangesAndFallbacks)
{
    struct Case
    {
        const char *key;
        const char *stored;
        int expected;
    };
    // The cases sit on both sides of each limit: ports from 1024 to 65530, debugLevel from 5 to
    // 101, fileCheckInterval from 900 to 2592000, tickleInterval from 1 to 28800. A value outside
    // goes back to the default, not to the nearest limit: primaryPort 65531 becomes 20015. The
    // default of a tornel port is 0.
    const Case cases[] = {
        {"primaryPort", "1023", 20015},
        {"primaryPort", "1024", 1024},
        {"primaryPort", "65530", 65530},
        {"primaryPort", "65531", 20015},
        {"primaryPort", "not a number", 20015},
        {"monitorPort", "1023", 20010},
        {"monitorPort", "65530", 65530},
        {"monitorPort", "65531", 20010},
        {"kioskPort", "0", 20020},
        {"kioskPort", "1024", 1024},
        {"kioskPort", "65531", 20020},
        {"debugLevel", "4", 10},
        {"debugLevel", "5", 5},
        {"debugLevel", "101", 101},
        {"debugLevel", "102", 10},
        {"debugLevel", "200", 10},
        {"fileCheckInterval", "899", 86400},
        {"fileCheckInterval", "900", 900},
        {"fileCheckInterval", "2592000", 2592000},
        {"fileCheckInterval", "2592001", 86400},
        {"tickleInterval", "0", 120},
        {"tickleInterval", "1", 1},
        {"tickleInterval", "28800", 28800},
        {"tickleInterval", "28801", 120},
        {"tickleInterval", "-5", 120},
        {"tornel4Port", "0", 0},
        {"tornel4Port", "1023", 0},
        {"tornel4Port", "1024", 1024},
        {"tornel4Port", "65530", 65530},
        {"tornel4Port", "65531", 0},
    };
    int i = 0;
    for (const Case &c : cases) {
        writePrefsAt(caseFile(++i), QByteArray(c.key) + "=" + c.stored + "\n");
        // A new manager for each case, so that a value from the case before cannot pass for the
        // result.
        auto m = freshManager();
        ASSERT_TRUE(m->load(caseFile(i), true)) << c.key;
        const QString key = QLatin1String(c.key);
        // Picks the field that belongs to the key. Whatever is not named here is taken as the port
        // of tornel4, so a new key in the table needs a branch of its own.
        const int actual = key == QLatin1String("primaryPort")         ? m->server.port
                           : key == QLatin1String("monitorPort")       ? m->server.secondPort
                           : key == QLatin1String("kioskPort")         ? m->kioskPort
                           : key == QLatin1String("debugLevel")        ? m->debugLevel
                           : key == QLatin1String("fileCheckInterval") ? m->fileCheckInterval
                           : key == QLatin1String("tickleInterval")    ? m->tickleInterval
                                                                       : m->tornels[3].port;
        EXPECT_EQ(actual, c.expected) << c.key << "=" << c.stored;
    }
}

TEST_F(PrefManagerTest, HostRules)
{
    struct Case
    {
        const char *stored;
        const char *expected;
        bool set;
    } const cases[] = {
        {"srv.example", "srv.example", true},
        {"\"  srv.example  \"", "srv.example", true},
        {"\"   \"", "no.server.set", false},
        {"0.0.0.0", "previous.example", true}, // refused: the previous host stays
    };
    int i = 0;
    for (const auto &c : cases) {
        writePrefsAt(caseFile(++i), QByteArray("server=") + c.stored + "\n");
        auto m = freshManager();
        m->server.host = QStringLiteral("previous.example");
        ASSERT_TRUE(m->load(caseFile(i), true));
        EXPECT_EQ(m->server.host, QLatin1String(c.expected)) << c.stored;
        EXPECT_EQ(m->server.isSet(), c.set) << c.stored;
    }

    // A host object made without a kind is a tornel, so a blank name gives the tornel placeholder.
    // isSet() asks for a host alone, while isUsable() also needs a port, as the steps below show.
    VT::UpstreamHost t;
    t.setHost(QStringLiteral("   "));
    EXPECT_EQ(t.host, QStringLiteral("no.tornel.set"));
    EXPECT_FALSE(t.isSet());
    t.setHost(QStringLiteral("t.example"));
    EXPECT_TRUE(t.isSet());
    EXPECT_FALSE(t.isUsable());
    t.port = 20013;
    EXPECT_TRUE(t.isUsable());
    // The longest name DNS carries is taken; a longer one is refused like
    // an invalid one.
    const QString longest = QString(249, QLatin1Char('a')) + QStringLiteral(".com");
    // 249 letters and ".com" make 253 characters, which is taken. With one more the name is
    // refused and the host of 253 stays.
    t.setHost(longest);
    EXPECT_EQ(t.host, longest);
    t.setHost(longest + QLatin1Char('m'));
    EXPECT_EQ(t.host, longest);
    EXPECT_EQ(VT::upstreamPlaceholderHost(VT::UpstreamHost::kServer), QStringLiteral("no.server.set"));
    EXPECT_EQ(VT::upstreamPlaceholderHost(VT::UpstreamHost::kTornel), QStringLiteral("no.tornel.set"));
}

TEST_F(PrefManagerTest, InvalidHostIsLoggedAtTrace)
{
    const vttest::LogCapture log(VT::Log::Trace, "CLIENT");
    writePrefs("server=0.0.0.0\n");
    ASSERT_TRUE(prefs->load(prefsPath(), true));
    EXPECT_TRUE(log.contains("|TRACE|CLIENT|Host setting invalid"));
}

TEST_F(PrefManagerTest, DebugLevelSetsTheLogThresholdBeforeValidation)
{
    writePrefs("debugLevel=200\n");
    // The capture starts at Info, so finding Trace after the load proves that the stored level set
    // it.
    const vttest::LogCapture log(VT::Log::Info, "CLIENT");
    ASSERT_TRUE(prefs->load(prefsPath(), false));
    // The threshold follows the raw 200, while the field is validated back to 10 and the file is
    // saved with 10. The two levels differ until a later pass reads the corrected file.
    EXPECT_EQ(VT::Log::level(), VT::Log::Trace);
    EXPECT_EQ(prefs->debugLevel, 10);
    EXPECT_TRUE(vttest::readFile(prefsPath()).contains("\ndebugLevel=10\n"));
}

TEST_F(PrefManagerTest, DeviceStateCodes)
{
    // Codes 0 to 4 have a state of their own and any other listed number gives NoState. 4294967296
    // is 2^32: cut to 32 bits it would be 0 and pass for Tracked.
    const struct
    {
        const char *stored;
        VT::ClientState state;
    } cases[] = {{"0", VT::ClientState::Tracked},  {"1", VT::ClientState::Archived},
                 {"2", VT::ClientState::Missing},  {"3", VT::ClientState::Untracked},
                 {"4", VT::ClientState::Disabled}, {"5", VT::ClientState::NoState},
                 {"-1", VT::ClientState::NoState}, {"4294967296", VT::ClientState::NoState}};
    int i = 0;
    for (const auto &c : cases) {
        writePrefsAt(caseFile(++i), QByteArray("deviceState=") + c.stored + "\n");
        auto m = freshManager();
        ASSERT_TRUE(m->load(caseFile(i), true));
        EXPECT_EQ(m->deviceState, c.state) << c.stored;
    }
    // An absent state reads as Disabled and is saved as its code 4.
    writePrefs("");
    ASSERT_TRUE(prefs->load(prefsPath(), false));
    EXPECT_TRUE(vttest::readFile(prefsPath()).contains("\ndeviceState=4\n"));
}

// --- client name ---------------------------------------------------------------

TEST_F(PrefManagerTest, ClientNameFollowsTheHostNameOnlyWhenAsked)
{
    const QString host = QHostInfo::localHostName();
    // The cases below compare with the host name, so they prove nothing on a machine without one.
    ASSERT_FALSE(host.isEmpty());

    // The three texts written in this test differ in length, so Qt notices each rewrite of the
    // same file by its size.
    writePrefs("vtUser=fixed-name\nsyncComputerName=0\n");
    ASSERT_TRUE(prefs->load(prefsPath(), true));
    EXPECT_EQ(prefs->clientName, QStringLiteral("fixed-name"));
    EXPECT_EQ(fingerprintClears, 0);

    writePrefs("vtUser=old-name\nsyncComputerName=1\n");
    ASSERT_TRUE(prefs->readSettings(true, false));
    EXPECT_EQ(prefs->clientName, host);
    EXPECT_EQ(fingerprintClears, 1);

    // Already the host name: nothing is cleared.
    prefs->syncClientName(true, true);
    EXPECT_EQ(fingerprintClears, 1);

    // An empty stored name is filled from the host name even with syncComputerName 0. This clears
    // the fingerprint again, although the name in memory was the host name before the pass.
    writePrefs("vtUser=\nsyncComputerName=0\n");
    ASSERT_TRUE(prefs->readSettings(true, false));
    EXPECT_EQ(prefs->clientName, host);
    EXPECT_EQ(fingerprintClears, 2);
}

// --- migrations ----------------------------------------------------------------

TEST_F(PrefManagerTest, LegacyTornelAddressMovesToItsCurrentKey)
{
    // Key numbers start at 1 and the array at 0, so tornel3 is tornels[2].
    writePrefs("tornel3IP=10.1.2.3\ntornel3Port=20013\n");
    ASSERT_TRUE(prefs->load(prefsPath(), false));
    EXPECT_EQ(prefs->tornels[2].host, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(prefs->tornels[2].port, 20013);
    const QByteArray text = vttest::readFile(prefsPath());
    EXPECT_FALSE(text.contains("tornel3IP"));
    EXPECT_TRUE(text.contains("\ntornel3=10.1.2.3\n")) << text.constData();
}

TEST_F(PrefManagerTest, LegacyTornelAddressWinsAndSurvivesAPassWithoutSave)
{
    writePrefs("tornel3=old.example\ntornel3IP=10.1.2.3\n");
    ASSERT_TRUE(prefs->load(prefsPath(), true));
    EXPECT_EQ(prefs->tornels[2].host, QStringLiteral("10.1.2.3"));
    auto again = freshManager();
    ASSERT_TRUE(again->load(prefsPath(), true));
    EXPECT_EQ(again->tornels[2].host, QStringLiteral("10.1.2.3"));
    const QByteArray text = vttest::readFile(prefsPath());
    EXPECT_FALSE(text.contains("tornel3IP"));
    EXPECT_TRUE(text.contains("tornel3=10.1.2.3"));
}

TEST_F(PrefManagerTest, BlankTornelIsNotSet)
{
    writePrefs("tornel1=\"   \"\ntornel1Port=20013\n");
    prefs->tornels[0].host = QStringLiteral("was.example");
    ASSERT_TRUE(prefs->load(prefsPath(), true));
    EXPECT_EQ(prefs->tornels[0].host, QStringLiteral("no.tornel.set"));
    EXPECT_FALSE(prefs->tornels[0].isSet());
    // The port is read independently of the host, so a tornel may have a port and still not count
    // as set.
    EXPECT_EQ(prefs->tornels[0].port, 20013);
}

TEST_F(PrefManagerTest, TornelRemovedFromTheFileIsCleared)
{
    writePrefs("tornel2=t2.example\ntornel2Port=20013\ntornel3=t3.example\ntornel3Port=20013\n");
    ASSERT_TRUE(prefs->load(prefsPath(), true));
    ASSERT_EQ(prefs->tornels[1].host, QStringLiteral("t2.example"));
    ChangeSpy spy(prefs.get());
    // The temporary QSettings object writes its change when it is destroyed at the end of this
    // statement, so the file is up to date before the next pass.
    QSettings(prefsPath(), QSettings::IniFormat).remove(QStringLiteral("tornel2"));
    ASSERT_TRUE(prefs->readSettings(true, true));
    EXPECT_EQ(prefs->tornels[1].host, QStringLiteral("no.tornel.set"));
    // Removing the host key resets the host alone; the port key is still in the file and keeps its
    // value.
    EXPECT_EQ(prefs->tornels[1].port, 20013);
    EXPECT_EQ(prefs->tornels[2].host, QStringLiteral("t3.example"));
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(PrefManagerTest, PlainPasswordIsAcceptedAndSavedEncoded)
{
    writePrefs("vtPassword=plaintext\n");
    ASSERT_TRUE(prefs->load(prefsPath(), false));
    EXPECT_EQ(prefs->password, QStringLiteral("plaintext"));
    QSettings stored(prefsPath(), QSettings::IniFormat);
    // The comparison relies on the encoding giving the same text for the same password.
    EXPECT_EQ(stored.value(QStringLiteral("vtPassword")).toString(),
              VT::encodePreferenceValue(QStringLiteral("plaintext")));
}

// --- saving and reading back --------------------------------------------------

TEST_F(PrefManagerTest, SaveWritesEveryKeyAndReadsBackTheSameValues)
{
    // The file has to exist for the save to use it, as otherwise the system store would be chosen.
    writePrefs(""); // an existing, empty preferences file
    prefs->preferencesPath = prefsPath();
    // Most values differ from both the initial ones and the reading defaults, so a key that is not
    // written or not read back shows up. freeSpaceMargin is above 2^32 to catch a number cut to 32
    // bits.
    prefs->server.host = QStringLiteral("mgmt.example");
    prefs->server.port = 21000;
    prefs->server.secondPort = 21001;
    prefs->kioskPort = 21002;
    prefs->vncManaged = false;
    prefs->vncPromptClient = true;
    prefs->freeSpaceMargin = 6000000000LL;
    prefs->debugLevel = 99;
    prefs->fileCheckInterval = 3600;
    prefs->tickleInterval = 60;
    prefs->setUsersFilesOwner = 0;
    prefs->clientName = QStringLiteral("desk-7");
    prefs->syncComputerName = 0;
    prefs->connectorProbeAttempts = 6;
    prefs->connectorProbeAttemptDelay = 2500;
    prefs->softwareUpdateAttempts = 2;
    prefs->softwareUpdateAttemptDelay = 30;
    prefs->denyPersonalDataCollection = true;
    prefs->locationRefreshInterval = 1800;
    prefs->deviceState = VT::ClientState::Missing;
    prefs->password = QStringLiteral("secret");
    prefs->tornelRouting = true;
    prefs->tornels[0].host = QStringLiteral("t1.example");
    prefs->tornels[0].port = 20013;
    prefs->managementMode = VT::ManagementMode::InventoryOnly; // never written
    prefs->verifyRequested = true;                             // never written
    ASSERT_TRUE(prefs->save());

    const QString pw = VT::encodePreferenceValue(QStringLiteral("secret"));
    QSettings stored(prefsPath(), QSettings::IniFormat);
    EXPECT_EQ(stored.value(QStringLiteral("vtPassword")).toString(), pw);
    // Qt lists keys it writes into a fresh section in its own (sorted) order.
    const QByteArray expected = "[General]\n"
                                "connectorProbeAttemptDelay=2500\n"
                                "connectorProbeAttempts=6\n"
                                "debugLevel=99\n"
                                "denyPersonalDataCollection=true\n"
                                "deviceState=2\n"
                                "fileCheckInterval=3600\n"
                                "freeSpaceMargin=6000000000\n"
                                "kioskPort=21002\n"
                                "locationRefreshInterval=1800\n"
                                "monitorPort=21001\n"
                                "primaryPort=21000\n"
                                "server=mgmt.example\n"
                                "setUsersFilesOwner=0\n"
                                "softwareUpdateAttemptDelay=30\n"
                                "softwareUpdateAttempts=2\n"
                                "syncComputerName=0\n"
                                "tickleInterval=60\n"
                                "tornel1=t1.example\n"
                                "tornel1Port=20013\n"
                                "tornel2=no.tornel.set\n"
                                "tornel2Port=0\n"
                                "tornel3=no.tornel.set\n"
                                "tornel3Port=0\n"
                                "tornel4=no.tornel.set\n"
                                "tornel4Port=0\n"
                                "tornel5=no.tornel.set\n"
                                "tornel5Port=0\n"
                                "tornelRouting=true\n"
                                "vncManaged=false\n"
                                "vncPromptClient=true\n"
                                "vtPassword=@VTPW@\n"
                                "vtUser=desk-7\n";
    QByteArray text = vttest::readFile(prefsPath());
    // 11 is the length of "vtPassword=", so at is where the value begins. The ASSERT below makes
    // sure that a line end was found and that the value is not empty before it is replaced by the
    // marker used in the expected text.
    const qsizetype at = text.indexOf("vtPassword=") + 11;
    const qsizetype end = text.indexOf('\n', at);
    ASSERT_GT(end, at);
    text.replace(at, end - at, "@VTPW@");
    EXPECT_EQ(text, expected);
    // As many keys as the expected text has lines below its section name. A new stored setting
    // changes both.
    EXPECT_EQ(stored.allKeys().size(), 32);

    auto back = freshManager();
    ASSERT_TRUE(back->load(prefsPath(), true));
    EXPECT_EQ(back->server, prefs->server);
    EXPECT_EQ(back->kioskPort, 21002);
    EXPECT_FALSE(back->vncManaged);
    EXPECT_TRUE(back->vncPromptClient);
    EXPECT_EQ(back->freeSpaceMargin, 6000000000LL);
    EXPECT_EQ(back->debugLevel, 99);
    EXPECT_EQ(back->fileCheckInterval, 3600);
    EXPECT_EQ(back->tickleInterval, 60);
    EXPECT_EQ(back->setUsersFilesOwner, 0);
    EXPECT_EQ(back->clientName, QStringLiteral("desk-7"));
    EXPECT_EQ(back->syncComputerName, 0);
    EXPECT_EQ(back->connectorProbeAttempts, 6u);
    EXPECT_EQ(back->connectorProbeAttemptDelay, 2500);
    EXPECT_EQ(back->softwareUpdateAttempts, 2u);
    EXPECT_EQ(back->softwareUpdateAttemptDelay, 30);
    EXPECT_TRUE(back->denyPersonalDataCollection);
    EXPECT_EQ(back->locationRefreshInterval, 1800);
    EXPECT_EQ(back->deviceState, VT::ClientState::Missing);
    EXPECT_EQ(back->password, QStringLiteral("secret"));
    EXPECT_TRUE(back->tornelRouting);
    for (size_t i = 0; i < back->tornels.size(); ++i)
        EXPECT_EQ(back->tornels[i], prefs->tornels[i]) << i;
    // Neither the mode nor the verify request is stored, so a new manager has their initial
    // values.
    EXPECT_EQ(back->managementMode, VT::ManagementMode::Managed);
    EXPECT_FALSE(back->verifyRequested);
    // Counts for both managers, as they share the counter. A stored name with syncComputerName 0
    // is taken as it is and clears nothing.
    EXPECT_EQ(fingerprintClears, 0);
}

TEST_F(PrefManagerTest, PasswordIsNeverLogged)
{
    const vttest::LogCapture log(VT::Log::Trace, "CLIENT");
    // The refused host is there to make the load write to the log, and setServerUser() below adds
    // further lines, so the search runs over real text.
    writePrefs("vtPassword=hunter-two\nserver=0.0.0.0\n");
    ASSERT_TRUE(prefs->load(prefsPath(), false));
    ASSERT_TRUE(prefs->readSettings(true, true));
    prefs->setServerUser(QStringLiteral("new-name"));
    const QByteArray text = log.text().toUtf8();
    EXPECT_FALSE(text.contains("hunter-two"));
    EXPECT_FALSE(text.contains(kPassword.toUtf8()));
    EXPECT_FALSE(vttest::readFile(prefsPath()).contains("hunter-two"));
}

// --- change notification -------------------------------------------------------

TEST_F(PrefManagerTest, RereadingSignalsRealChangesOnly)
{
    writePrefs("vtUser=desk\nsyncComputerName=0\n");
    ASSERT_TRUE(prefs->load(prefsPath(), false));
    // Attached after the first load, so that whatever that load signals is not counted.
    ChangeSpy spy(prefs.get());

    ASSERT_TRUE(prefs->readSettings(true, true));
    EXPECT_EQ(spy.count(), 0) << "unchanged file";

    {
        // The block ends the life of this object and so writes the file before the next pass reads
        // it. The later edits work the same way.
        QSettings edit(prefsPath(), QSettings::IniFormat);
        edit.setValue(QStringLiteral("vtPassword"), QStringLiteral("changed"));
    }
    ASSERT_TRUE(prefs->readSettings(true, true));
    EXPECT_EQ(spy.count(), 0) << "a new password alone is no change";
    EXPECT_EQ(prefs->password, QStringLiteral("changed"));

    {
        QSettings edit(prefsPath(), QSettings::IniFormat);
        // Two settings change in one edit, and the pass reports them with one signal.
        edit.setValue(QStringLiteral("tickleInterval"), 30);
        edit.setValue(QStringLiteral("kioskPort"), 21020);
    }
    const QByteArray before = vttest::readFile(prefsPath());
    ASSERT_TRUE(prefs->readSettings(true, true));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.last, prefs.get());
    EXPECT_EQ(prefs->tickleInterval, 30);
    EXPECT_EQ(vttest::readFile(prefsPath()), before) << "a pass without save writes nothing";

    ASSERT_TRUE(prefs->readSettings(true, true));
    EXPECT_EQ(spy.count(), 1);

    {
        QSettings edit(prefsPath(), QSettings::IniFormat);
        edit.setValue(QStringLiteral("tornel5"), QStringLiteral("t5.example"));
    }
    ASSERT_TRUE(prefs->readSettings(true, false));
    EXPECT_EQ(spy.count(), 1) << "without change detection nothing is signalled";
    // The pass takes the new value even though it announces nothing, so a listener would not learn
    // of this change.
    EXPECT_EQ(prefs->tornels[4].host, QStringLiteral("t5.example"));
}

// The worklist re-reads the preferences every cycle; an unchanged store is
// not read again, and every edit a full read would see is still seen.
TEST_F(PrefManagerTest, RereadingAnUnchangedStoreGivesTheValuesOfAFullRead)
{
    writePrefs("vtUser=desk\nsyncComputerName=0\ntickleInterval=30\ndebugLevel=200\n");
    // A fixed time in the past gives the file an identity that the later steps can change in
    // small, known amounts.
    setModified(prefsPath(), 1700000000, 0);
    // Lets a file count as settled at once, so that the second pass may skip the read. The manager
    // named young in the next test runs without this call and reads on every pass.
    prefs->setTrustedFileAgeForTest(0);
    ASSERT_TRUE(prefs->readSettings(true, true));
    ChangeSpy spy(prefs.get());
    const int reads = prefs->storeReadsForTest();

    // The stored level is 200, validated to 10. Lowering the threshold here shows that a pass
    // which skips the read still applies the raw value again, since Trace is enabled afterwards.
    VT::Log::setLevel(10);
    ASSERT_TRUE(prefs->readSettings(true, true));
    EXPECT_EQ(prefs->storeReadsForTest(), reads) << "unchanged store";
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(VT::Log::isEnabled(VT::Log::Trace)) << "the threshold of the value as read, as a full read sets it";
    EXPECT_EQ(prefs->debugLevel, 10);

    // An edit of the same size in the same second, written in place.
    writePrefs("vtUser=desk\nsyncComputerName=0\ntickleInterval=40\ndebugLevel=200\n");
    // 30 became 40, so the size is the same, and the time moves by half a second. A check by size
    // and whole seconds would miss this edit.
    setModified(prefsPath(), 1700000000, 500000000);
    ASSERT_TRUE(prefs->readSettings(true, true));
    EXPECT_EQ(prefs->tickleInterval, 40);
    EXPECT_EQ(spy.count(), 1);

    // A new file put in its place (Qt's own cache of the parsed file tells
    // files apart by size and millisecond time stamp only).
    const QString other = path(QStringLiteral("replacement.plist"));
    writePrefsAt(other, "vtUser=desk\nsyncComputerName=0\ntickleInterval=50\ndebugLevel=200\n");
    setModified(other, 1700000000, 900000000);
    // The old file goes first because QFile::rename() does not replace an existing one.
    ASSERT_TRUE(QFile::remove(prefsPath()));
    ASSERT_TRUE(QFile::rename(other, prefsPath()));
    ASSERT_TRUE(prefs->readSettings(true, true));
    EXPECT_EQ(prefs->tickleInterval, 50);
    EXPECT_EQ(spy.count(), 2);

    // A field changed in memory only: a full read takes the stored value back.
    prefs->tickleInterval = 7;
    // The file is the same as at the last read, so looking at the file alone would skip this pass.
    // The fields have to be compared as well, and going from 7 back to 50 counts as a change.
    ASSERT_TRUE(prefs->readSettings(true, true));
    EXPECT_EQ(prefs->tickleInterval, 50);
    EXPECT_EQ(spy.count(), 3);

    // A store that appears where it takes precedence.
    writePrefsAt(iniPath(), "[XClient]\nvtUser=desk\nsyncComputerName=0\ntickleInterval=60\n");
    // The preferences file has not changed either. The choice of the store must be made again on
    // each pass, or the new INI file would go unnoticed.
    ASSERT_TRUE(prefs->readSettings(true, true));
    EXPECT_EQ(prefs->tickleInterval, 60);
    EXPECT_EQ(spy.count(), 4);
    EXPECT_EQ(prefs->clientName, QStringLiteral("desk"));
}

TEST_F(PrefManagerTest, PassesThatDoNotReadTheSameAgainAreNotSkipped)
{
    const QString host = QHostInfo::localHostName();
    ASSERT_FALSE(host.isEmpty());
    prefs->setTrustedFileAgeForTest(0);

    // A stored name that the host name replaces in memory: every full read
    // clears the fingerprint again, so every pass is a full read.
    writePrefs("vtUser=someone-else\nsyncComputerName=1\n");
    setModified(prefsPath(), 1700000000, 0);
    ASSERT_TRUE(prefs->readSettings(true, true));
    ASSERT_TRUE(prefs->readSettings(true, true));
    // One clear for each of the two passes. Skipping the second would change what a caller
    // observes, although the file stayed the same.
    EXPECT_EQ(fingerprintClears, 2);
    EXPECT_EQ(prefs->clientName, host);

    // A save writes the file: the next pass reads what it wrote.
    ASSERT_TRUE(prefs->save());
    // The save gave the file a new time stamp, so it is set back to a fixed one before the reads
    // are counted.
    setModified(prefsPath(), 1700000000, 0);
    const int reads = prefs->storeReadsForTest();
    ASSERT_TRUE(prefs->readSettings(true, true));
    ASSERT_TRUE(prefs->readSettings(true, true));
    // The first pass after the save reads, the second does not. Skipping is possible now because
    // the save stored the host name, so reading the file no longer replaces the name.
    EXPECT_EQ(prefs->storeReadsForTest(), reads + 1);

    // A store written just now may be written again within the same clock
    // tick without a trace in its identity.
    auto young = freshManager();
    writePrefsAt(caseFile(1), "tickleInterval=30\n");
    ASSERT_TRUE(young->load(caseFile(1), true));
    ASSERT_TRUE(young->readSettings(true, true));
    ASSERT_TRUE(young->readSettings(true, true));
    // The load and both passes read the store, as the file is too young for its unchanged identity
    // to be relied on.
    EXPECT_EQ(young->storeReadsForTest(), 3);
}

TEST_F(PrefManagerTest, StoredValuesThatValidateBackToTheCurrentOnesAreNoChange)
{
    // Passes that do not save leave such a value in the file: announcing it
    // would repeat at every pass.
    const QString host = QHostInfo::localHostName();
    ASSERT_FALSE(host.isEmpty());
    struct Case
    {
        const char *key;
        QVariant stored;
    } const cases[] = {
        {"debugLevel", 200},           // out of range: stays 10
        {"tornel2Port", 70000},        // out of range: stays 0
        {"server", "0.0.0.0"},         // refused: the host stays
        {"server", "  srv.example  "}, // trimmed to the current host
        {"vtUser", "someone-else"},    // the name follows the host name
    };
    int i = 0;
    for (const Case &c : cases) {
        writePrefsAt(caseFile(++i), "server=srv.example\nsyncComputerName=1\nvtUser=" + host.toUtf8() + "\n");
        auto m = freshManager();
        // This load saves, so the file holds a full set of valid values before one of them is
        // replaced.
        ASSERT_TRUE(m->load(caseFile(i), false)) << c.key;
        QSettings(caseFile(i), QSettings::IniFormat).setValue(QLatin1String(c.key), c.stored);
        ChangeSpy spy(m.get());
        ASSERT_TRUE(m->readSettings(true, true));
        // A second pass is needed because the stored value is still in the file; the signal must
        // not come at this one either.
        ASSERT_TRUE(m->readSettings(true, true));
        EXPECT_EQ(spy.count(), 0) << c.key;
        EXPECT_EQ(m->debugLevel, 10);
        EXPECT_EQ(m->tornels[1].port, 0);
        EXPECT_EQ(m->server.host, QStringLiteral("srv.example"));
        EXPECT_EQ(m->clientName, host);
    }
}

TEST_F(PrefManagerTest, ValuesDeliveredByTheServer)
{
    writePrefs("vtUser=desk\nsyncComputerName=1\ndebugLevel=101\n");
    ASSERT_TRUE(prefs->load(prefsPath(), false));
    ChangeSpy spy(prefs.get());
    const vttest::LogCapture log(VT::Log::Trace, "CLIENT");

    prefs->setServerUser(QStringLiteral("named-by-server"));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(prefs->clientName, QStringLiteral("named-by-server"));
    // Taking a name from the server turns the following of the host name off. Left at 1, the next
    // pass would replace the new name with the host name.
    EXPECT_EQ(prefs->syncComputerName, 0);
    {
        QSettings stored(prefsPath(), QSettings::IniFormat);
        EXPECT_EQ(stored.value(QStringLiteral("vtUser")).toString(), QStringLiteral("named-by-server"));
        EXPECT_EQ(stored.value(QStringLiteral("syncComputerName")).toInt(), 0);
    }
    // The name no longer follows the host name on the next pass.
    ASSERT_TRUE(prefs->readSettings(false, false));
    EXPECT_EQ(prefs->clientName, QStringLiteral("named-by-server"));

    prefs->setState(VT::ClientState::Disabled); // already Disabled (absent key)
    EXPECT_EQ(spy.count(), 0);
    prefs->setState(VT::ClientState::Missing);
    // Setting the state it already has signals nothing; a real change signals once and is stored
    // at once, as the next check reads it from the file.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(QSettings(prefsPath(), QSettings::IniFormat).value(QStringLiteral("deviceState")).toInt(), 2);

    prefs->setManagementMode(VT::ManagementMode::Managed);
    // Managed is the initial mode, so this call changes nothing and the count stays at 1.
    EXPECT_EQ(spy.count(), 1);
    prefs->setManagementMode(VT::ManagementMode::InventoryOnly);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(prefs->isInventoryOnly());
    // Leaving out the first letter matches the word in upper or lower case. The mode lives in
    // memory and must not reach the file.
    EXPECT_FALSE(vttest::readFile(prefsPath()).contains("anagement"));

    const QByteArray text = log.text().toUtf8();
    EXPECT_TRUE(text.contains("|INFO|CLIENT|PrefManager received new user from server: named-by-server"));
    EXPECT_TRUE(text.contains("|TRACE|CLIENT|setState to Missing"));
    EXPECT_TRUE(text.contains("|TRACE|CLIENT|setManagementMode to Inventory only"));
}

// --- preferences map --------------------------------------------------------------

TEST_F(PrefManagerTest, PreferencesMapShowsTheTwentyThreeEntries)
{
    prefs->clientName = QStringLiteral("desk");
    prefs->server.host = QStringLiteral("srv");
    prefs->tornels[1].host = QStringLiteral("t2");
    prefs->tornels[1].port = 20013;
    // The map has key names of its own: fsInterval stands for the stored fileCheckInterval and
    // tickleTime for tickleInterval. The password is not among its entries.
    const QVariantMap map = prefs->preferencesMap();
    const QStringList keys = {"syncComputerName",
                              "clientName",
                              "serverName",
                              "serverPort",
                              "vncManaged",
                              "vncPromptClient",
                              "debugLevel",
                              "fsInterval",
                              "tickleTime",
                              "denyPersonalDataCollection",
                              "locationRefreshInterval",
                              "tornelRouting",
                              "tornel1",
                              "tornel2",
                              "tornel3",
                              "tornel4",
                              "tornel5",
                              "tornel1Port",
                              "tornel2Port",
                              "tornel3Port",
                              "tornel4Port",
                              "tornel5Port",
                              "freeSpace"};
    // The size together with the loop proves that the map has exactly these entries: all 23 are
    // there, so there is no room for another.
    EXPECT_EQ(map.size(), 23);
    for (const QString &k : keys)
        EXPECT_TRUE(map.contains(k)) << qPrintable(k);
    EXPECT_EQ(map.value("serverName").toString(), QStringLiteral("srv"));
    EXPECT_EQ(map.value("serverPort").toInt(), 20015);
    EXPECT_EQ(map.value("fsInterval").toInt(), 86400);
    EXPECT_EQ(map.value("tickleTime").toInt(), 120);
    EXPECT_EQ(map.value("tornel2").toString(), QStringLiteral("t2"));
    EXPECT_EQ(map.value("tornel2Port").toInt(), 20013);
    EXPECT_EQ(map.value("freeSpace").toLongLong(), 5368709120LL);
    // The type is checked too, because 5368709120 does not fit a 32-bit integer.
    EXPECT_EQ(map.value("freeSpace").typeId(), QMetaType::LongLong);
}

TEST_F(PrefManagerTest, ApplyPreferencesMapTakesOnlyTheSettableEntries)
{
    // Hosts with ports of their own make it visible which ports the map below keeps, replaces or
    // clears.
    prefs->tornels[0].host = QStringLiteral("t1");
    prefs->tornels[0].port = 3000;
    prefs->tornels[1].host = QStringLiteral("t2");
    prefs->tornels[1].port = 3001;
    prefs->tornels[2].host = QStringLiteral("t3");
    prefs->tornels[2].port = 3002;
    prefs->clientName = QStringLiteral("desk");
    QVariantMap in{{"vncManaged", false},
                   {"debugLevel", 99},
                   {"fsInterval", 1000},
                   {"tickleTime", 45},
                   {"locationRefreshInterval", 60},
                   {"tornelRouting", true},
                   {"tornel1", "t1"},       // unchanged: port kept
                   {"tornel2", "t2-new"},   // changed: port 20013
                   {"tornel3", "  "},       // cleared: placeholder and port 0
                   {"tornel4", "0.0.0.0"},  // refused: host stays, yet it counts as set
                   {"tornel1Port", 9999},   // never taken
                   {"clientName", "other"}, // never taken
                   {"serverName", "evil"},  // never taken
                   {"serverPort", 1234},    // never taken
                   {"syncComputerName", 0}, // never taken
                   {"freeSpace", qlonglong(1000)}};
    ASSERT_TRUE(prefs->applyPreferencesMap(in));
    EXPECT_FALSE(prefs->vncManaged);
    // Not in the map, so it keeps its value; the same goes for denyPersonalDataCollection below.
    EXPECT_TRUE(prefs->vncPromptClient);
    EXPECT_EQ(prefs->debugLevel, 99);
    EXPECT_EQ(prefs->fileCheckInterval, 1000);
    EXPECT_EQ(prefs->tickleInterval, 45);
    EXPECT_TRUE(prefs->denyPersonalDataCollection);
    EXPECT_EQ(prefs->locationRefreshInterval, 60);
    EXPECT_TRUE(prefs->tornelRouting);
    // The port depends on what happens to the host. An unchanged host keeps 3000, a new one gets
    // 20013 in place of 3001, and a cleared one gets 0. The explicit tornel1Port of 9999 has no
    // effect.
    EXPECT_EQ(prefs->tornels[0].port, 3000);
    EXPECT_EQ(prefs->tornels[1].host, QStringLiteral("t2-new"));
    EXPECT_EQ(prefs->tornels[1].port, 20013);
    EXPECT_EQ(prefs->tornels[2].host, QStringLiteral("no.tornel.set"));
    EXPECT_EQ(prefs->tornels[2].port, 0);
    EXPECT_EQ(prefs->tornels[3].host, QStringLiteral("no.tornel.set"));
    EXPECT_EQ(prefs->tornels[3].port, 0);
    EXPECT_EQ(prefs->freeSpaceMargin, 1000);
    EXPECT_EQ(prefs->clientName, QStringLiteral("desk"));
    EXPECT_EQ(prefs->server.host, QStringLiteral("no.server.set"));
    EXPECT_EQ(prefs->server.port, 20015);
    EXPECT_EQ(prefs->syncComputerName, 1);
}

TEST_F(PrefManagerTest, ChangesFromAnotherThreadAreAppliedOnTheManagersThread)
{
    writePrefs("vtUser=desk\nsyncComputerName=0\n");
    ASSERT_TRUE(prefs->load(prefsPath(), false));
    QThread *emittedOn = nullptr;
    int emitted = 0;
    // The lambda records the thread it runs on. With direct delivery this is the thread that emits
    // the signal, which is what the test wants to know.
    QObject::connect(
        prefs.get(), &VT::PrefManager::preferencesChanged, prefs.get(),
        [&](VT::PrefManager *) {
            emittedOn = QThread::currentThread();
            ++emitted;
        },
        Qt::DirectConnection);

    bool refused = false;
    QFuture<QVariantMap> future;
    QThread *worker = QThread::create([&] {
        // Called on another thread, the plain form refuses and changes nothing. The form that
        // returns a future hands the work over to the manager's thread instead.
        refused = !prefs->applyPreferencesMap({{"tickleTime", 45}});
        future = prefs->applyPreferencesMapAndNotify({{"tickleTime", 0}, {"tornel2", "t2.example"}});
    });
    worker->start();
    // This thread runs no events while it waits, so the handed-over step is still pending when the
    // worker ends. After the wait, refused and future can be read without a lock.
    ASSERT_TRUE(worker->wait(QDeadlineTimer(60000)));
    delete worker;
    EXPECT_TRUE(refused);

    // Running the event loop here is what lets the pending step execute. The limit of 60 seconds
    // keeps a lost step from hanging the test.
    vttest::processEventsUntil([&] { return future.isFinished(); }, 60000);
    ASSERT_TRUE(future.isFinished());
    ASSERT_EQ(future.resultCount(), 1);
    // One signal for the whole map, and none from the refused call.
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(emittedOn, QThread::currentThread());
    // Validated (0 is out of range) and saved before the answer.
    EXPECT_EQ(future.result().value("tickleTime").toInt(), 120);
    // The port was not in the map: it comes with the new host, as in the test above.
    EXPECT_EQ(future.result().value("tornel2Port").toInt(), 20013);
    QSettings stored(prefsPath(), QSettings::IniFormat);
    EXPECT_EQ(stored.value(QStringLiteral("tornel2")).toString(), QStringLiteral("t2.example"));

    // On the manager's own thread the step runs at once.
    QFuture<QVariantMap> direct = prefs->applyPreferencesMapAndNotify({{"debugLevel", 99}});
    // Finished without an event loop, so a caller on this thread can read the result at once.
    ASSERT_TRUE(direct.isFinished());
    EXPECT_EQ(direct.result().value("debugLevel").toInt(), 99);
    EXPECT_EQ(emitted, 2);
}

} // namespace
