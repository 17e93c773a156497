// The hand-written readers: schedules, version texts and the two fixed-key
// text readers.
#include "model/ScheduleData.h"
#include "model/VTIOrganization.h"
#include "model/VTIReportDefinition.h"
#include "model/VersionAtLeast.h"

#include <gtest/gtest.h>

namespace {

// Checks three unrelated readers with literal values: ScheduleData, which fills missing parts with
// "*", versionAtLeast(), which compares dotted numbers, and the readers that look up one fixed
// key. A schedule can come from a map, from six texts or from a report's "schedule" entry, and the
// first two differ on empty text: the map keeps it, the texts turn it into "*".
TEST(ScheduleData, MissingPartsReadAsAny)
{
    const ScheduleData any;
    for (const QString &part : {any.minute(), any.hour(), any.day(), any.dayOfWeek(), any.month(), any.year()})
        EXPECT_EQ(part, QStringLiteral("*"));

    const ScheduleData fromMap(QVariantMap{
        {QStringLiteral("minute"), 5}, {QStringLiteral("hour"), QStringLiteral("")}, {QStringLiteral("extra"), 1}});
    EXPECT_EQ(fromMap.minute(), QStringLiteral("5"));
    EXPECT_EQ(fromMap.hour(), QStringLiteral("")); // taken as given
    EXPECT_EQ(fromMap.dayOfWeek(), QStringLiteral("*"));
    // The six parts plus "extra": missing parts are added to the map and unknown keys stay in it.
    EXPECT_EQ(fromMap.data().size(), 7);

    // The order is minute, hour, day, day of week, month, year. The null hour and the empty day of
    // week both become "*".
    const ScheduleData texts(QStringLiteral("0"), QString(), QStringLiteral("1"), QStringLiteral(""),
                             QStringLiteral("6"), QStringLiteral("2030"));
    EXPECT_EQ(texts.data(), (QVariantMap{{QStringLiteral("minute"), QStringLiteral("0")},
                                         {QStringLiteral("hour"), QStringLiteral("*")},
                                         {QStringLiteral("day"), QStringLiteral("1")},
                                         {QStringLiteral("day_of_week"), QStringLiteral("*")},
                                         {QStringLiteral("month"), QStringLiteral("6")},
                                         {QStringLiteral("year"), QStringLiteral("2030")}}));

    const VTIReportDefinition report(
        QVariantMap{{QStringLiteral("schedule"), QVariantMap{{QStringLiteral("day"), QStringLiteral("mon")}}}});
    EXPECT_EQ(report.scheduleData().day(), QStringLiteral("mon"));
    EXPECT_EQ(report.scheduleData().year(), QStringLiteral("*"));
    EXPECT_EQ(VTIReportDefinition().scheduleData().minute(), QStringLiteral("*"));
}

TEST(VersionAtLeast, ComparesDottedParts)
{
    // Parts compare as numbers, so 1.10 is above 1.9. Only the parts both versions have are
    // compared, which makes 1.2 and 1.2.1 at least each other. A part that is empty or no number
    // counts as 0: 1.x reaches 1.0 but not 1.1. The last row needs parts read as unsigned 64-bit
    // numbers.
    const struct
    {
        const char *a, *b;
        bool atLeast;
    } cases[] = {
        {"1.2", "1.2", true},    {"1.10", "1.9", true}, {"1.9", "1.10", false}, {"1.2", "1.2.1", true},
        {"1.2.1", "1.2", true},  {"2", "10", false},    {"1.x", "1.0", true},   {"1.x", "1.1", false},
        {"1..3", "1.0.2", true}, {"", "0", true},       {"0.9", "1", false},    {"18446744073709551615", "1", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(versionAtLeast(QLatin1String(c.a), QLatin1String(c.b)), c.atLeast) << c.a << " vs " << c.b;
}

TEST(FixedKeyReaders, ReadTheirKeysFromAnyObject)
{
    const VTIOrganization organization(
        QVariantMap{{QStringLiteral("adam_id"), 42}, {QStringLiteral("token_name"), QStringLiteral("t")}});
    EXPECT_EQ(organization.adamId(), QStringLiteral("42"));
    // The call goes through the base type to show that the reader needs no particular model class.
    // A stored number such as 42 is read as text, and a missing key gives a null text.
    EXPECT_EQ(static_cast<const VTIBaseClass &>(organization).tokenName(), QStringLiteral("t"));
    EXPECT_TRUE(VTIOrganization().adamId().isNull());
}

} // namespace
