// The system information scanner against independent readings of this
// machine (/proc/meminfo, stat -f, /sys, uname, lsb_release), cpuinfo
// fixtures, stub "lsb_release" programs first on PATH and overcommit
// settings fixtures.
#include "inventory/SystemInfoScanner.h"
#include "model/VTIOperatingSystem.h"
#include "testing/EnvironmentOverride.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace {

// Runs the command through /bin/sh and returns its output trimmed, so the line feed that ends most
// tool output does not disturb comparisons or number parsing.
QString shell(const QString &command)
{
    return QString::fromUtf8(vttest::outputOrFail(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}))
        .trimmed();
}

// The processors online, counted from the ranges of /sys ("0-3,6,8-9").
qlonglong onlineProcessors()
{
    qlonglong count = 0;
    const QString ranges =
        QString::fromLatin1(vttest::readFile(QStringLiteral("/sys/devices/system/cpu/online"))).trimmed();
    for (const QString &range : ranges.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList ends = range.split(QLatin1Char('-'));
        // A range includes both its ends, hence the + 1: "0-3,6,8-9" adds 4, then 1, then 2, which
        // makes 7 processors.
        count += ends.size() == 2 ? ends[1].toLongLong() - ends[0].toLongLong() + 1 : 1;
    }
    return count;
}

struct RootFs
{
    qlonglong total = 0;
    qlonglong available = 0;
};

// Reads the size of / in bytes. stat prints the block size, the total blocks and the blocks an
// ordinary user may still take, so "4096 1000 400" gives a total of 4096000 and 1638400 available.
// A field missing from the output counts as 0.
RootFs statFs()
{
    const QStringList f = shell(QStringLiteral("stat -f -c '%S %b %a' /")).split(QLatin1Char(' '));
    return {f.value(0).toLongLong() * f.value(1).toLongLong(), f.value(0).toLongLong() * f.value(2).toLongLong()};
}

// A stub "lsb_release" in a folder of its own, put first on PATH while the
// object lives. "@DIR@" in the body stands for that folder.
class StubLsbRelease
{
public:
    explicit StubLsbRelease(const QByteArray &body)
        : m_path("PATH", pathFor(body))
    {
        // Null and empty are different bodies here: only a null one means that no program is
        // written, while an empty one would still give a script that prints nothing.
        if (body.isNull())
            return;
        const QString program = m_dir.filePath(QStringLiteral("lsb_release"));
        // The placeholder is replaced in a copy, because QByteArray::replace changes the array it
        // is called on and the body is const.
        QByteArray script = body;
        script.replace("@DIR@", m_dir.path().toUtf8());
        vttest::writeFile(program, "#!/bin/sh\n" + script + "\n");
        // Without the execute permission the stub could not be started as a program.
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString file(const QString &name) const { return m_dir.filePath(name); }

private:
    // Without a body the empty folder alone is the PATH: no lsb_release at all.
    QByteArray pathFor(const QByteArray &body) const
    {
        // Runs while the constructor is still initialising members, so it may use m_dir but not
        // m_path.
        const QByteArray folder = m_dir.path().toUtf8();
        return body.isNull() ? folder : folder + ':' + qgetenv("PATH");
    }

    // Must stay declared before m_path: members are initialised in declaration order, and the
    // initialiser of m_path asks pathFor for the path of this folder.
    QTemporaryDir m_dir;
    vttest::EnvironmentOverride m_path;
};

// Signal 0 delivers nothing and only checks that the process exists. ESRCH tells a missing process
// from one that may not be signalled. A process that has ended but was not yet reaped still exists
// for kill, so true also means that its parent has collected it.
bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// The pids of the processes whose parent is this test program.
QList<qint64> childProcesses()
{
    QList<qint64> children;
    const QString self = QString::number(::getpid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        // Only the folders of /proc with a number for a name are processes; others, such as "sys",
        // are passed over.
        if (!numeric)
            continue;
        const QByteArray stat = vttest::readFile(QStringLiteral("/proc/%1/stat").arg(entry));
        // The parent is the second field after the command name, which may hold blanks.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // For "42 (my prog) S 17 ..." the text after the last ")" and its blank is "S 17 ...", so
        // index 0 is the state and index 1 the parent, 17. An empty text has no field 1 and
        // matches nothing.
        if (fields.value(1) == self.toLatin1())
            children << pid;
    }
    return children;
}

} // namespace

