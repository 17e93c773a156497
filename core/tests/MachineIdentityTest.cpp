/*
 * Checks how the identity text of a machine is built, how the fingerprint is hashed from it, and
 * which name servers are read from resolv.conf. The fixture tests put files into a substitute
 * system root and control the client name variable, then call the reading functions directly.
 * Expected numbers and hashes come from Python, so the C++ results are compared with an
 * independent calculation. Tests that depend on values kept for the life of a process start
 * themselves again in a child process with a prepared environment.
 */
#include "core/Log.h"
#include "core/MachineIdentity.h"

#include "core/tests/PythonOracle.h"
#include "testing/EnvironmentOverride.h"
#include "testing/LogCapture.h"
#include "testing/SystemRootFolder.h"
#include "testing/TestSupport.h"

#include <QCryptographicHash>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The two numbers of the identity as Python computes them.
QString pythonHostAndFsid()
{
    // ctypes takes a C function's result as int unless told otherwise, so the long return type
    // must be declared or a 64-bit host id could be cut. The empty end keeps a newline out of the
    // text, which is compared exactly.
    return QString::fromUtf8(
        pythonOutput(QStringLiteral("import ctypes, os\n"
                                    "libc = ctypes.CDLL(None)\n"
                                    "libc.gethostid.restype = ctypes.c_long\n"
                                    "print('%d-%d' % (libc.gethostid(), os.statvfs('/').f_fsid), end='')\n")));
}

QString pythonSha1(const QByteArray &data)
{
    // The data travels as a command-line argument, so it has to be valid UTF-8 without zero bytes.
    return QString::fromUtf8(
        pythonOutput(QStringLiteral("import hashlib, sys\n"
                                    "print(hashlib.sha1(sys.argv[1].encode('utf-8')).hexdigest(), end='')\n"),
                     {QString::fromUtf8(data)}));
}

class MachineIdentityTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body.
    void SetUp() override { ASSERT_TRUE(system.isValid()); }
    void put(const char *path, const QByteArray &content)
    {
        // The assertion leaves only this helper. A test whose file could not be put goes on, with
        // the failure recorded.
        ASSERT_TRUE(system.put(QString::fromLatin1(path), content));
    }
    vttest::SystemRootFolder system;
    // Starts out unset, so a name in the surrounding environment cannot change a result.
    vttest::EnvironmentOverride clientName{"VTCLD_CLIENT_NAME", std::nullopt};
};

