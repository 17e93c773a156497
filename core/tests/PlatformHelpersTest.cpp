/*
 * Checks the Linux answers of the platform hooks, the certificate lists, the readers for binary
 * manifest records, the initial container header and the property keys. Disk figures are compared
 * with those of Python's os.statvfs. The record tests build big-endian bytes by hand and check
 * both the decoded fields and the device position afterwards, because the next reader continues
 * from there. Several tests change process-wide state, such as the umask or the server chain, and
 * put it back for those that follow.
 */
#include "core/CertificateLists.h"
#include "core/FilesetContainerHeaderCheck.h"
#include "core/FilesetPropertyKeys.h"
#include "core/ManifestRecords.h"
#include "core/Paths.h"
#include "core/PlatformHooks.h"

#include "core/tests/PythonOracle.h"
#include "testing/EnvironmentOverride.h"
#include "testing/PathsOverride.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QDataStream>
#include <QProcess>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

TEST(PlatformHooksTest, LinuxAnswers)
{
    // There is no result to compare; the call only has to return.
    VT::applyFileFlags(0x8000);
    EXPECT_TRUE(VT::applyPlatformFileInfo(12));
    EXPECT_FALSE(VT::guiLoginCheckEnabled());
    EXPECT_TRUE(VT::removalAllowed());
    EXPECT_FALSE(VT::isFileLocked(QStringLiteral("/etc/hostname")));
    // Success for a path that does not exist shows that locking and unlocking do not depend on the
    // file here.
    EXPECT_TRUE(VT::unlockFile(QStringLiteral("/no/such/file")));
    EXPECT_TRUE(VT::lockFile(QStringLiteral("/no/such/file")));
}

TEST(PlatformHooksTest, SetUmaskReturnsThePreviousMask)
{
    // A umask can be read only by setting a new one, so each call checks the value left by the one
    // before: 027 goes in and comes out when 0 is set. The last call restores the original.
    const mode_t original = VT::setUmask(027);
    EXPECT_EQ(VT::setUmask(0), mode_t(027));
    EXPECT_EQ(VT::setUmask(original), mode_t(0));
}

namespace {

// (total, available) of the file system holding path, as the independent
// tool reads them.
std::pair<quint64, quint64> statvfsOf(const QString &path)
{
    // The total is f_frsize * f_blocks. The second figure uses f_bavail, the blocks open to
    // unprivileged users, which can be fewer than all free blocks.
    const QList<QByteArray> fields =
        pythonOutput(QStringLiteral("import os, sys\ns = os.statvfs(sys.argv[1])\n"
                                    "print(s.f_frsize * s.f_blocks, s.f_frsize * s.f_bavail)\n"),
                     {path})
            .trimmed()
            .split(' ');
    EXPECT_EQ(fields.size(), 2) << path.toStdString();
    // A malformed answer has already been reported above; the zeros only keep the indexing within
    // the list.
    return fields.size() == 2 ? std::pair{fields[0].toULongLong(), fields[1].toULongLong()} : std::pair{0ULL, 0ULL};
}

// Other processes write to the same disk: the daemon's figures are taken
// between two readings of the independent tool and must lie between them.
void expectBetweenReadings(const QString &path, std::pair<quint64, quint64> measured,
                           std::pair<quint64, quint64> before, std::pair<quint64, quint64> after)
{
    // The size of the file system must match exactly, as only the available space moves while the
    // test runs.
    EXPECT_EQ(measured.first, before.first) << path.toStdString();
    const quint64 slack = 4 * 1024 * 1024;
    // The inner minimum keeps the unsigned subtraction from wrapping: a reading of 1 MiB gives a
    // lower bound of 0. Readings of 10 and 12 MiB allow anything from 6 to 16 MiB.
    const quint64 low = std::min(before.second, after.second) - std::min(slack, std::min(before.second, after.second));
    const quint64 high = std::max(before.second, after.second) + slack;
    EXPECT_GE(measured.second, low) << path.toStdString();
    EXPECT_LE(measured.second, high) << path.toStdString();
}

} // namespace

