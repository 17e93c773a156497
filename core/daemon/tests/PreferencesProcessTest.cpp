// The preferences as the real vtcld leaves them, driven through the sandbox.
#include "security/PreferenceValueCodec.h"
#include "testing/Sandbox.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

// Starts the daemon in a sandbox, stops it with SIGTERM and examines the files it leaves. The
// first test overlays each case's changes on savedDefaults and compares the result with the saved
// file, which generalSection reads strictly from its raw text. The second runs the daemon under
// strace without any preferences file; writtenPaths extracts the paths it tried to change and
// insideSandbox sorts out those that lie elsewhere.
constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 30000;

// These are paths as the daemon sees them. A test must pass them through the sandbox's hostPath to
// reach its files; used directly they name the machine's own.
const QString kPrefsFile = QStringLiteral("/usr/local/etc/vtcld.plist");
const QString kLegacyFile = QStringLiteral("/usr/local/etc/vtcld.conf");
const QString kSystemStoreFile = QStringLiteral("/etc/xdg/Vantrell/DozAraduv.conf");

using KeyValues = QMap<QString, QString>;

// Every key that a save writes, as Qt writes it, for a store that held only
// the client name, its fixed flag and a password. The password stands
// encoded; the tests compare it decoded.
KeyValues savedDefaults()
{
    // These 22 keys and the ten added by the loop make up the 32 that the second test counts in
    // the system store.
    KeyValues v{
        {"server", "no.server.set"},
        {"primaryPort", "20015"},
        {"monitorPort", "20010"},
        {"kioskPort", "20020"},
        {"vncManaged", "true"},
        {"vncPromptClient", "true"},
        {"freeSpaceMargin", "5368709120"},
        {"debugLevel", "10"},
        {"fileCheckInterval", "86400"},
        {"tickleInterval", "120"},
        {"setUsersFilesOwner", "1"},
        {"vtUser", "desk-7"},
        {"syncComputerName", "0"},
        {"connectorProbeAttempts", "3"},
        {"connectorProbeAttemptDelay", "5000"},
        {"softwareUpdateAttempts", "4"},
        {"softwareUpdateAttemptDelay", "1200"},
        {"denyPersonalDataCollection", "false"},
        {"locationRefreshInterval", "900"},
        {"deviceState", "4"},
        {"vtPassword", "plain-secret"},
        {"tornelRouting", "false"},
    };
    for (int n = 1; n <= 5; ++n) {
        v.insert(QStringLiteral("tornel%1").arg(n), QStringLiteral("no.tornel.set"));
        v.insert(QStringLiteral("tornel%1Port").arg(n), QStringLiteral("0"));
    }
    return v;
}

// The key lines of a preferences file that must consist of the General
// section alone; an empty map (and a failure) for any other form.
KeyValues generalSection(const QByteArray &text)
{
    KeyValues values;
    const QList<QByteArray> lines = text.split('\n');
    bool inGeneral = false;
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        if (line.startsWith('[')) {
            // The expectation records the failure but does not stop the function, so the wrong
            // section is also left by the return below.
            EXPECT_EQ(line, "[General]") << text.constData();
            if (line != "[General]")
                return {};
            inGeneral = true;
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        // A line without "=" gives -1 and one that begins with it gives 0; both are refused
        // because they hold no key.
        EXPECT_TRUE(inGeneral && eq > 0) << line.constData();
        if (!inGeneral || eq <= 0)
            return {};
        const QString key = QString::fromUtf8(line.left(eq));
        // The map would silently keep only the later of two equal keys, so a duplicate is reported
        // before it is inserted.
        EXPECT_FALSE(values.contains(key)) << line.constData();
        // Only the first "=" divides the line: "a=b=" gives the key a and the value "b=".
        values.insert(key, QString::fromUtf8(line.mid(eq + 1)));
    }
    return values;
}

// The file holds exactly the saved keys with the expected values.
void expectSavedPreferences(const QString &file, const KeyValues &expected)
{
    KeyValues actual = generalSection(vttest::readFile(file));
    ASSERT_FALSE(actual.isEmpty()) << file.toStdString();
    // The password is written encoded, never as typed.
    EXPECT_NE(actual.value(QStringLiteral("vtPassword")), expected.value(QStringLiteral("vtPassword")));
    // Read again through QSettings, because the raw line may hold the value quoted or escaped, and
    // the decoder needs it without that.
    const QString stored = QSettings(file, QSettings::IniFormat).value(QStringLiteral("vtPassword")).toString();
    EXPECT_EQ(VT::decodePreferenceValue(stored), expected.value(QStringLiteral("vtPassword")));
    // With the encoded form checked, the plain text takes its place, so the password can go
    // through the same comparison as the other keys.
    actual.insert(QStringLiteral("vtPassword"), expected.value(QStringLiteral("vtPassword")));
    // The loop below visits only expected keys; comparing the two sets also finds a key that was
    // saved but not expected.
    EXPECT_EQ(QSet<QString>(actual.keyBegin(), actual.keyEnd()), QSet<QString>(expected.keyBegin(), expected.keyEnd()));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(actual.value(it.key()).toStdString(), it.value().toStdString()) << it.key().toStdString();
}