// One scan on the pool, every key compared with a reading of its own.
TEST(SystemInfoScanner, RecordAgreesWithIndependentReadings)
{
    // TZ unset: the zone is the one /etc/localtime links to.
    vttest::EnvironmentOverride tz("TZ", std::nullopt);
    SystemInfoScanner scanner;
    // The root file system is read before and after the scan, so the scanner's own reading falls
    // between the two.
    const RootFs before = statFs();
    ASSERT_TRUE(scanner.startScan());
    // The scan ends asynchronously, so events are processed until the record has data, for at most
    // 60 seconds. The assertion stops the test here, since the comparisons below would mean
    // nothing on an empty record.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return !scanner.lastResult().data().isEmpty(); }, 60000));
    const RootFs after = statFs();
    const VTIPlatformClient &r = scanner.lastResult();

    const QString mhz = shell(QStringLiteral("awk -F': *' '/^cpu MHz/ {print $2; exit}' /proc/cpuinfo"));
    QStringList expectedKeys{"cpu_count",        "cpu_type", "device_name", "free_disk_space",
                             "operating_system", "ram_size", "time_zone",   "total_disk_space"};
    if (mhz.toDouble() > 0)
        expectedKeys << QStringLiteral("cpu_speed");
    // The key lists are compared in order, and cpu_speed was appended at the end, so the expected
    // list has to be sorted.
    expectedKeys.sort();
    EXPECT_EQ(r.data().keys(), expectedKeys);
    for (const char *key : {"cpu_count", "cpu_speed", "free_disk_space", "ram_size", "total_disk_space"}) {
        // cpu_speed may be absent, and the comparison of the key lists above already covers
        // missing keys.
        if (r.contains(QLatin1String(key))) {
            EXPECT_EQ(r.value(QLatin1String(key)).typeId(), QMetaType::LongLong) << key;
        }
    }

    const qlonglong memTotalKb = shell(QStringLiteral("awk '/^MemTotal:/ {print $2}' /proc/meminfo")).toLongLong();
    // /proc/meminfo counts in units of 1024 bytes, while the record holds bytes.
    EXPECT_EQ(r.ramSize(), memTotalKb * 1024);

    // The root file system is shared with other builds: its free space moves
    // between the readings, its size does not.
    EXPECT_EQ(r.totalDiskSpace(), before.total);
    // 512 MiB, allowed on either side of the two readings for what other programs write or delete
    // in between.
    constexpr qlonglong kSlack = 512ll * 1024 * 1024; // bytes
    EXPECT_GE(r.freeDiskSpace(), qMin(before.available, after.available) - kSlack);
    EXPECT_LE(r.freeDiskSpace(), qMax(before.available, after.available) + kSlack);

    EXPECT_EQ(r.deviceName(),
              QString::fromUtf8(vttest::readFile(QStringLiteral("/proc/sys/kernel/hostname"))).trimmed());
    // The awk field separator takes in the blanks after the colon, so $2 starts with the model
    // itself.
    EXPECT_EQ(r.cpuType(), shell(QStringLiteral("awk -F': *' '/^model name/ {print $2; exit}' /proc/cpuinfo")));
    if (r.contains(QStringLiteral("cpu_speed"))) {
        // Frequency scaling moves the clock between two readings.
        const double independent = mhz.toDouble() * 1e6;
        // The bounds are half and twice the independent reading: at 2000 MHz anything between 1
        // GHz and 4 GHz passes.
        EXPECT_GT(double(r.cpuSpeed()), independent * 0.5);
        EXPECT_LT(double(r.cpuSpeed()), independent * 2.0);
    }
    EXPECT_EQ(r.cpuCount(), onlineProcessors());

    const VTIOperatingSystem os = r.operatingSystem();
    const QStringList release = shell(QStringLiteral("uname -r | cut -d- -f1")).split(QLatin1Char('.'));
    // A release such as "6.1.0-18-amd64" is cut at the first dash and gives "6.1.0". Passing each
    // part through toInt turns a missing one into 0, so "6.8" is expected as "6.8.0".
    EXPECT_EQ(os.version(), QStringLiteral("%1.%2.%3")
                                .arg(release.value(0).toInt())
                                .arg(release.value(1).toInt())
                                .arg(release.value(2).toInt()));
    // The stored value and the typed getter are checked separately: the record carries the text
    // "LIN", which type() maps to the enumerator.
    EXPECT_EQ(os.value(QStringLiteral("type")), QVariant(QStringLiteral("LIN")));
    EXPECT_EQ(os.type(), VTIOperatingSystem::EType::Linux);
    // The build must be present although it is empty; build() alone could not tell an empty value
    // from a missing key.
    EXPECT_TRUE(os.contains(QStringLiteral("build")));
    EXPECT_EQ(os.build(), QString());
    // Quotes are stripped as the scanner does it. A missing or silent lsb_release leaves the text
    // empty, and the expected name is then "Linux".
    const QString lsb = shell(QStringLiteral("lsb_release -ds 2>/dev/null | tr -d '\"'"));
    EXPECT_EQ(os.name(), lsb.isEmpty() ? QStringLiteral("Linux") : lsb);

    // The identity hash follows the final values, whatever order set them.
    VTIOperatingSystem other;
    other.setName(os.name());
    other.setType(VTIOperatingSystem::EType::Linux);
    other.setBuild(QString());
    other.setVersion(os.version());
    // Checked first because two missing hashes would also compare equal in the next line.
    EXPECT_FALSE(os.value(QStringLiteral("unique_hash")).toString().isEmpty());
    EXPECT_EQ(os.value(QStringLiteral("unique_hash")), other.value(QStringLiteral("unique_hash")));

    const QString zoneLink = shell(QStringLiteral("readlink -f /etc/localtime"));
    const qsizetype at = zoneLink.indexOf(QLatin1String("zoneinfo/"));
    ASSERT_GE(at, 0) << qPrintable(zoneLink);
    // "zoneinfo/" has 9 characters, so "/usr/share/zoneinfo/Europe/Berlin" gives "Europe/Berlin".
    // The assertion above keeps an index of -1 from cutting the link at an arbitrary place.
    const QString zone = zoneLink.mid(at + 9);
    const QString reported = r.timeZone();
    // "Etc/UTC" and "UTC" name one zone.
    EXPECT_TRUE(reported == zone || (zone == QLatin1String("Etc/UTC") && reported == QLatin1String("UTC")))
        << qPrintable(reported) << " / " << qPrintable(zone);
}

