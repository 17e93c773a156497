#include "core/CertificateLists.h"
#include "core/FilesetContainerHeaderCheck.h"
#include "core/FilesetPropertyKeys.h"
#include "core/ManifestRecords.h"
#include "core/PlatformHooks.h"

#include "core/tests/PythonOracle.h"
#include "testing/EnvironmentOverride.h"

#include <QBuffer>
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
    VT::applyFileFlags(0x8000);
    EXPECT_TRUE(VT::applyPlatformFileInfo(12));
    EXPECT_FALSE(VT::guiLoginCheckEnabled());
    EXPECT_TRUE(VT::removalAllowed());
    EXPECT_FALSE(VT::isFileLocked(QStringLiteral("/etc/hostname")));
    EXPECT_TRUE(VT::unlockFile(QStringLiteral("/no/such/file")));
    EXPECT_TRUE(VT::lockFile(QStringLiteral("/no/such/file")));
}

TEST(PlatformHooksTest, SetUmaskReturnsThePreviousMask)
{
    const mode_t original = VT::setUmask(027);
    EXPECT_EQ(VT::setUmask(0), mode_t(027));
    EXPECT_EQ(VT::setUmask(original), mode_t(0));
}

TEST(PlatformHooksTest, RootDiskSpaceMatchesStatvfs)
{
    // Other processes write to the same disk: the daemon's figures are taken
    // between two readings of the independent tool and must lie between them.
    const auto statvfsOfRoot = [] {
        const QList<QByteArray> fields =
            pythonOutput(
                QStringLiteral(
                    "import os\ns = os.statvfs('/')\nprint(s.f_frsize * s.f_blocks, s.f_frsize * s.f_bavail)\n"))
                .trimmed()
                .split(' ');
        EXPECT_EQ(fields.size(), 2);
        return fields.size() == 2 ? std::pair{fields[0].toULongLong(), fields[1].toULongLong()} : std::pair{0ULL, 0ULL};
    };
    const auto before = statvfsOfRoot();
    const auto [total, available] = VT::rootDiskSpace();
    const quint64 freeSpace = VT::rootFreeSpace();
    const auto after = statvfsOfRoot();
    EXPECT_EQ(total, before.first);
    const quint64 slack = 4 * 1024 * 1024;
    const quint64 low = std::min(before.second, after.second) - slack;
    const quint64 high = std::max(before.second, after.second) + slack;
    EXPECT_GE(available, low);
    EXPECT_LE(available, high);
    EXPECT_GE(freeSpace, low);
    EXPECT_LE(freeSpace, high);
}

TEST(PlatformHooksTest, CloudImagingFlag)
{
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
    environment.set(std::nullopt);
    EXPECT_FALSE(VT::cloudImagingEnabled());
}

TEST(PlatformHooksTest, CreateSettingsFallsBackToTheApplicationNames)
{
    QCoreApplication::setOrganizationName(QStringLiteral("TestOrg"));
    QCoreApplication::setApplicationName(QStringLiteral("TestApp"));
    std::unique_ptr<QSettings> fallback(VT::createSettings(QSettings::SystemScope, QString(), QString()));
    EXPECT_EQ(fallback->organizationName(), QStringLiteral("TestOrg"));
    EXPECT_EQ(fallback->applicationName(), QStringLiteral("TestApp"));
    EXPECT_EQ(fallback->format(), QSettings::NativeFormat);
    EXPECT_EQ(fallback->scope(), QSettings::SystemScope);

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
    const QList<QSslCertificate> one{QSslCertificate()};
    VT::setServerCertificateChain(one);
    EXPECT_EQ(VT::serverCertificateChain(), one);
    EXPECT_EQ(VT::caCertificateList(), before);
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
    EXPECT_EQ(VT::revokedSerialCount(), 0);
}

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
    for (quint32 i = 0; i < 14; ++i)
        header << (i == 7 ? 64u : 0x1000 + i);
    QBuffer device;
    device.setData(QByteArray("PREFIX") + words(header, QByteArray(8, 'x')) + "NEXT");
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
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
    EXPECT_EQ(device.pos(), 68);
    EXPECT_EQ(device.read(5), QByteArray("TAIL!"));
}

TEST(ManifestRecordsTest, ItemRecordAndPairsAndShortStreams)
{
    QBuffer device;
    device.setData(words({0, 45, 2, 3, 4, 5, 6, 7, 8, 5}) + "tail." + words({7, 8, 9}) + QByteArray(1, '\x2a'));
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    QDataStream in(&device);
    in.setByteOrder(QDataStream::BigEndian);
    VT::ManifestItemRecord item;
    VT::readManifestItemRecord(in, item);
    EXPECT_EQ(device.pos(), 40);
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
    EXPECT_EQ(pair.first, 0u);
    EXPECT_EQ(pair.second, 0u);
    EXPECT_NE(in.status(), QDataStream::Ok);
}

TEST(FilesetContainerHeaderCheckTest, NewRecordMarksTheIdentityWords)
{
    const VT::FilesetContainerHeaderCheck check(4711, QStringLiteral("/var/lib/vtcld/f/1.vtc"));
    EXPECT_EQ(check.expectedRevisionId, 4711u);
    EXPECT_EQ(check.containerPath, QStringLiteral("/var/lib/vtcld/f/1.vtc"));
    EXPECT_EQ(sizeof(check.header), 60u);
    for (int i = 0; i < VT::FilesetContainerHeaderCheck::kHeaderWordCount; ++i) {
        const bool marked = i == 3 || i == 4 || i == 12;
        EXPECT_EQ(check.header[i], marked ? 0xffffffffu : 0u) << i;
    }
    EXPECT_EQ(qint32(check.header[3]), -1);
}

TEST(FilesetPropertyKeysTest, KeysAreExactAndCaseSensitive)
{
    QVariantMap properties;
    properties.insert(QStringLiteral("isCritical"), true);
    properties.insert(QStringLiteral("ISCRITICAL"), false);
    EXPECT_TRUE(properties.value(VT::FilesetProperty::kIsCritical).toBool());
    EXPECT_FALSE(properties.contains(VT::FilesetProperty::kReboot));
    EXPECT_EQ(VT::FilesetProperty::kStoreSettings, VT::FilesetProperty::kAppStoreSettings);
    EXPECT_EQ(VT::FilesetProperty::kWtnCount, QStringLiteral("wtn#"));
    EXPECT_EQ(VT::FilesetProperty::kPatchInstallerIndentifier, QStringLiteral("patchInstallerIndentifier"));
    EXPECT_EQ(VT::kOrganisationName, QStringLiteral("Vantrell"));
    EXPECT_EQ(VT::kNoValuePlaceholder, QStringLiteral("(no value)"));

    const QStringList scripts = {"requirementScripts",       "preflightScripts",    "activationScripts",
                                 "postflightScripts",        "verificationScripts", "preUninstallationScripts",
                                 "postUninstallationScripts"};
    for (int kind = 1; kind <= 7; ++kind)
        EXPECT_EQ(VT::FilesetProperty::scriptTypeKey(kind), scripts[kind - 1]);
    EXPECT_TRUE(VT::FilesetProperty::scriptTypeKey(0).isEmpty());
    EXPECT_TRUE(VT::FilesetProperty::scriptTypeKey(8).isEmpty());
}

} // namespace