// Returns once the daemon has exited, so the files can be read without it still writing. A fatal
// failure leaves this helper only.
void startAndStop(vttest::Sandbox &s)
{
    ASSERT_TRUE(s.start({}));
    // This log line is taken as the sign that the daemon is up; a signal sent earlier could meet a
    // process that does not handle it yet.
    ASSERT_TRUE(s.waitForLogLine(QStringLiteral("|SSL Version: "), kStartTimeoutMs))
        << s.logText().toStdString() << s.standardError().toStdString();
    ASSERT_TRUE(s.sendSignal(SIGTERM));
    ASSERT_TRUE(s.waitForExit(kStopTimeoutMs));
    // An unhandled SIGTERM would end the process as a crash, so a normal exit with code 0 shows
    // that the daemon shut itself down.
    EXPECT_EQ(s.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(s.exitCode(), 0);
}

TEST(VtcldPreferences, StartRewritesTheFileValidatedAndMigrated)
{
    // Appended to every file, with the same three values as in savedDefaults, so that cases list
    // only what differs.
    const QByteArray fixedName = "vtUser=desk-7\nsyncComputerName=0\nvtPassword=plain-secret\n";
    struct Case
    {
        const char *name;
        QByteArray prefs;  // at the preferences path, unless empty
        QByteArray legacy; // at the legacy path, unless empty
        KeyValues changes; // from savedDefaults()
    };
    // Values listed in the file but not among the changes must fall back to their defaults: a
    // tickleInterval of 28801 becomes 120 and a tornel1Port of 1023 becomes 0. Port 1024 is
    // accepted, so tornel5Port keeps it although the blank address beside it is replaced. An
    // address under tornel3IP moves to tornel3.
    const Case cases[] = {
        {"every out-of-range value replaced, legacy Tornel address moved",
         "[General]\n"
         "server=mgmt.example\n"
         "primaryPort=65531\n"
         "monitorPort=1023\n"
         "kioskPort=not-a-port\n"
         "debugLevel=200\n"
         "fileCheckInterval=899\n"
         "tickleInterval=28801\n"
         "tornel1=t1.example\n"
         "tornel1Port=1023\n"
         "tornel2=t2.example\n"
         "tornel2Port=65531\n"
         "tornel3IP=10.1.2.3\n"
         "tornel3Port=20013\n"
         "tornel4=0.0.0.0\n"
         "tornel5=\"   \"\n"
         "tornel5Port=1024\n"
         "vncManaged=false\n"
         "locationRefreshInterval=60\n"
         "deviceState=2\n"
             + fixedName,
         {},
         {{"server", "mgmt.example"},
          {"tornel1", "t1.example"},
          {"tornel2", "t2.example"},
          {"tornel3", "10.1.2.3"},
          {"tornel3Port", "20013"},
          {"tornel5Port", "1024"},
          {"vncManaged", "false"},
          {"locationRefreshInterval", "60"},
          {"deviceState", "2"}}},
        {"only the legacy file: moved into place",
         {},
         "[General]\ntickleInterval=300\ntornel2IP=t2.example\ntornel2Port=20013\n" + fixedName,
         {{"tickleInterval", "300"}, {"tornel2", "t2.example"}, {"tornel2Port", "20013"}}},
        {"both files: the legacy file stays and is ignored",
         "[General]\ntickleInterval=400\n" + fixedName,
         "[General]\ntickleInterval=300\n" + fixedName,
         {{"tickleInterval", "400"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vttest::Sandbox s;
        if (!c.prefs.isEmpty()) {
            ASSERT_TRUE(s.setPreferences(c.prefs));
        }
        if (!c.legacy.isEmpty()) {
            ASSERT_TRUE(vttest::writeFile(s.hostPath(kLegacyFile), c.legacy));
        }
        startAndStop(s);

        // The changes are laid over the defaults: in the legacy case tickleInterval turns from 120
        // into 300 and the keys not listed keep their default.
        KeyValues expected = savedDefaults();
        for (auto it = c.changes.cbegin(); it != c.changes.cend(); ++it)
            expected.insert(it.key(), it.value());
        expectSavedPreferences(s.hostPath(kPrefsFile), expected);
        if (c.prefs.isEmpty()) {
            // With only the legacy file present it must be gone, since it was moved and not
            // copied.
            EXPECT_FALSE(QFileInfo::exists(s.hostPath(kLegacyFile)));
        } else if (!c.legacy.isEmpty()) {
            // When both files exist the legacy one has to stay as it was, byte for byte.
            EXPECT_EQ(vttest::readFile(s.hostPath(kLegacyFile)), c.legacy);
        }
        EXPECT_FALSE(QFileInfo::exists(s.hostPath(kSystemStoreFile)));
        // The log runs at the validated level.
        EXPECT_TRUE(s.logText().contains(QStringLiteral("|main|INFO|CLIENT|Setting debug level to: 10\n")))
            << s.logText().toStdString();
    }
}

// Paths that an strace log (-f -y -e trace=%file) shows being created,
// changed or removed, successfully or not.
QStringList writtenPaths(const QByteArray &trace)
{
    static const QSet<QString> kChanging = {
        "creat",     "mkdir",   "mkdirat",   "rmdir",     "rename",      "renameat",     "renameat2", "link",
        "linkat",    "symlink", "symlinkat", "unlink",    "unlinkat",    "truncate",     "chmod",     "fchmodat",
        "fchmodat2", "chown",   "lchown",    "fchownat",  "utime",       "utimes",       "utimensat", "futimesat",
        "mknod",     "mknodat", "setxattr",  "lsetxattr", "removexattr", "lremovexattr", "mount",     "umount2"};
    // Splits "123 rename(args" into the name and the arguments; the process number in front is
    // optional.
    static const QRegularExpression call(QStringLiteral("^(?:\\d+ +)?(\\w+)\\((.*)$"));
    // An optional decoded descriptor ("7</etc/xdg>, ", "AT_FDCWD</>, ") and
    // a quoted path.
    static const QRegularExpression pathArg(
        QStringLiteral("(?:(?:\\d+|AT_FDCWD)<([^>]*)>, )?\"((?:[^\"\\\\]|\\\\.)*)\""));
    static const QRegularExpression writeFlags(QStringLiteral("O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_TMPFILE"));
    QStringList paths;
    for (const QByteArray &raw : trace.split('\n')) {
        const QRegularExpressionMatch m = call.match(QString::fromUtf8(raw));
        if (!m.hasMatch())
            continue; // resumed calls, exits and signals carry no paths
        const QString name = m.captured(1);
        const QString args = m.captured(2);
        // The prefix also matches openat2. Opening counts only with one of the writing flags, so
        // files that are merely read are left out.
        const bool opens = name == QLatin1String("open") || name.startsWith(QLatin1String("openat"));
        if (!(opens && writeFlags.match(args).hasMatch()) && !kChanging.contains(name))
            continue;
        QStringList found;
        for (auto it = pathArg.globalMatch(args); it.hasNext();) {
            const QRegularExpressionMatch p = it.next();
            // For openat(5</etc/xdg>, "Vantrell") this gives /etc/xdg/Vantrell. A relative path
            // without a decoded folder is marked instead of dropped, and insideSandbox then
            // refuses it.
            QString path = p.captured(2);
            if (!path.startsWith(QLatin1Char('/')))
                path = p.captured(1).isEmpty() ? QStringLiteral("(relative) ") + path
                                               : p.captured(1) + QLatin1Char('/') + path;
            found << path;
        }
        if (name.startsWith(QLatin1String("symlink")) && !found.isEmpty())
            found = QStringList{found.last()}; // the first one is only the link's text
        for (const QString &path : found)
            if (!path.startsWith(QLatin1String("/proc/self/fd/"))) // the source of a link to an open file
                paths << name + QLatin1Char(' ') + path;
    }
    return paths;
}

// The sandbox's own folders, which lie under its root.
bool insideSandbox(const QString &entry)
{
    static const QStringList kFolders = {QStringLiteral("/var/log"), QStringLiteral("/var/run"),
                                         QStringLiteral("/var/Vantrell"), QStringLiteral("/usr/local/etc"),
                                         QStringLiteral("/etc/xdg")};
    // Cuts off the call's name at the first space, so "rename /etc/xdg/a" gives /etc/xdg/a and
    // later spaces in a path are kept.
    const QString path = entry.mid(entry.indexOf(QLatin1Char(' ')) + 1);
    if (path == QLatin1String("/dev/null"))
        return true;
    for (const QString &folder : kFolders)
        if (path == folder || path.startsWith(folder + QLatin1Char('/')))
            return true;
    return false;
}

// Sets a variable for the length of a scope and then puts back the earlier state. The name is kept
// as a pointer, so the text must outlive the object.
struct EnvironmentOverride
{
    EnvironmentOverride(const char *name, const QByteArray &value)
        : name(name)
        , had(qEnvironmentVariableIsSet(name))
        , old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvironmentOverride() { had ? qputenv(name, old) : qunsetenv(name); }
    const char *name;
    bool had;
    QByteArray old;
};

TEST(VtcldPreferences, WithoutAnyFileTheSystemStoreIsWrittenInsideTheSandboxOnly)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    ASSERT_FALSE(strace.isEmpty()) << "strace is missing (scripts/setup.sh installs it)";
    // Noted before the start and compared afterwards, so the test also works on a machine that has
    // these files already.
    const bool machineHadStore = QFileInfo::exists(QStringLiteral("/etc/xdg/Vantrell"));
    const bool machineHadPrefs = QFileInfo::exists(kPrefsFile);

    // A caller's XDG_CONFIG_DIRS would move Qt's system scope elsewhere.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    // The folder must still be empty at the end: a daemon that received this variable would put
    // its system store there.
    EnvironmentOverride xdg("XDG_CONFIG_DIRS", QFile::encodeName(elsewhere.path()));

    vttest::Sandbox s;
    // The trace goes to a path inside the sandbox. Descriptors are decoded, so that writtenPaths
    // can complete relative paths, and the raised text limit keeps long paths from being cut.
    ASSERT_TRUE(
        s.startProgram(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"), QStringLiteral("-s"),
                                QStringLiteral("4096"), QStringLiteral("-e"), QStringLiteral("trace=%file"),
                                QStringLiteral("-o"), QStringLiteral("/var/log/vtcld.trace"), vttest::vtcldBinary()}));
    ASSERT_TRUE(s.waitForLogLine(QStringLiteral("|SSL Version: "), kStartTimeoutMs))
        << s.logText().toStdString() << s.standardError().toStdString();
    // The sandbox's process is strace; the daemon's PID is in its PID file.
    const qint64 daemonPid = vttest::readFile(s.pidFile()).split('\n').value(0).toLongLong();
    // A missing or unreadable PID file gives 0, and kill with 0 would signal the test's own
    // process group, so the test must stop here.
    ASSERT_GT(daemonPid, 0);
    ASSERT_EQ(::kill(pid_t(daemonPid), SIGTERM), 0);
    ASSERT_TRUE(s.waitForExit(kStopTimeoutMs));
    // strace ends with its program and passes on the exit code, so this is the daemon's result.
    EXPECT_EQ(s.exitCode(), 0) << s.standardError().toStdString();

    const QByteArray trace = vttest::readFile(s.hostPath(QStringLiteral("/var/log/vtcld.trace")));
    const QStringList written = writtenPaths(trace);
    // A save may replace the file by renaming or write it directly. Finding either also proves
    // that the trace was understood; an empty list would pass the check for outside paths without
    // showing anything.
    EXPECT_TRUE(written.contains(QStringLiteral("rename ") + kSystemStoreFile)
                || written.contains(QStringLiteral("openat ") + kSystemStoreFile))
        << written.join('\n').toStdString();
    QStringList outside;
    for (const QString &entry : written)
        if (!insideSandbox(entry))
            outside << entry;
    EXPECT_TRUE(outside.isEmpty()) << outside.join('\n').toStdString();
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    EXPECT_EQ(QFileInfo::exists(QStringLiteral("/etc/xdg/Vantrell")), machineHadStore);
    EXPECT_EQ(QFileInfo::exists(kPrefsFile), machineHadPrefs);

    // The first save created the system store, private to its owner, with
    // every key.
    const QString store = s.hostPath(kSystemStoreFile);
    ASSERT_TRUE(QFileInfo::exists(store));
    struct stat st
    { };
    ASSERT_EQ(::stat(QFile::encodeName(store).constData(), &st), 0);
    // Masks off the file type and keeps the permission bits: reading and writing for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const KeyValues saved = generalSection(vttest::readFile(store));
    // The 22 single keys and the five tornel pairs of savedDefaults.
    EXPECT_EQ(saved.size(), 32);
    EXPECT_EQ(saved.value(QStringLiteral("server")), QStringLiteral("no.server.set"));
    EXPECT_EQ(saved.value(QStringLiteral("tickleInterval")), QStringLiteral("120"));
    // Without a preferences file the settings go to the system store alone; saving does not create
    // the other file.
    EXPECT_FALSE(QFileInfo::exists(s.hostPath(kPrefsFile)));
}

} // namespace