// Feeds small cpuinfo texts to loadFromSystem. The model falls back to "N.A.", and the speed tells
// two failures apart: -1 when no cpu MHz line was found, 0 when the line is there but holds no
// number.
TEST(SystemInfoScanner, ProcessorFromCpuInfoFiles)
{
    struct Case
    {
        const char *name;
        const char *content;
        const char *model;
        // In hertz, the MHz value times 1000000: 2199.998 becomes 2199998000.
        qint64 speed;
    };
    const Case cases[] = {
        {"blanks around the model, fractional MHz",
         "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t:   Intel(R) Xeon(R) CPU  \ncpu MHz\t\t: 2199.998\n\n",
         "Intel(R) Xeon(R) CPU", 2199998000},
        {"no cpu MHz line (ARM)", "processor\t: 0\nBogoMIPS\t: 48.00\nmodel name\t: ARMv8 Processor\n",
         "ARMv8 Processor", -1},
        {"cpu MHz of 0", "model name\t: Idle\ncpu MHz\t\t: 0\n", "Idle", 0},
        {"cpu MHz not a number", "model name\t: Odd\ncpu MHz\t\t: fast\n", "Odd", 0},
        {"no model name", "processor\t: 0\ncpu MHz\t\t: 1000\n", "N.A.", 1000000000},
        {"only the first block counts", "processor\t: 0\ncpu MHz\t\t: 1500.5\n\nprocessor\t: 1\nmodel name\t: Second\n",
         "N.A.", 1500500000},
        {"keys are case-sensitive", "Model Name\t: Shouting\nCPU MHz\t\t: 900\n", "N.A.", -1},
        {"a value with a further colon is skipped", "model name\t: AMD: Ryzen\n", "N.A.", -1},
        {"a later line wins", "model name\t: First\nmodel name\t: Later\ncpu MHz\t: 1\ncpu MHz\t: 2\n", "Later",
         2000000},
        {"empty file", "", "N.A.", -1},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        const QString path = dir.filePath(QStringLiteral("cpuinfo"));
        // The cases share one path, so each write has to replace the fixture of the case before
        // it.
        ASSERT_TRUE(vttest::writeFile(path, c.content));
        const CpuInfo info = SystemInfoScanner::loadFromSystem(path);
        EXPECT_EQ(info.model, QString::fromLatin1(c.model)) << c.name;
        EXPECT_EQ(info.speed, c.speed) << c.name;
    }

    // Capturing starts only after the table, so the exact comparison below sees just the warning
    // about the absent file.
    vttest::LogCapture log;
    const QString missing = dir.filePath(QStringLiteral("absent"));
    const CpuInfo none = SystemInfoScanner::loadFromSystem(missing);
    EXPECT_EQ(none.model, QStringLiteral("N.A."));
    EXPECT_EQ(none.speed, -1);
    EXPECT_EQ(log.messages(QStringLiteral("WARN")),
              QStringList{QStringLiteral("[loadFromSystem] failed to open file %1").arg(missing)});
}

