// The computed readers of a licence definition (counts, status, its icon and
// the purchase orders' dates) around a fixed today, the readers of its
// "filesets" entries, and the accessors of a volume-purchase token.
#include "model/LicenseFilesetUsage.h"
#include "model/VPPTokenSettings.h"
#include "model/VTILicenseDefinition.h"
#include "model/VTILicensePurchaseOrder.h"

#include "testing/FixedClock.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <utility>

namespace {

// Feeds stored maps to the licence readers and compares the results, for the most part from tables
// of cases. The fixture installs a fixed clock first, because whether an order counts depends on
// today's date, and order() places its dates as offsets from that day. The bought and used counts
// tested first are also what the status and icon are worked out from. The last two tests involve
// no dates and so do without the fixture.
const QString kPurchaseOrders = QStringLiteral("license_purchase_orders");

class LicenseDefinition : public ::testing::Test
{
protected:
    // Noon, so that local today is the same day in any time zone near UTC.
    vttest::FixedClock m_clock{QDateTime(QDate(2025, 3, 14), QTime(12, 0), QTimeZone::utc())};
    // Must be declared after m_clock, which it refers to: members are built in this order and
    // destroyed in reverse. Later m_clock.set() calls therefore reach the code under test.
    VT::Clock::Override m_installed{m_clock};
    // Read once when the fixture is built. It does not follow m_clock.set(), so offsets keep
    // counting from the first day.
    const QDate m_today = m_clock.nowUtc().toLocalTime().date();

