// The integer and enumeration getters: every enumeration getter reads back
// what its setter stores and reads codes it never stores by the whole 64-bit
// value; integer getters keep 64 bits and read what Qt's conversion makes of
// other types.
#include "model/ModelManifest.h"
#include "model/tests/ModelTestSupport.h"
#include "model/VTIClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace VTIManifest;
using modeltest::debugText;
using modeltest::enumeratorOfCodeZero;
using modeltest::rowsOf;

namespace {

constexpr qlonglong kBit32 = qlonglong(1) << 32;

// The enumerator of a code by the enumeration's rows; the count value for a
// code the rows do not hold.
int enumeratorOfCode(const EnumEntry &e, qlonglong code)
{
    for (const EnumeratorEntry *row : rowsOf(e.name)) {
        if (row->code == code)
            return row->number;
    }
    return e.count;
}

TEST(Getters, EnumerationGettersReadBackTheirSettersAndTheWhole64BitCode)
{
    for (const FieldEntry &field : fields()) {
        if (qstrcmp(field.kind, "numeric-enum") != 0)
            continue;
        const std::string name = std::string(field.className) + "." + field.key;
        const QString key = QString::fromLatin1(field.key);
        const EnumEntry *e = enumerationNamed(QString::fromLatin1(field.target));
        ASSERT_NE(e, nullptr) << name;
        ASSERT_NE(field.set, nullptr) << name;
        qlonglong largest = 0;
        for (const EnumeratorEntry *row : rowsOf(e->name)) {
            EXPECT_EQ(field.read(field.set({}, row->number)).toInt(), row->number) << name << " " << row->name;
            largest = std::max(largest, row->code);
        }
        const int zero = enumeratorOfCodeZero(*e);
        const qlonglong firstCode = rowsOf(e->name).front()->code;
        // Values that do not convert to a number read as code 0.
        const QVariant unconvertible[] = {QStringLiteral("abc"), QVariantMap{{QStringLiteral("code"), 1}},
                                          QVariant::fromValue(nullptr), QVariant()};
        for (const QVariant &value : unconvertible)
            EXPECT_EQ(field.read({{key, value}}).toInt(), zero) << name << " from " << debugText(value);
        // Codes the setter never stores compare over all 64 bits; a code in a
        // narrower type reads as the same code.
        const QVariant codes[] = {qlonglong(-1),
                                  largest + 1,
                                  firstCode + kBit32,
                                  firstCode - kBit32,
                                  std::numeric_limits<qlonglong>::min(),
                                  std::numeric_limits<qlonglong>::max(),
                                  int(firstCode)};
        for (const QVariant &value : codes) {
            EXPECT_EQ(field.read({{key, value}}).toInt(), enumeratorOfCode(*e, value.toLongLong()))
                << name << " from " << debugText(value);
        }
    }
}

TEST(Getters, IntegerGettersKeep64BitsAndFollowQtsConversion)
{
    const std::pair<QVariant, qlonglong> cases[] = {
        {QVariant(), 0},
        {QVariant::fromValue(nullptr), 0},
        {int(7), 7},
        {QStringLiteral("7"), 7},
        {QStringLiteral("-42"), -42},
        {QStringLiteral("seven"), 0},
        {kBit32 + 5, kBit32 + 5},
        {std::numeric_limits<qlonglong>::min(), std::numeric_limits<qlonglong>::min()},
        {true, 1},
        {QVariantMap{{QStringLiteral("n"), 1}}, 0},
    };
    for (const FieldEntry &field : fields()) {
        if (qstrcmp(field.kind, "integer") != 0)
            continue;
        const QString key = QString::fromLatin1(field.key);
        for (const auto &[value, expected] : cases) {
            const QVariant read = field.read({{key, value}});
            EXPECT_EQ(read.typeId(), QMetaType::LongLong) << field.className << "." << field.key;
            EXPECT_EQ(read.toLongLong(), expected)
                << field.className << "." << field.key << " from " << debugText(value);
        }
    }
}

TEST(Getters, ClientCodesGiveTheirDisplayTexts)
{
    const auto client = [](const char *key, const QVariant &value) {
        return VTIClient(QVariantMap{{QString::fromLatin1(key), value}});
    };
    EXPECT_EQ(VTIClient().freeDiskSpace(), 0);
    EXPECT_EQ(client("free_disk_space", kBit32 + 1).freeDiskSpace(), kBit32 + 1);
    EXPECT_STREQ(VTIClient::stateText(VTIClient().state()), "Tracked");
    EXPECT_STREQ(VTIClient::managementModeText(client("management_mode", 1).managementMode()), "Inventory only");
    EXPECT_STREQ(VTIClient::managementModeText(client("management_mode", 0).managementMode()), "Managed");
    for (const qlonglong code : {qlonglong(3), qlonglong(-1), kBit32 + 1})
        EXPECT_EQ(int(client("management_mode", code).managementMode()), 3) << code;
    EXPECT_STREQ(
        VTIClient::deviceEnrollmentStrategyText(client("device_enrollment_strategy", 10).deviceEnrollmentStrategy()),
        "Enrollment via AZURE AD");
    EXPECT_EQ(int(client("device_enrollment_strategy", 11).deviceEnrollmentStrategy()), 11);
}

} // namespace