TEST(PlatformHooksTest, RootDiskSpaceMatchesStatvfs)
{
    // Both measurements have to stay between the two outside readings, or the bounds say nothing
    // about them.
    const auto before = statvfsOf(QStringLiteral("/"));
    const auto root = VT::rootDiskSpace();
    const quint64 freeSpace = VT::rootFreeSpace();
    const auto after = statvfsOf(QStringLiteral("/"));
    expectBetweenReadings(QStringLiteral("/"), root, before, after);
    // This call gives only the free space, so the known total is filled in to reuse the same
    // check.
    expectBetweenReadings(QStringLiteral("/"), {before.first, freeSpace}, before, after);
}

TEST(PlatformHooksTest, DiskSpaceMeasuresTheProductDataFolder)
{
    // A data root on another file system than "/" where there is one, so the
    // figures cannot come from the root by mistake.
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    QTemporaryDir dataRoot(base + QStringLiteral("/vtcld-data-XXXXXX"));
    ASSERT_TRUE(dataRoot.isValid());
    VT::Paths::Settings settings;
    settings.dataRoot = dataRoot.path();
    vttest::PathsOverride paths(settings);
    // Confirms that the override took effect before any figures are compared.
    EXPECT_EQ(VT::productDataPath(), dataRoot.path());

    const auto before = statvfsOf(dataRoot.path());
    const auto measured = VT::diskSpace();
    const auto after = statvfsOf(dataRoot.path());
    expectBetweenReadings(dataRoot.path(), measured, before, after);

    // A folder that does not exist gives zeros, not the figures of its nearest existing parent.
    settings.dataRoot = dataRoot.path() + QStringLiteral("/missing/folder");
    paths.set(settings);
    EXPECT_EQ(VT::diskSpace(), (std::pair<quint64, quint64>{0, 0}));
}

TEST(PlatformHooksTest, CloudImagingFlag)
{
    // Letter case does not matter for "true", but there is no trimming, as " 1" shows, and other
    // words such as "yes" count as off.
    const struct
    {
        const char *value;
        bool enabled;
    } cases[] = {{"1", true},  {"true", true}, {"TRUE", true}, {"True", true},
                 {"0", false}, {"yes", false}, {"", false},    {" 1", false}};
    vttest::EnvironmentOverride environment("CLOUD_IMAGING_ENABLED", std::nullopt);
    for (const auto &c : cases) {
        environment.set(QByteArray(c.value));
        EXPECT_EQ(VT::cloudImagingEnabled(), c.enabled) << c.value;
    }
    // An unset variable gives the same answer as an empty one.
    environment.set(std::nullopt);
    EXPECT_FALSE(VT::cloudImagingEnabled());
}

TEST(PlatformHooksTest, CreateSettingsFallsBackToTheApplicationNames)
{
    // The fallback reads these process-wide names when both arguments are empty, so they have to
    // be set before the call.
    QCoreApplication::setOrganizationName(QStringLiteral("TestOrg"));
    QCoreApplication::setApplicationName(QStringLiteral("TestApp"));
    std::unique_ptr<QSettings> fallback(VT::createSettings(QSettings::SystemScope, QString(), QString()));
    EXPECT_EQ(fallback->organizationName(), QStringLiteral("TestOrg"));
    EXPECT_EQ(fallback->applicationName(), QStringLiteral("TestApp"));
    EXPECT_EQ(fallback->format(), QSettings::NativeFormat);
    EXPECT_EQ(fallback->scope(), QSettings::SystemScope);

    // Names that are passed in win over the application names set above.
    std::unique_ptr<QSettings> given(
        VT::createSettings(QSettings::UserScope, VT::kOrganisationName, QStringLiteral("kiosk")));
    EXPECT_EQ(given->organizationName(), QStringLiteral("Vantrell"));
    EXPECT_EQ(given->applicationName(), QStringLiteral("kiosk"));
    EXPECT_EQ(given->scope(), QSettings::UserScope);
}

