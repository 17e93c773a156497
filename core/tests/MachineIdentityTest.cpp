#include "core/Log.h"
#include "core/MachineIdentity.h"

#include "core/tests/PythonOracle.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The two numbers of the identity as Python computes them.
QString pythonHostAndFsid()
{
    return QString::fromUtf8(
        pythonOutput(QStringLiteral("import ctypes, os\n"
                                    "libc = ctypes.CDLL(None)\n"
                                    "libc.gethostid.restype = ctypes.c_long\n"
                                    "print('%d-%d' % (libc.gethostid(), os.statvfs('/').f_fsid), end='')\n")));
}

QString pythonSha1(const QByteArray &data)
{
    return QString::fromUtf8(
        pythonOutput(QStringLiteral("import hashlib, sys\n"
                                    "print(hashlib.sha1(sys.argv[1].encode('utf-8')).hexdigest(), end='')\n"),
                     {QString::fromUtf8(data)}));
}

class MachineIdentityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        VT::setSystemRootForTest(dir.path());
        VT::setContainerFlagForTest(0);
    }
    void TearDown() override
    {
        VT::setSystemRootForTest(QString());
        VT::setContainerFlagForTest(-1);
        qunsetenv("VTCLD_CLIENT_NAME");
    }
    void put(const char *path, const QByteArray &content)
    {
        ASSERT_TRUE(vttest::writeFile(dir.path() + QLatin1String(path), content));
    }
    QTemporaryDir dir;
};

TEST_F(MachineIdentityTest, SourcesAreTakenInOrderAndUnchanged)
{
    const QString numbers = pythonHostAndFsid();
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^-?\\d+-\\d+$")).match(numbers).hasMatch()) << qPrintable(numbers);

    // No readable source: the identity ends with the separator.
    EXPECT_EQ(VT::readMachineIdentity(), numbers + QLatin1Char('-'));

    put("/sys/class/dmi/id/product_uuid", "4C4C4544-0042-3510-8051-B7C04F4E3732\n");
    EXPECT_EQ(VT::readMachineIdentity(), numbers + QStringLiteral("-4C4C4544-0042-3510-8051-B7C04F4E3732\n"));

    put("/etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(VT::readMachineIdentity(), numbers + QStringLiteral("-0123456789abcdef0123456789abcdef\n"));

    put("/var/lib/dbus/machine-id", "  fedcba9876543210fedcba9876543210 \n\n");
    EXPECT_EQ(VT::readMachineIdentity(), numbers + QStringLiteral("-  fedcba9876543210fedcba9876543210 \n\n"));
}

TEST_F(MachineIdentityTest, ContainerIdentityIsTheClientName)
{
    VT::setContainerFlagForTest(1);
    put("/etc/machine-id", "0123456789abcdef0123456789abcdef\n");

    qputenv("VTCLD_CLIENT_NAME", "lab-runner-07");
    EXPECT_EQ(VT::readMachineIdentity(), QStringLiteral("lab-runner-07"));
    qunsetenv("VTCLD_CLIENT_NAME");
    EXPECT_EQ(VT::readMachineIdentity(), QString());
}

TEST(MachineIdentityContainerFlag, PresentButEmptyCountsAsSet)
{
    // The flag is read once per process, so this check runs in a child process.
    if (qEnvironmentVariableIsSet("VT_CHILD_CONTAINER_CHECK")) {
        std::printf("<<%s>>", qPrintable(VT::machineIdentity()));
        std::fflush(stdout);
        std::_Exit(0);
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VT_CHILD_CONTAINER_CHECK"), QStringLiteral("1"));
    env.insert(QStringLiteral("VANTRELL_INSIDE_DOCKER_VERSION"), QString());
    env.insert(QStringLiteral("VTCLD_CLIENT_NAME"), QStringLiteral("kiosk-42"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MachineIdentityContainerFlag.PresentButEmptyCountsAsSet")});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_TRUE(child.readAllStandardOutput().contains("<<kiosk-42>>"));
}

TEST_F(MachineIdentityTest, IdentityIsComputedOnceAndFingerprintIsSha1OfItWithScheme)
{
    VT::setSystemRootForTest(QString());
    VT::setContainerFlagForTest(-1);
    const QString identity = VT::machineIdentity();
    EXPECT_EQ(VT::machineIdentity(), identity);
    if (identity.isEmpty())
        GTEST_SKIP() << "running in a container without a client name";
    EXPECT_EQ(VT::machineFingerprint(), pythonSha1(identity.toUtf8() + "3"));
    EXPECT_EQ(VT::machineFingerprint(), VT::machineFingerprint());
}

TEST(MachineFingerprintFallback, EmptyContainerNameGivesRandomFingerprintsAndOneFatalLine)
{
    // Runs in a child so that the cached identity is computed empty there.
    if (qEnvironmentVariableIsSet("VT_CHILD_FALLBACK_CHECK")) {
        VT::Log::initialize(qEnvironmentVariable("VT_CHILD_LOG"), 99, false, "CLIENT");
        std::printf("\nFP %s\nFP %s\n", qPrintable(VT::machineFingerprint()), qPrintable(VT::machineFingerprint()));
        std::fflush(stdout);
        std::_Exit(0);
    }
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("vtcld.log"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VT_CHILD_FALLBACK_CHECK"), QStringLiteral("1"));
    env.insert(QStringLiteral("VT_CHILD_LOG"), log);
    env.insert(QStringLiteral("VANTRELL_INSIDE_DOCKER_VERSION"), QStringLiteral("24.0"));
    env.remove(QStringLiteral("VTCLD_CLIENT_NAME"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MachineFingerprintFallback.*")});
    ASSERT_TRUE(child.waitForFinished(60000));
    QList<QByteArray> prints;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n'))
        if (line.startsWith("FP "))
            prints.append(line.mid(3));
    ASSERT_GE(prints.size(), 2);
    const QRegularExpression hex(QStringLiteral("^[0-9a-f]{40}$"));
    EXPECT_TRUE(hex.match(QString::fromLatin1(prints[0])).hasMatch()) << prints[0].constData();
    EXPECT_TRUE(hex.match(QString::fromLatin1(prints[1])).hasMatch()) << prints[1].constData();
    EXPECT_NE(prints[0], prints[1]);
    const QByteArray lines = vttest::readFile(log);
    EXPECT_EQ(lines.count("|FATAL|CLIENT|Failed to get the serial number of this machine. "
                          "Falling back to a random fingerprint.\n"),
              2);
}

TEST_F(MachineIdentityTest, DnsServersFromResolvConf)
{
    EXPECT_TRUE(VT::dnsServers().isEmpty()); // no file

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