TEST_F(MachineIdentityTest, SourcesAreTakenInOrderAndUnchanged)
{
    const QString numbers = pythonHostAndFsid();
    // Only the first number may carry a minus sign. An empty or failed Python answer stops the
    // test here.
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^-?\\d+-\\d+$")).match(numbers).hasMatch()) << qPrintable(numbers);

    // No readable source: the identity ends with the separator.
    EXPECT_EQ(VT::readMachineIdentity(false), numbers + QLatin1Char('-'));

    // Files are added from lowest to highest precedence and stay in place, so each step shows the
    // new file winning over the earlier ones. The trailing newline belongs to the identity.
    put("/sys/class/dmi/id/product_uuid", "4C4C4544-0042-3510-8051-B7C04F4E3732\n");
    EXPECT_EQ(VT::readMachineIdentity(false), numbers + QStringLiteral("-4C4C4544-0042-3510-8051-B7C04F4E3732\n"));

    put("/etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(VT::readMachineIdentity(false), numbers + QStringLiteral("-0123456789abcdef0123456789abcdef\n"));

    // Blanks and both newlines are kept as well; trimming them would change the identity.
    put("/var/lib/dbus/machine-id", "  fedcba9876543210fedcba9876543210 \n\n");
    EXPECT_EQ(VT::readMachineIdentity(false), numbers + QStringLiteral("-  fedcba9876543210fedcba9876543210 \n\n"));
}

TEST_F(MachineIdentityTest, ContainerIdentityIsTheClientName)
{
    // A readable source is present to show that container mode takes neither it nor the two
    // numbers, even when the name is unset.
    put("/etc/machine-id", "0123456789abcdef0123456789abcdef\n");

    clientName.set(QByteArray("lab-runner-07"));
    EXPECT_EQ(VT::readMachineIdentity(true), QStringLiteral("lab-runner-07"));
    clientName.set(std::nullopt);
    EXPECT_EQ(VT::readMachineIdentity(true), QString());
}

TEST(MachineIdentityContainerFlag, PresentButEmptyCountsAsSet)
{
    // The flag is read once per process, so this check runs in a child process.
    if (!vttest::inTestChild()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VANTRELL_INSIDE_DOCKER_VERSION"), QString());
        env.insert(QStringLiteral("VTCLD_CLIENT_NAME"), QStringLiteral("kiosk-42"));
        const vttest::ProgramRun run = vttest::runThisTestInChild(env);
        // The parent only reports the outcome; the expectations below the block run in the child.
        EXPECT_TRUE(run.ok) << run.output.constData() << run.errorOutput.constData();
        return;
    }
    EXPECT_TRUE(VT::insideContainer());
    EXPECT_EQ(VT::machineIdentity(), QStringLiteral("kiosk-42"));
}

TEST(MachineIdentity, IdentityIsComputedOnceAndFingerprintIsSha1OfItWithScheme)
{
    const QString identity = VT::machineIdentity();
    EXPECT_EQ(VT::machineIdentity(), identity);
    // An empty identity has random fingerprints, so the comparisons below could not hold.
    if (identity.isEmpty())
        GTEST_SKIP() << "running in a container without a client name";
    // The scheme is one more character of the hashed text: identity "kiosk-42" is hashed as
    // "kiosk-423".
    EXPECT_EQ(VT::machineFingerprint(), pythonSha1(identity.toUtf8() + "3"));
    EXPECT_EQ(VT::machineFingerprint(), VT::machineFingerprint());
}

TEST(MachineFingerprintFallback, EmptyContainerNameGivesRandomFingerprintsAndOneFatalLine)
{
    // Runs in a child so that the cached identity is computed empty there.
    if (!vttest::inTestChild()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VANTRELL_INSIDE_DOCKER_VERSION"), QStringLiteral("24.0"));
        // With the container flag set and no name, the identity is empty in the child.
        env.remove(QStringLiteral("VTCLD_CLIENT_NAME"));
        const vttest::ProgramRun run = vttest::runThisTestInChild(env);
        EXPECT_TRUE(run.ok) << run.output.constData() << run.errorOutput.constData();
        return;
    }
    const vttest::LogCapture log(VT::Log::Debug, "CLIENT");
    const QString first = VT::machineFingerprint();
    const QString second = VT::machineFingerprint();
    const QRegularExpression hex(QStringLiteral("^[0-9a-f]{40}$"));
    EXPECT_TRUE(hex.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(hex.match(second).hasMatch()) << second.toStdString();
    // A fallback value is not kept: the second call draws a new one and logs again, hence two
    // equal messages below.
    EXPECT_NE(first, second);
    EXPECT_EQ(log.messages(QStringLiteral("FATAL")),
              QStringList(2, QStringLiteral("Failed to get the serial number of this machine. "
                                            "Falling back to a random fingerprint.")));
}

TEST_F(MachineIdentityTest, DnsServersFromResolvConf)
{
    EXPECT_TRUE(VT::dnsServers().isEmpty()); // no file

    // Only the first, second and last server lines count. A tab or a second blank after the
    // keyword, a host name and a capital N each rule a line out, while outer blanks and a trailing
    // comment do not. Repeated addresses are dropped, and IPv6 addresses gain brackets.
    put("/etc/resolv.conf", "# nameserver 9.9.9.9\n"
                            "search example.org\n"
                            "nameserver 192.0.2.53\n"
                            "  nameserver ::1  \n"
                            "nameserver\t198.51.100.1\n"
                            "nameserver  198.51.100.2\n"
                            "nameserver resolver.example.org\n"
                            "Nameserver 198.51.100.3\n"
                            "nameserver 192.0.2.53\n"
                            "nameserver ::1\n"
                            "nameserver 2001:db8::1 # comment\n");
    EXPECT_EQ(VT::dnsServers(),
              (QStringList{QStringLiteral("192.0.2.53"), QStringLiteral("[::1]"), QStringLiteral("[2001:db8::1]")}));
}

} // namespace