TEST(CertificateListsTest, ServerChainIsSeparateFromTheCaList)
{
    EXPECT_TRUE(VT::serverCertificateChain().isEmpty());
    const QList<QSslCertificate> before = VT::caCertificateList();
    // A null certificate is enough, since only the content of the lists is compared.
    const QList<QSslCertificate> one{QSslCertificate()};
    VT::setServerCertificateChain(one);
    EXPECT_EQ(VT::serverCertificateChain(), one);
    EXPECT_EQ(VT::caCertificateList(), before);
    // The chain outlives the test, so it is emptied again for later ones.
    VT::setServerCertificateChain({});
    EXPECT_TRUE(VT::serverCertificateChain().isEmpty());
}

TEST(CertificateListsTest, RevokedSerialCountIsZeroUntilListsAreLoaded)
{
    struct TwoLoadedLists : VT::RevokedSerialCounter
    {
        int revokedSerialCount() const override { return 3 + 4; }
    } lists;
    EXPECT_EQ(VT::revokedSerialCount(), 0);
    {
        const VT::RevokedSerialCounter::Override installed(lists);
        EXPECT_EQ(VT::revokedSerialCount(), 7);
    }
    // Once the override has gone out of scope, the count is back at zero.
    EXPECT_EQ(VT::revokedSerialCount(), 0);
}

// Each value becomes four bytes, most significant first; the tail follows as raw bytes with no
// length in front.
QByteArray words(const QList<quint32> &values, const QByteArray &tail = QByteArray())
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    for (quint32 v : values)
        out << v;
    return data + tail;
}

TEST(ManifestRecordsTest, HeaderReaderSkipsAppendedBytes)
{
    // Fixed part: 14 words (56 bytes), then 8 bytes a newer writer appended.
    QList<quint32> header;
    // Word 7 holds the full length, 56 + 8 = 64. The others carry their own index, so a shifted
    // read shows at once: word 13 is 0x100d.
    for (quint32 i = 0; i < 14; ++i)
        header << (i == 7 ? 64u : 0x1000 + i);
    QBuffer device;
    device.setData(QByteArray("PREFIX") + words(header, QByteArray(8, 'x')) + "NEXT");
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    // Starting at offset 6 shows that the length counts from the start of the record: the reader
    // must end at 6 + 64 = 70, just before NEXT.
    device.seek(6);
    QDataStream in(&device);
    in.setByteOrder(QDataStream::BigEndian);
    VT::ImagingManifestHeader record;
    VT::readImagingManifestHeader(in, record);
    EXPECT_EQ(record.words[0], 0x1000u);
    EXPECT_EQ(record.words[13], 0x100du);
    EXPECT_EQ(device.pos(), 6 + 64);
    EXPECT_EQ(device.read(4), QByteArray("NEXT"));
}

TEST(ManifestRecordsTest, FilesetReaderStopsAtTheVariableTail)
{
    // 12 words, 4 bytes, 4 words = 68 bytes; word 1 = the whole record's
    // length (68 + 5), word 15 = the tail's length (5).
    QList<quint32> first;
    for (quint32 i = 0; i < 12; ++i)
        first << (i == 1 ? 73u : i);
    // The four single bytes lie between words 11 and 12, yet the word index runs on across them.
    QByteArray data = words(first) + QByteArray("\x01\x02\x03\x04", 4) + words({12, 13, 14, 5}) + "TAIL!";
    QBuffer device;
    device.setData(data);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    QDataStream in(&device);
    in.setByteOrder(QDataStream::BigEndian);
    VT::ImagingManifestFileset record;
    VT::readImagingManifestFileset(in, record);
    EXPECT_EQ(record.words[11], 11u);
    EXPECT_EQ(record.words[12], 12u);
    EXPECT_EQ(record.words[15], 5u);
    EXPECT_EQ(record.bytes[0], 1);
    EXPECT_EQ(record.bytes[3], 4);
    // The whole length less the tail, 73 - 5 = 68, is where the reader stops, leaving the tail to
    // the caller.
    EXPECT_EQ(device.pos(), 68);
    EXPECT_EQ(device.read(5), QByteArray("TAIL!"));
}

