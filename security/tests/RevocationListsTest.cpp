// The process-wide revocation lists: whole serial numbers of any length,
// the count the core reads, the bus bundle of current lists and the refresh
// delay derived from the next-update times. Lists are made with TestPki.
#include "core/CertificateLists.h"
#include "security/RevocationLists.h"

#include "testing/TestPki.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr qint64 kHourMs = 3600000;
constexpr qint64 kMinuteMs = 60000;

// Gives each test its own certificate authority in its own temporary directory; the installed
// lists, by contrast, belong to the process and are shared by the tests.
class RevocationListsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(pki.createCa(QStringLiteral("ca"), QStringLiteral("Clients CA"))) << qPrintable(pki.errorString());
    }
    // The lists outlive the fixture object. Without this, serials from one test would answer
    // lookups in the next, and the check for an empty bundle before any install would depend on
    // test order.
    void TearDown() override { VT::clearRevocationLists(); }

    // Issues a client certificate from the test CA; the serial may be decimal ("4242") or
    // hexadecimal with 0x. The check is EXPECT because gtest's fatal assertions need a function
    // returning void.
    QSslCertificate issued(const QString &name, const QString &serial)
    {
        vttest::TestPki::IssueOptions options;
        options.usage = vttest::TestPki::Usage::Client;
        options.serial = serial;
        EXPECT_TRUE(pki.issueWith(name, QStringLiteral("ca"), name, options)) << qPrintable(pki.errorString());
        return pki.certificate(name);
    }
    // Makes a PEM list signed by the test CA. It starts 60 seconds in the past, so that even a
    // list whose next update was 10 seconds ago still starts before it ends. A null nextUpdate
    // asks for a list without that field.
    QByteArray list(const QList<QByteArray> &serials, const QDateTime &nextUpdate)
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QByteArray pem = pki.crlPemOfSerials(QStringLiteral("ca"), serials, now.addSecs(-60), nextUpdate);
        EXPECT_FALSE(pem.isEmpty()) << qPrintable(pki.errorString());
        return pem;
    }

    // Must stay above pki: members are initialised in declaration order, and pki's initialiser
    // reads dir.path().
    QTemporaryDir dir;
    vttest::TestPki pki{dir.path()};
};

// Turns "0x..." text into raw bytes. The first two characters are dropped unchecked, so a serial
// without the prefix would lose its leading digits.
QByteArray serialBytes(const QString &hexSerial)
{
    return QByteArray::fromHex(hexSerial.mid(2).toLatin1());
}

} // namespace