// The text counts even when the program exits with an error code, but not when it dies from a
// signal. Quotes and outer blanks are removed, and if nothing is left the name is "Linux".
TEST(SystemInfoScanner, DistributionNameFromLsbRelease)
{
    struct Case
    {
        const char *name;
        QByteArray body; // null: no lsb_release on PATH
        const char *expected;
    };
    const Case cases[] = {
        {"quoted, ended by a line feed", "printf '\"Debian GNU/Linux 12 (bookworm)\"\\n'",
         "Debian GNU/Linux 12 (bookworm)"},
        {"quotes inside, blanks around", "printf '  Ubuntu \"Noble\" 24.04 \\n\\n'", "Ubuntu Noble 24.04"},
        {"non-zero exit with text", "echo 'Fedora Linux 40'; exit 3", "Fedora Linux 40"},
        {"slow but within the wait", "/bin/sleep 0.3; echo Slowware 1", "Slowware 1"},
        {"silent", "exit 0", "Linux"},
        {"blank", "echo '   '", "Linux"},
        {"only quotes", "echo '\"\"'", "Linux"},
        {"text on standard error only", "echo 'Debian' >&2", "Linux"},
        {"crash after printing", "echo 'Half'; kill -SEGV $$", "Linux"},
        {"missing", QByteArray(), "Linux"},
    };
    for (const Case &c : cases) {
        // Lives for one pass of the loop, so each case runs with its own folder on PATH.
        StubLsbRelease stub(c.body);
        EXPECT_EQ(SystemInfoScanner::distributionName(10000), QString::fromLatin1(c.expected)) << c.name;
    }
}

// A helper that outlives the wait is killed, not left behind.
TEST(SystemInfoScanner, HungLsbReleaseIsKilled)
{
    // The shell writes its own pid and then exec turns that same process into sleep, so the pid in
    // the file is that of the process the scanner has to kill.
    StubLsbRelease stub("echo $$ > @DIR@/pid; exec /bin/sleep 600");
    // The wait of 2 seconds is far shorter than the sleep of 600, so only the time limit can end
    // this call.
    EXPECT_EQ(SystemInfoScanner::distributionName(2000), QStringLiteral("Linux"));
    // A helper that was killed but not reaped would still be listed in /proc with this program as
    // parent, so an empty list proves both steps.
    EXPECT_EQ(childProcesses(), QList<qint64>());
    // Under heavy load the stub may not have got as far as its first line.
    const qint64 pid = vttest::readFile(stub.file(QStringLiteral("pid"))).trimmed().toLongLong();
    // A missing or empty pid file gives 0, and kill with pid 0 addresses the caller's own process
    // group instead of one process.
    if (pid > 0) {
        EXPECT_TRUE(processGone(pid));
    }
}

// A cancelled scan does not wait the whole 30 s for a hung helper.
TEST(SystemInfoScanner, CancelEndsTheWaitForLsbRelease)
{
    StubLsbRelease stub("echo $$ > @DIR@/pid; exec /bin/sleep 600");
    InventoryScanner::Control control;
    QString name;
    // distributionName blocks its caller, so it runs on a thread of its own while this one cancels
    // it. The lambda refers to locals of the test, which therefore must not return before the
    // join.
    std::thread scan(
        [&] { name = SystemInfoScanner::distributionName(SystemInfoScanner::kLsbReleaseWaitMs, &control); });
    const QString pidFile = stub.file(QStringLiteral("pid"));
    // Waiting for the pid makes sure that the cancellation meets a running helper and not a scan
    // that has yet to start one.
    const bool started = vttest::waitUntil([&] { return !vttest::readFile(pidFile).trimmed().isEmpty(); }, 20000);
    control.cancel();
    // Has to come before the assertion: ASSERT_TRUE returns from the test on failure, and
    // destroying a thread that was not joined ends the whole program. After the join, name can be
    // read without a race.
    scan.join();
    ASSERT_TRUE(started);
    EXPECT_EQ(name, QStringLiteral("Linux"));
    EXPECT_TRUE(processGone(vttest::readFile(pidFile).trimmed().toLongLong()));
    EXPECT_EQ(childProcesses(), QList<qint64>());
}