TEST(ManifestRecordsTest, ItemRecordAndPairsAndShortStreams)
{
    QBuffer device;
    // Ten words make 40 bytes; word 1 is the whole length, 40 + 5 = 45, and word 9 the tail's
    // length, 5. A word pair follows the tail, then a single word with one byte.
    device.setData(words({0, 45, 2, 3, 4, 5, 6, 7, 8, 5}) + "tail." + words({7, 8, 9}) + QByteArray(1, '\x2a'));
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    QDataStream in(&device);
    in.setByteOrder(QDataStream::BigEndian);
    VT::ManifestItemRecord item;
    VT::readManifestItemRecord(in, item);
    EXPECT_EQ(device.pos(), 40);
    // The tail has to be consumed before the next record. Reading the device directly works
    // because QDataStream does no buffering of its own, so both share one position.
    EXPECT_EQ(device.read(5), QByteArray("tail."));
    VT::ManifestWordPair pair;
    VT::readManifestWordPair(in, pair);
    EXPECT_EQ(pair.first, 7u);
    EXPECT_EQ(pair.second, 8u);
    VT::ManifestWordAndByte wordAndByte;
    VT::readManifestWordAndByte(in, wordAndByte);
    EXPECT_EQ(wordAndByte.word, 9u);
    EXPECT_EQ(wordAndByte.byte, 0x2a);
    EXPECT_EQ(in.status(), QDataStream::Ok);

    VT::readManifestWordPair(in, pair); // nothing left
    // The old values 7 and 8 are overwritten with zeros, which could also be real data, so only
    // the stream status tells that the read failed.
    EXPECT_EQ(pair.first, 0u);
    EXPECT_EQ(pair.second, 0u);
    EXPECT_NE(in.status(), QDataStream::Ok);
}

// A header record after a 3-byte prefix: the fixed part with words 1 and 10
// and the last further word as given, the lists, the extra words and the
// trailing bytes.
QByteArray headerRecordBytes(qint32 length, qint32 count, qint32 tail, const QList<qint32> &values,
                             const QList<qint64> &wide = {}, const QList<qint32> &extras = {},
                             const QByteArray &trailing = {})
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    // Apart from the length and the count, each word is 100 plus its index, so word 11 reads as
    // 111. The fixed part comes to 12 * 4 + 4 + 4 * 4 = 68 bytes.
    for (qint32 i = 0; i < 12; ++i)
        out << (i == 1 ? length : i == 10 ? count : 100 + i);
    out << quint8(1) << quint8(2) << quint8(3) << quint8(4);
    out << qint32(200) << qint32(201) << qint32(202) << tail;
    for (qint32 v : values)
        out << v;
    for (qint64 v : wide)
        out << v;
    for (qint32 v : extras)
        out << v;
    // The prefix puts the record at offset 3, so a reader that took lengths from the start of the
    // device would end in the wrong place.
    return QByteArray("PRE") + data + trailing;
}

// The bytes open for reading with the device just after the prefix.
struct RecordDevice
{
    explicit RecordDevice(const QByteArray &bytes)
    {
        device.setData(bytes);
        device.open(QIODevice::ReadOnly);
        device.seek(3);
    }
    // Declared before the stream, which takes its address on construction and is destroyed first.
    QBuffer device;
    QDataStream stream{&device};
};