TEST_F(RevocationListsTest, LookupsCompareWholeSerialNumbersOfAnyLength)
{
    // Twenty bytes, far more than a 64-bit integer can hold. The last 16 hex digits, reused below,
    // are its low eight bytes.
    const QString longSerial = vttest::TestPki::randomSerial(20);
    // Shares its low 64 bits with the long serial: a lookup that cut serials
    // to 64 bits would call it revoked.
    const QString sameLowBits = QStringLiteral("0x01") + longSerial.right(16);
    const QSslCertificate revokedShort = issued(QStringLiteral("short"), QStringLiteral("4242"));
    const QSslCertificate revokedLong = issued(QStringLiteral("long"), longSerial);
    const QSslCertificate leadingZero = issued(QStringLiteral("zero"), QStringLiteral("0x00ff"));
    const QSslCertificate kept = issued(QStringLiteral("kept"), sameLowBits);
    const QSslCertificate other = issued(QStringLiteral("other"), QStringLiteral("4243"));

    // 4242 and 255 listed in their padded eight-byte form.
    const QList<QByteArray> serials{QByteArray::fromHex("0000000000001092"), serialBytes(longSerial),
                                    QByteArray::fromHex("00000000000000ff")};
    ASSERT_TRUE(VT::setRevocationLists({list(serials, QDateTime::currentDateTimeUtc().addDays(1))}));

    struct Case
    {
        const char *name;
        QSslCertificate certificate;
        bool revoked;
    };
    const Case cases[] = {
        {"short serial", revokedShort, true},
        {"20-byte serial", revokedLong, true},
        {"leading zero byte", leadingZero, true},
        {"same low 64 bits", kept, false},
        {"not listed", other, false},
        {"null certificate", QSslCertificate(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VT::isCertificateRevoked(c.certificate), c.revoked) << c.name;
    // Three bytes here against eight in the list, both meaning 4242 (0x1092): leading zeros do not
    // count in the comparison.
    EXPECT_TRUE(VT::isSerialNumberRevoked(QByteArray::fromHex("001092")));
    // An empty serial matches nothing, just as the null certificate above does.
    EXPECT_FALSE(VT::isSerialNumberRevoked(QByteArray()));
}

TEST_F(RevocationListsTest, TheCoreCountsTheInstalledSerials)
{
    VT::installRevokedSerialCounter();
    const QDateTime tomorrow = QDateTime::currentDateTimeUtc().addDays(1);
    ASSERT_TRUE(VT::setRevocationLists({list({QByteArray("\x01"), QByteArray("\x02"), QByteArray("\x02")}, tomorrow),
                                        list({serialBytes(vttest::TestPki::randomSerial(20))}, tomorrow)}));
    // Serials 1 and 2 from the first list plus the long one from the second: 2 + 1 = 3.
    EXPECT_EQ(VT::revokedSerialNumberCount(), 3); // the repeated serial counts once
    EXPECT_EQ(VT::revokedSerialCount(), 3);
    VT::clearRevocationLists();
    // The count follows the clearing without a second call to installRevokedSerialCounter.
    EXPECT_EQ(VT::revokedSerialCount(), 0);
}

TEST_F(RevocationListsTest, UnreadableTextKeepsTheInstalledLists)
{
    const QByteArray good = list({QByteArray("\x05")}, QDateTime::currentDateTimeUtc().addDays(1));
    ASSERT_TRUE(VT::setRevocationLists({good}));
    // One unreadable text makes the whole call return false, even beside a readable list, and the
    // serial installed before is still found.
    EXPECT_FALSE(VT::setRevocationLists({good, QByteArrayLiteral("-----BEGIN X509 CRL-----\nnot a list\n")}));
    EXPECT_TRUE(VT::isSerialNumberRevoked(QByteArray("\x05")));

    // A broken entry can be constructed: it has a null crl and keeps the text it was given. Its
    // serials are an unset optional, which differs from the empty set of a list that revokes
    // nothing.
    const VT::CrlEntry broken(QByteArrayLiteral("garbage"));
    EXPECT_EQ(broken.crl, nullptr);
    EXPECT_FALSE(broken.revokedSerials.has_value());
    EXPECT_EQ(broken.pem, QByteArray("garbage"));
}

TEST_F(RevocationListsTest, BusBundleHoldsOnlyCurrentLists)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QByteArray outdated = list({QByteArray("\x01")}, now.addSecs(-10));
    const QByteArray current = list({QByteArray("\x02")}, now.addDays(2));
    const QByteArray noNextUpdate = list({QByteArray("\x03")}, QDateTime());
    EXPECT_TRUE(VT::crlBundle().isEmpty());

    std::vector<VT::CrlEntry> entries;
    // Four entries, of which only one has a next update still ahead; the last cannot be parsed at
    // all.
    for (const QByteArray &pem : {outdated, current, noNextUpdate, QByteArray("not a list")})
        entries.emplace_back(pem);
    VT::installRevocationLists(std::move(entries));
    // The bundle is that list's PEM byte for byte. A list without a next update is left out just
    // like an outdated one.
    EXPECT_EQ(VT::crlBundle(), current);
    // An outdated list still answers lookups.
    EXPECT_TRUE(VT::isSerialNumberRevoked(QByteArray("\x01")));
}

TEST(CrlRefreshDelay, FollowsTheEarliestNextUpdate)
{
    struct Case
    {
        const char *name;
        qint64 untilNextUpdateMs; // negative: none
        qint64 lowestMs;          // with the smallest random value
        qint64 highestMs;         // with the largest
    };
    // The lowest delay is one hour before the next update, but at least 15 minutes: 10 h gives 9
    // h, while 1 h gives 0 and is raised to 15 minutes. The random spread on top is a tenth of
    // that, at most one hour: 9 h allows 0.9 h more, but 29 h allows 1 h instead of 2.9 h. At 75
    // minutes the subtraction lands exactly on the minimum.
    const Case cases[] = {
        {"no list", -1, 15 * kMinuteMs, 15 * kMinuteMs + 90000},
        {"one hour ahead", kHourMs, 15 * kMinuteMs, 15 * kMinuteMs + 90000},
        {"75 minutes ahead", 75 * kMinuteMs, 15 * kMinuteMs, 15 * kMinuteMs + 90000},
        {"ten hours ahead", 10 * kHourMs, 9 * kHourMs, 9 * kHourMs + 9 * kHourMs / 10},
        {"thirty hours ahead", 30 * kHourMs, 29 * kHourMs, 30 * kHourMs},
    };
    for (const Case &c : cases) {
        // A draw of 0 adds nothing to the lowest delay.
        EXPECT_EQ(VT::crlRefreshDelayFor(c.untilNextUpdateMs, 0), c.lowestMs) << c.name;
        // The draw covers the spread inclusively: the largest value falls
        // just short of it.
        const qint64 highest = VT::crlRefreshDelayFor(c.untilNextUpdateMs, 0xffffffffu);
        EXPECT_LE(highest, c.highestMs) << c.name;
        EXPECT_GE(highest, c.highestMs - 1) << c.name;
    }
}

TEST_F(RevocationListsTest, RefreshDelayReadsTheInstalledLists)
{
    // Lists that revoke nothing still count for the delay. The 10-hour one decides; the 3-day one
    // alone would give at least 71 hours.
    ASSERT_TRUE(VT::setRevocationLists({list({}, QDateTime::currentDateTimeUtc().addSecs(10 * 3600)),
                                        list({}, QDateTime::currentDateTimeUtc().addDays(3))}));
    const qint64 delay = VT::crlRefreshDelay();
    // The minute of slack covers the time spent making the lists and the whole-second times a CRL
    // stores.
    EXPECT_GE(delay, 9 * kHourMs - kMinuteMs);
    EXPECT_LE(delay, 9 * kHourMs + 9 * kHourMs / 10);
}