    // An order of count licences; an offset in days from today, or none.
    QVariantMap order(qlonglong count, std::optional<int> expiresIn, std::optional<int> boughtIn = std::nullopt) const
    {
        QVariantMap map{{QStringLiteral("count"), count}};
        // Tests whether an offset was given, not its value: 0 means today and still writes a date.
        // Without an offset the key is left out altogether.
        if (expiresIn)
            map.insert(QStringLiteral("expiration_date"), m_today.addDays(*expiresIn).toString(Qt::ISODate));
        if (boughtIn)
            map.insert(QStringLiteral("purchase_date"), m_today.addDays(*boughtIn).toString(Qt::ISODate));
        return map;
    }
};

TEST_F(LicenseDefinition, BoughtLicencesCountOrdersInForceUnlessTheServerStatesTheCount)
{
    // An order counts while its expiry lies after today. Here 10 without expiry and 2 until
    // tomorrow make 12; the 5 that ended yesterday and the 3 that end today do not count.
    const QVariantList orders{order(10, std::nullopt), order(5, -1), order(3, 0), order(2, 1)};
    const struct
    {
        const char *what;
        // The presence of "po_count" decides, not its value: 0 and null both give 0 although the
        // orders beside them add up to 12.
        QVariantMap data;
        // A sum past the largest qint64 stays at that value; wrapping would turn it into a
        // negative count.
        qint64 total;
    } cases[] = {
        {"no orders", {}, 0},
        {"empty list", {{kPurchaseOrders, QVariantList()}}, 0},
        {"no expiry, yesterday, today, tomorrow", {{kPurchaseOrders, orders}}, 12},
        {"an invalid expiry counts",
         {{kPurchaseOrders, QVariantList{QVariantMap{{"count", 4}, {"expiration_date", "soon"}}}}},
         4},
        {"a list of orders as text", {{kPurchaseOrders, QStringLiteral("10")}}, 0},
        {"stated 0 wins", {{QStringLiteral("po_count"), 0}, {kPurchaseOrders, orders}}, 0},
        {"stated as text", {{QStringLiteral("po_count"), QStringLiteral("25")}}, 25},
        {"stated null wins",
         {{QStringLiteral("po_count"), QVariant::fromValue(nullptr)}, {kPurchaseOrders, orders}},
         0},
        {"orders beyond 64 bits saturate",
         {{kPurchaseOrders, QVariantList{order(std::numeric_limits<qint64>::max(), std::nullopt), order(1, 1)}}},
         std::numeric_limits<qint64>::max()},
    };
    for (const auto &c : cases) {
        const VTILicenseDefinition definition(c.data);
        EXPECT_EQ(definition.totalLicenseCount(), c.total) << c.what;
        // poCount() is held to the same total, so it too adds up the orders when the server states
        // no count.
        EXPECT_EQ(definition.poCount(), c.total) << c.what;
    }

    // Orders written through the typed setters: one of 10 without expiry, one
    // of 5 that expires tomorrow, today or yesterday.
    const std::pair<int, qlonglong> expiries[] = {{1, 15}, {0, 10}, {-1, 10}};
    for (const auto &[expiresIn, total] : expiries) {
        VTILicensePurchaseOrder open;
        open.setCount(10);
        VTILicensePurchaseOrder dated;
        dated.setCount(5);
        // The typed setter must store the date in a form that the count can read back; otherwise
        // the order would pass as one with an invalid expiry and count in all three rounds.
        dated.setExpirationDate(m_today.addDays(expiresIn));
        VTILicenseDefinition definition;
        definition.setLicensePurchaseOrders({open, dated});
        EXPECT_EQ(definition.poCount(), total) << expiresIn;
    }

    // Tomorrow's order stops counting when its day comes.
    const VTILicenseDefinition definition(QVariantMap{{kPurchaseOrders, orders}});
    // The definition was built before the clock moves, so the total has to be worked out at each
    // call. The order of 2 now expires today, which takes 12 down to 10.
    m_clock.set(m_clock.nowUtc().addDays(1));
    EXPECT_EQ(definition.totalLicenseCount(), 10);
}

TEST_F(LicenseDefinition, StatusAndIconFollowShortageUseWarningAndWatermark)
{
    // The first entry has no shortage count and the second carries it, so the reader must go on
    // past entries without one.
    const auto shortage = [](const QVariant &count) {
        return QVariantList{QVariantMap{{QStringLiteral("fileset_id"), 1}},
                            QVariantMap{{QStringLiteral("shortage_count"), count}}};
    };
    const struct
    {
        const char *what;
        // Counts stored as text are converted: "19" of 20 leaves 1, above the watermark 0, while
        // "many" reads as 0 used. In the last case the largest 64-bit value minus -2 does not fit;
        // a wrapped, negative result would look like more used than bought.
        QVariantMap data;
        bool warning;
        // Decided in this order: 4 for a shortage, 2 for more used than bought, 3 when warned, 1
        // when the number left is down to the watermark, else 0. With 20 bought and 15 used, 5 are
        // left: watermark 5 gives 1, watermark 4 gives 0, and the warning turns that 0 into 3.
        int status;
        // Statuses 1, 3 and 4 share the warning icon, so the icon alone does not tell them apart.
        const char *icon;
    } cases[] = {
        {"empty: 0 left is at the watermark 0", {}, false, 1, ":/status-warning.png"},
        {"shortage before all else",
         {{"filesets", shortage(1)}, {"po_count", 10}, {"query_count", 11}},
         false,
         4,
         ":/status-warning.png"},
        {"shortage 0 is none",
         {{"filesets", shortage(0)}, {"po_count", 10}, {"query_count", 2}},
         false,
         0,
         ":/status-available.png"},
        {"shortage as text", {{"filesets", shortage(QStringLiteral("2"))}}, false, 4, ":/status-warning.png"},
        {"more used than bought, warned", {{"po_count", 10}, {"query_count", 11}}, true, 2, ":/status-error.png"},
        {"all used, warned", {{"po_count", 10}, {"query_count", 10}}, true, 3, ":/status-warning.png"},
        {"5 left, watermark 5",
         {{"po_count", 20}, {"query_count", 15}, {"watermark", 5}},
         false,
         1,
         ":/status-warning.png"},
        {"5 left, watermark 4",
         {{"po_count", 20}, {"query_count", 15}, {"watermark", 4}},
         false,
         0,
         ":/status-available.png"},
        {"5 left, watermark 4, warned",
         {{"po_count", 20}, {"query_count", 15}, {"watermark", 4}},
         true,
         3,
         ":/status-warning.png"},
        {"used as text",
         {{"po_count", 20}, {"query_count", QStringLiteral("19")}, {"watermark", 0}},
         false,
         0,
         ":/status-available.png"},
        {"used not a number",
         {{"po_count", 3}, {"query_count", QStringLiteral("many")}},
         false,
         0,
         ":/status-available.png"},
        {"a difference beyond 64 bits",
         {{"po_count", std::numeric_limits<qlonglong>::max()}, {"query_count", -2}, {"watermark", 3}},
         false,
         0,
         ":/status-available.png"},
    };
    for (const auto &c : cases) {
        const VTILicenseDefinition definition(c.data);
        EXPECT_EQ(definition.licenseStatus(c.warning), c.status) << c.what;
        EXPECT_EQ(definition.licenseStatusIcon(c.warning), QLatin1String(c.icon)) << c.what;
        EXPECT_EQ(definition.poCount(), definition.totalLicenseCount()) << c.what;
        EXPECT_EQ(definition.queryCount(), definition.usedLicenseCount()) << c.what;
    }

    // Bought licences come from the orders when the server states no count.
    const VTILicenseDefinition fromOrders(
        QVariantMap{{kPurchaseOrders, QVariantList{order(8, 30), order(4, -3)}}, {"query_count", 9}});
    EXPECT_EQ(fromOrders.usedLicenseCount(), 9);
    // Only the 8 that expire in 30 days count, as the 4 ended three days ago. 9 used against 8
    // gives status 2 even without the warning.
    EXPECT_EQ(fromOrders.licenseStatus(false), 2);
}

TEST_F(LicenseDefinition, PurchaseOrderDatesMustPrecedeTheirExpiry)
{
    const struct
    {
        const char *what;
        QVariantList orders;
        // One bad order makes the whole list invalid, and the purchase must fall strictly before
        // the expiry. An order is judged only when both dates are usable: 30 February does not
        // exist, so that order cannot fail.
        bool valid;
    } cases[] = {
        {"no orders", {}, true},
        {"bought before expiry", {order(1, 10, -10)}, true},
        {"bought on the day it expires", {order(1, 0, 0)}, false},
        {"bought after expiry", {order(1, 10, -10), order(1, -1, 0)}, false},
        {"without purchase date", {order(1, 10)}, true},
        {"without expiry", {order(1, std::nullopt, 5)}, true},
        {"an invalid date is passed over",
         {QVariantMap{{"purchase_date", "2025-03-20"}, {"expiration_date", "2025-02-30"}}},
         true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VTILicenseDefinition(QVariantMap{{kPurchaseOrders, c.orders}}).purchaseOrderDatesValid(), c.valid)
            << c.what;
}

TEST(LicenseFilesetUsage, EntriesReadWithTheirDefaults)
{
    const QVariantMap empty;
    EXPECT_EQ(LicenseFilesetUsage::filesetId(empty), 0u);
    EXPECT_TRUE(LicenseFilesetUsage::filesetName(empty).isNull());
    EXPECT_EQ(LicenseFilesetUsage::usedCount(empty), 0);
    // A missing reservation is kept apart from a reservation of 0, unlike the used count, which
    // defaults to 0.
    EXPECT_EQ(LicenseFilesetUsage::reservedCount(empty), std::nullopt);

    // The id is stored as a double and lies above 2147483647, so reading it through a signed
    // 32-bit integer would spoil it. The used count of 2^40 likewise needs 64 bits.
    const QVariantMap entry{{QStringLiteral("fileset_id"), 4000000000.0},
                            {QStringLiteral("fileset_name"), QStringLiteral("Office")},
                            {QStringLiteral("used_count"), qlonglong(1) << 40}};
    EXPECT_EQ(LicenseFilesetUsage::filesetId(entry), 4000000000u);
    EXPECT_EQ(LicenseFilesetUsage::filesetName(entry), QStringLiteral("Office"));
    EXPECT_EQ(LicenseFilesetUsage::usedCount(entry), qint64(1) << 40);

    const struct
    {
        // A null text means no reservation, while an empty text that is not null reads as 0.
        // Testing with isEmpty() would merge the two.
        QVariant stored;
        std::optional<qint64> reserved;
    } reserved[] = {
        {QVariant(), std::nullopt},
        {QVariant::fromValue(nullptr), std::nullopt},
        {QVariant(QString()), std::nullopt},
        {QVariant(0), 0},
        {QVariant(QStringLiteral("")), 0},
        {QVariant(QStringLiteral("7")), 7},
        {QVariant(12.0), 12},
    };
    for (const auto &c : reserved) {
        EXPECT_EQ(LicenseFilesetUsage::reservedCount({{QStringLiteral("reserved_count"), c.stored}}), c.reserved)
            << c.stored.typeName();
    }
}

TEST(VPPTokenSettings, AccessorsReadTheirDefaultsAndWriteTheirTypes)
{
    const VPPTokenSettings empty;
    EXPECT_TRUE(empty.token().isNull());
    // The default is the largest unsigned 32-bit value, so a missing id differs from one that is
    // stored but does not convert, which reads as 0.
    EXPECT_EQ(empty.id(), 4294967295u);
    EXPECT_EQ(empty.filesetCount(), 0);
    EXPECT_EQ(empty.autoCreateFilesetGroup(), 99u);
    EXPECT_EQ(empty.organizationId(), 0);
    EXPECT_EQ(empty.pricingParam(), QStringLiteral("0"));

    // "token" is not the organisation's "_token".
    VPPTokenSettings settings(
        QVariantMap{{QStringLiteral("_token"), QStringLiteral("org")}, {QStringLiteral("pricing_param"), "STDQ"}});
    EXPECT_TRUE(settings.token().isNull());
    // The class's own token() hides the one in VTIOrganization, so the static type of the
    // reference decides which key is read.
    EXPECT_EQ(static_cast<const VTIOrganization &>(settings).token(), QStringLiteral("org"));
    EXPECT_EQ(settings.pricingParam(), QStringLiteral("STDQ"));

    settings.setToken(QStringLiteral("eyJ0b2tlbiI6"));
    settings.setId(7);
    settings.setFilesetCount(-3);
    settings.setAutoCreateFilesetGroup(2);
    EXPECT_EQ(settings.value(QStringLiteral("token")), QVariant(QStringLiteral("eyJ0b2tlbiI6")));
    // The type is checked by itself because QVariant compares numbers by value across integer
    // types, and a signed 7 would pass a plain comparison.
    EXPECT_EQ(settings.value(QStringLiteral("id")).typeId(), QMetaType::UInt);
    // A negative count is stored as given, not raised to 0.
    EXPECT_EQ(settings.value(QStringLiteral("fileset_count")), QVariant(qint32(-3)));
    EXPECT_EQ(settings.value(QStringLiteral("auto_create_fileset_group")).typeId(), QMetaType::UInt);
    EXPECT_EQ(settings.id(), 7u);
    EXPECT_EQ(settings.filesetCount(), -3);
    EXPECT_EQ(settings.autoCreateFilesetGroup(), 2u);
    EXPECT_TRUE(settings.hasAutoCreateFilesetGroup());

    // Writing 0 removes the key: the own reader falls back to 99, the
    // organisation's generated reader reads 0.
    settings.setAutoCreateFilesetGroup(0);
    EXPECT_FALSE(settings.contains(QStringLiteral("auto_create_fileset_group")));
    EXPECT_FALSE(settings.hasAutoCreateFilesetGroup());
    EXPECT_EQ(settings.autoCreateFilesetGroup(), 99u);
    EXPECT_EQ(static_cast<const VTIOrganization &>(settings).autoCreateFilesetGroup(), 0);
    // A stored 0 reads as 99 too; values that do not convert read as 0.
    const VPPTokenSettings stored(QVariantMap{{QStringLiteral("auto_create_fileset_group"), 0},
                                              {QStringLiteral("id"), QStringLiteral("x")},
                                              {QStringLiteral("organization_id"), 12.0},
                                              {QStringLiteral("fileset_count"), QStringLiteral("4")}});
    EXPECT_EQ(stored.autoCreateFilesetGroup(), 99u);
    EXPECT_EQ(stored.id(), 0u);
    EXPECT_EQ(stored.organizationId(), 12);
    EXPECT_EQ(stored.filesetCount(), 4);
}

} // namespace