TEST(ManifestRecordsTest, HeaderRecordsWithListsAndCorruptCounts)
{
    // A good record ends at length less tail: two values give 68 + 8 = 76 = 80 - 4, none give 72 -
    // 4 = 68. The last two rows break that sum, with 0 - 100 before the record and 1000 - 0 past
    // its data. A count of 0x7fffffff must be refused before anything is reserved for about 8 GiB
    // of values.
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool ok;
        QList<qint32> values;
        qint64 position; // from the record's start
    } cases[] = {
        {"two values", headerRecordBytes(80, 2, 4, {7, -8}, {}, {}, "TAIL"), true, {7, -8}, 76},
        {"no values", headerRecordBytes(72, 0, 4, {}, {}, {}, "TAIL"), true, {}, 68},
        {"negative count", headerRecordBytes(72, -1, 4, {}, {}, {}, "TAIL"), false, {}, 0},
        {"count beyond the data", headerRecordBytes(80, 0x7fffffff, 4, {7, -8}, {}, {}, "TAIL"), false, {}, 0},
        {"truncated fixed part", headerRecordBytes(80, 2, 4, {7, -8}).left(40), false, {}, 0},
        {"position before the data", headerRecordBytes(0, 0, 100, {}), false, {}, 0},
        {"position beyond the data", headerRecordBytes(1000, 0, 0, {}), false, {}, 0},
    };
    for (const auto &c : cases) {
        RecordDevice source(c.bytes);
        QBuffer &device = source.device;
        QDataStream &in = source.stream;
        VT::HeaderRecord record;
        EXPECT_EQ(VT::readHeaderRecord(in, record), c.ok) << c.name;
        // For a refused record only the return value is checked; its fields and the device
        // position are left open.
        if (!c.ok)
            continue;
        // The start is the device position at which the record began, here just after the prefix.
        EXPECT_EQ(record.start, 3) << c.name;
        EXPECT_EQ(record.words[0], 100) << c.name;
        EXPECT_EQ(record.words[11], 111) << c.name;
        EXPECT_EQ(record.bytes, (std::array<quint8, 4>{1, 2, 3, 4})) << c.name;
        EXPECT_EQ(record.moreWords[0], 200) << c.name;
        EXPECT_EQ(record.values, c.values) << c.name;
        EXPECT_EQ(device.pos(), 3 + c.position) << c.name;
        EXPECT_EQ(device.read(4), QByteArray("TAIL")) << c.name;
    }
}

TEST(ManifestRecordsTest, ExtendedHeaderRecordsReadTheExtraWordsOnlyWhenTheRecordHoldsThem)
{
    // 2^40 does not fit in 32 bits, so a reader that took four bytes would return a wrong value.
    const qint64 wide = qint64(1) << 40;
    // One count covers both lists, so one of each ends at 68 + 4 + 8 = 80. With length 82 and tail
    // 2 nothing is left for extra words. Length 97 leaves room: three words end at 92, and five
    // bytes remain. In the last row the length of 100 calls for extra words, but only four bytes
    // follow the lists, fewer than the 12 needed.
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool ok;
        bool extras;
        qint64 position;
        QByteArray next;
    } cases[] = {
        {"only the tail after the lists", headerRecordBytes(82, 1, 2, {5}, {wide}, {}, "TT"), true, false, 80, "TT"},
        {"extra words and a second tail", headerRecordBytes(97, 1, 2, {5}, {wide}, {1, 2, 3}, "abcTT"), true, true, 92,
         "abcTT"},
        {"count beyond the data", headerRecordBytes(82, 2, 2, {5}, {wide}, {}, "TT"), false, false, 0, {}},
        {"extra words cut off", headerRecordBytes(100, 1, 2, {5}, {wide}, {}, "TTxy"), false, false, 0, {}},
    };
    for (const auto &c : cases) {
        RecordDevice source(c.bytes);
        QBuffer &device = source.device;
        QDataStream &in = source.stream;
        VT::ExtendedHeaderRecord record;
        EXPECT_EQ(VT::readExtendedHeaderRecord(in, record), c.ok) << c.name;
        if (!c.ok)
            continue;
        EXPECT_EQ(record.values, QList<qint32>{5}) << c.name;
        EXPECT_EQ(record.wideValues, QList<qint64>{wide}) << c.name;
        EXPECT_EQ(record.hasExtraWords, c.extras) << c.name;
        // Without extra words the array holds zeros, so hasExtraWords is what tells them from real
        // zeros.
        EXPECT_EQ(record.extraWords, c.extras ? (std::array<qint32, 3>{1, 2, 3}) : (std::array<qint32, 3>{})) << c.name;
        EXPECT_EQ(device.pos(), 3 + c.position) << c.name;
        EXPECT_EQ(device.readAll(), c.next) << c.name;
    }
}

