#include "core/Log.h"
#include "core/MachineIdentity.h"
#include "core/ProcessFlags.h"
#include "security/ClientFingerprint.h"

#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// SHA-1 of "1" and of "2": the values the keeper never keeps.
const QString kBadOne = QStringLiteral("356a192b7913b04c54574d18c28d46e6395428ab");
const QString kBadTwo = QStringLiteral("da4b9237bacccdf19c0760cab7aec4a8359010b0");
// Any well-formed value that this machine would not compute.
const QString kOtherValue = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
const QString kBadLinePrefix = QStringLiteral("Detected a known bad stored fingerprint: ");

// The system-scope store and the log live in a temporary folder; the
// keeper's cache starts empty, as in a new process.
class ClientFingerprintTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, dir.filePath(QStringLiteral("system")));
        VT::setImagingMode(false);
        VT::ClientFingerprint::instance()->forgetCachedFingerprintForTest();
    }
    void TearDown() override { VT::setImagingMode(false); }

    QString storePath() const { return dir.filePath(QStringLiteral("system/Vantrell/Client.conf")); }
    QString logText(qsizetype fromByte = 0) const { return log.text(fromByte); }
    qsizetype logSize() const { return log.size(); }

    void putStored(const QString &value)
    {
        QSettings store(storePath(), QSettings::IniFormat);
        store.setValue(QStringLiteral("ClientMachineFingerprint"), value);
    }
    QVariant stored() const
    {
        return QSettings(storePath(), QSettings::IniFormat).value(QStringLiteral("ClientMachineFingerprint"));
    }
    // Identifies one version of the store file: a write replaces the file.
    QString fileVersion() const
    {
        struct stat info
        { };
        if (stat(QFile::encodeName(storePath()).constData(), &info) != 0)
            return QString();
        return QStringLiteral("%1/%2.%3").arg(info.st_ino).arg(info.st_mtim.tv_sec).arg(info.st_mtim.tv_nsec);
    }

    QTemporaryDir dir;
    vttest::LogCapture log{VT::Log::Debug, "CLIENT"};
};

bool isPlainFingerprint(const QString &value)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{40}$"));
    return hex.match(value).hasMatch();
}

} // namespace