// Mode 2 is the one that also reads the ratio. With a ratio of 100 only the line about strict
// allocation is logged, with 50 the three explaining lines follow it.
TEST(SystemInfoScanner, VmOvercommitSettingsLogLines)
{
    const QString strict = QStringLiteral("VM config: Allocation in the VM subsystem will be strict");
    struct Case
    {
        const char *name;
        QByteArray mode;  // null: no mode file
        QByteArray ratio; // null: no ratio file
        QStringList info, debug, fatal;
    };
    // %1 in the expected lines is the fixture folder.
    const Case cases[] = {
        {"no settings", QByteArray(), QByteArray(), {}, {"No VM overcommit settings found in /proc/sys"}, {}},
        {"mode 0", "0\n", QByteArray(), {"VM config: Allocation in the VM subsystem will overcommit"}, {}, {}},
        {"mode 1", "1\n", QByteArray(), {"VM config: Allocation in the VM subsystem will always succeed"}, {}, {}},
        {"mode 3", "3\n", QByteArray(), {}, {"VM config: Unrecognized value 3 in %1/overcommit_memory"}, {}},
        {"mode not a number",
         "often\n",
         QByteArray(),
         {},
         {},
         {"VM config: Unrecognized value in %1/overcommit_memory"}},
        {"strict, ratio 50",
         "2\n",
         "50\n",
         {strict,
          "VM config: Only 50% of the total memory will be available to user processes, including Vantrell software",
          "VM config: If experiencing random crashes, it may be due to memory allocation errors being hidden on Linux",
          "VM config: It is possible to change this ratio by changing the value in %1/overcommit_ratio"},
         {},
         {}},
        {"strict, ratio 100", "2\n", "100\n", {strict}, {}, {}},
        {"strict, no ratio file",
         "2\n",
         QByteArray(),
         {strict},
         {},
         {"VM config: Could not open %1/overcommit_ratio for reading"}},
        {"strict, ratio not a number",
         "2\n",
         "half\n",
         {strict},
         {},
         {"VM config: Unrecognized value in %1/overcommit_ratio"}},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        // Null leaves the file out altogether, which is a different case from a file with unusable
        // text.
        if (!c.mode.isNull()) {
            ASSERT_TRUE(vttest::writeFile(dir.filePath(QStringLiteral("overcommit_memory")), c.mode));
        }
        if (!c.ratio.isNull()) {
            ASSERT_TRUE(vttest::writeFile(dir.filePath(QStringLiteral("overcommit_ratio")), c.ratio));
        }
        // Puts the fixture folder into the expected lines. Lines without %1 are left alone because
        // QString::arg prints a warning when it finds no marker to replace; the "50% of" in one
        // line is no marker.
        const auto filled = [&](const QStringList &lines) {
            QStringList out;
            for (const QString &line : lines)
                out << (line.contains(QLatin1String("%1")) ? line.arg(dir.path()) : line);
            return out;
        };
        vttest::LogCapture log;
        SystemInfoScanner::logVmOvercommitSettings(dir.path());
        // Whole lists are compared for all three levels, so an empty list in the table also proves
        // that nothing was logged at that level.
        EXPECT_EQ(log.messages(QStringLiteral("INFO")), filled(c.info)) << c.name;
        EXPECT_EQ(log.messages(QStringLiteral("DEBUG")), filled(c.debug)) << c.name;
        EXPECT_EQ(log.messages(QStringLiteral("FATAL")), filled(c.fatal)) << c.name;
    }

    // An unreadable mode file (a folder in its place).
    QTemporaryDir dir;
    // The path exists but cannot be opened as a file, so a FATAL line is expected and not the
    // DEBUG line for missing settings.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("overcommit_memory")));
    vttest::LogCapture log;
    SystemInfoScanner::logVmOvercommitSettings(dir.path());
    EXPECT_EQ(
        log.messages(QStringLiteral("FATAL")),
        QStringList{QStringLiteral("VM config: Could not open %1/overcommit_memory for reading").arg(dir.path())});
}