TEST(FilesetContainerHeaderCheckTest, NewRecordMarksTheIdentityWords)
{
    const VT::FilesetContainerHeaderCheck check(4711, QStringLiteral("/var/lib/vtcld/f/1.vtc"));
    EXPECT_EQ(check.expectedRevisionId, 4711u);
    EXPECT_EQ(check.containerPath, QStringLiteral("/var/lib/vtcld/f/1.vtc"));
    // 60 bytes are 15 words of four bytes, so any padding or added field in the header would show
    // here.
    EXPECT_EQ(sizeof(check.header), 60u);
    for (int i = 0; i < VT::FilesetContainerHeaderCheck::kHeaderWordCount; ++i) {
        // Three words start with all bits set and the rest at zero, so a marked word differs from
        // a field that is really 0.
        const bool marked = i == 3 || i == 4 || i == 12;
        EXPECT_EQ(check.header[i], marked ? 0xffffffffu : 0u) << i;
    }
    // The same bits read as a signed number give -1.
    EXPECT_EQ(qint32(check.header[3]), -1);
}

TEST(FilesetPropertyKeysTest, KeysAreExactAndCaseSensitive)
{
    QVariantMap properties;
    // The map holds both spellings with opposite values, so finding true proves that the exact key
    // was used.
    properties.insert(QStringLiteral("isCritical"), true);
    properties.insert(QStringLiteral("ISCRITICAL"), false);
    EXPECT_TRUE(properties.value(VT::FilesetProperty::kIsCritical).toBool());
    EXPECT_FALSE(properties.contains(VT::FilesetProperty::kReboot));
    // Two constants name one and the same key, so a value stored under either is found through the
    // other.
    EXPECT_EQ(VT::FilesetProperty::kStoreSettings, VT::FilesetProperty::kAppStoreSettings);
    EXPECT_EQ(VT::FilesetProperty::kWtnCount, QStringLiteral("wtn#"));
    // The spelling is part of the key and has to match letter for letter.
    EXPECT_EQ(VT::FilesetProperty::kPatchInstallerIndentifier, QStringLiteral("patchInstallerIndentifier"));
    EXPECT_EQ(VT::kOrganisationName, QStringLiteral("Vantrell"));
    EXPECT_EQ(VT::kNoValuePlaceholder, QStringLiteral("(no value)"));

    const QStringList scripts = {"requirementScripts",       "preflightScripts",    "activationScripts",
                                 "postflightScripts",        "verificationScripts", "preUninstallationScripts",
                                 "postUninstallationScripts"};
    // Kinds count from 1 and the list from 0: kind 1 gives requirementScripts and kind 7
    // postUninstallationScripts.
    for (int kind = 1; kind <= 7; ++kind)
        EXPECT_EQ(VT::FilesetProperty::scriptTypeKey(kind), scripts[kind - 1]);
    // The values just outside the range, 0 and 8, give an empty key.
    EXPECT_TRUE(VT::FilesetProperty::scriptTypeKey(0).isEmpty());
    EXPECT_TRUE(VT::FilesetProperty::scriptTypeKey(8).isEmpty());
}

} // namespace