TEST(Sha1Hex, GivesTheLowerCaseDigestWithoutSeparators)
{
    EXPECT_EQ(sha1Hex(QByteArray()), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    EXPECT_EQ(sha1Hex(QByteArrayLiteral("abc")), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(sha1Hex(QByteArrayLiteral("1")), kBadOne);
    EXPECT_EQ(sha1Hex(QByteArrayLiteral("2")), kBadTwo);
}

TEST(ImagingMachineData, IsTheFiveMachineValuesAndTheSchemeNumber)
{
    // Python reads the same sources independently; files it cannot read
    // count as empty, as they do for the keeper.
    const vttest::ProgramRun python = vttest::runPython(QStringLiteral(
        "import ctypes, os, sys\n"
        "libc = ctypes.CDLL(None)\n"
        "libc.gethostid.restype = ctypes.c_long\n"
        "def whole(path):\n"
        "    try:\n"
        "        with open(path, 'rb') as f: return f.read().decode('utf-8')\n"
        "    except OSError: return ''\n"
        "text = '%d-%d-%s-%s-%s3' % (libc.gethostid(), os.statvfs('/').f_fsid, whole('/var/lib/dbus/machine-id'),\n"
        "    whole('/etc/machine-id'), whole('/sys/class/dmi/id/product_uuid'))\n"
        "sys.stdout.buffer.write(text.encode('utf-8'))\n"));
    ASSERT_TRUE(python.ok) << python.errorOutput.constData();
    EXPECT_EQ(VT::imagingMachineData(), QString::fromUtf8(python.output));
}

TEST_F(ClientFingerprintTest, ValidStoredValueIsReturnedUnchangedAndNothingIsWritten)
{
    putStored(kOtherValue);
    const QString before = fileVersion();
    ASSERT_FALSE(before.isEmpty());

    EXPECT_EQ(VT::ClientFingerprint::instance()->fingerprint(), kOtherValue);
    EXPECT_EQ(VT::ClientFingerprint::instance()->fingerprint(), kOtherValue);
    EXPECT_EQ(fileVersion(), before);
    EXPECT_FALSE(logText().contains(kBadLinePrefix));
}

TEST_F(ClientFingerprintTest, EmptyStoreGetsTheMachineFingerprintStored)
{
    const QString fp = VT::ClientFingerprint::instance()->fingerprint();
    EXPECT_TRUE(isPlainFingerprint(fp)) << qPrintable(fp);
    EXPECT_EQ(fp, VT::machineFingerprint());
    EXPECT_EQ(stored().toString(), fp);
    EXPECT_EQ(VT::ClientFingerprint::instance()->storedFingerprint(), fp);
    EXPECT_FALSE(logText().contains(kBadLinePrefix));
}

TEST_F(ClientFingerprintTest, KnownBadStoredValuesAreReplacedAndTheNewValueStored)
{
    for (const QString &bad : {kBadOne, kBadTwo}) {
        SCOPED_TRACE(bad.toStdString());
        VT::ClientFingerprint::instance()->clearFingerprint();
        putStored(bad);

        const QString fp = VT::ClientFingerprint::instance()->fingerprint();
        EXPECT_EQ(fp, VT::machineFingerprint());
        EXPECT_EQ(stored().toString(), fp);
        EXPECT_TRUE(logText().contains(kBadLinePrefix + bad + QStringLiteral(". A new fingerprint will generated.")));
    }
}

TEST_F(ClientFingerprintTest, ImagingComputerKeepsOnlyPrefixedValues)
{
    VT::setImagingMode(true);
    const QString imagingValue = QStringLiteral("oxa-") + sha1Hex(VT::imagingMachineData().toUtf8());
    const QString keptValue = QStringLiteral("oxa-") + kOtherValue;

    struct Case
    {
        QString stored;
        QString expected;
        bool reported; // the FATAL line names the stored value
    };
    const Case cases[] = {
        {kOtherValue, imagingValue, true}, // made before the computer entered imaging mode
        {QString(), imagingValue, true},
        {keptValue, keptValue, false},
        {QStringLiteral("OXA-") + kOtherValue, imagingValue, true}, // the prefix is case-sensitive
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        VT::ClientFingerprint::instance()->clearFingerprint();
        putStored(c.stored);
        const qsizetype logMark = logSize();

        EXPECT_EQ(VT::ClientFingerprint::instance()->fingerprint(), c.expected);
        EXPECT_EQ(stored().toString(), c.expected);
        EXPECT_EQ(logText(logMark).contains(kBadLinePrefix + c.stored + QLatin1Char('.')), c.reported)
            << qPrintable(logText(logMark));
    }
}

TEST_F(ClientFingerprintTest, ClearingStoresAnEmptyValueAndTheNextCallComputesAgain)
{
    putStored(kOtherValue);
    ASSERT_EQ(VT::ClientFingerprint::instance()->fingerprint(), kOtherValue);

    VT::ClientFingerprint::instance()->clearFingerprint();
    EXPECT_TRUE(stored().isValid());
    EXPECT_EQ(stored().toString(), QString());
    EXPECT_EQ(VT::ClientFingerprint::instance()->storedFingerprint(), QString());

    EXPECT_EQ(VT::ClientFingerprint::instance()->fingerprint(), VT::machineFingerprint());
    EXPECT_EQ(stored().toString(), VT::machineFingerprint());
}

TEST_F(ClientFingerprintTest, StoredValueIsWhatTheCallerStored)
{
    EXPECT_TRUE(VT::ClientFingerprint::instance()->storeFingerprint(kOtherValue));
    EXPECT_EQ(stored().toString(), kOtherValue);
    EXPECT_EQ(VT::ClientFingerprint::instance()->fingerprint(), kOtherValue);
}

TEST_F(ClientFingerprintTest, MarkerFileClearsTheStoredValueOnce)
{
    const QString marker = QCoreApplication::applicationDirPath() + QStringLiteral("/vtcld.clearfingerprint");
    ASSERT_TRUE(vttest::writeFile(marker, QByteArray()));
    putStored(kOtherValue);
    ASSERT_EQ(VT::ClientFingerprint::instance()->fingerprint(), kOtherValue);

    VT::ClientFingerprint::instance()->handleClearFingerprintMarker();
    const bool removed = !QFile::exists(marker);
    QFile::remove(marker);
    EXPECT_TRUE(removed);
    EXPECT_EQ(stored().toString(), QString());
    EXPECT_TRUE(logText().contains(
        QStringLiteral("|INFO|CLIENT|file vtcld.clearfingerprint exists, will recompute fingerprint\n")))
        << qPrintable(logText());

    // Without the marker nothing changes.
    VT::ClientFingerprint::instance()->storeFingerprint(kOtherValue);
    VT::ClientFingerprint::instance()->handleClearFingerprintMarker();
    EXPECT_EQ(stored().toString(), kOtherValue);
    EXPECT_EQ(VT::ClientFingerprint::instance()->fingerprint(), kOtherValue);
}

TEST_F(ClientFingerprintTest, UnwritableStoreIsReportedAndTheValueKeptForTheProcess)
{
    // A folder where the settings file belongs cannot be written, even by root.
    ASSERT_TRUE(QDir().mkpath(storePath()));
    const QString failureLine =
        QStringLiteral("|FATAL|CLIENT|The machine fingerprint could not be written to %1;").arg(storePath());

    const QString fp = VT::ClientFingerprint::instance()->fingerprint();
    EXPECT_EQ(fp, VT::machineFingerprint());
    EXPECT_TRUE(logText().contains(failureLine)) << qPrintable(logText());
    EXPECT_EQ(VT::ClientFingerprint::instance()->fingerprint(), fp);

    EXPECT_FALSE(VT::ClientFingerprint::instance()->storeFingerprint(kOtherValue));
    EXPECT_FALSE(VT::ClientFingerprint::instance()->clearFingerprint());
    EXPECT_EQ(logText().count(failureLine), 3);
}
