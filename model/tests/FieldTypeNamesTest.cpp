#include "model/FieldTypeNames.h"

#include <gtest/gtest.h>

namespace {

// Checks both directions between a field type's name and its code: names match by exact case, so
// "String" gives 12 just as an empty or unknown name does, and 12 itself has an empty name.
TEST(FieldTypeNames, NamesAndCodes)
{
    const struct
    {
        const char *name;
        int code;
    } cases[] = {
        {"string", 0},    {"int", 1},     {"datetime", 4}, {"ip", 6},
        {"jsonlist", 11}, {"String", 12}, {"", 12},        {"decimal", 12},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fieldTypeFromName(QString::fromLatin1(c.name)), c.code) << c.name;

    EXPECT_EQ(dataTypeName(0), QStringLiteral("string"));
    EXPECT_EQ(dataTypeName(11), QStringLiteral("jsonlist"));
    EXPECT_TRUE(dataTypeName(12).isEmpty());
    // Total: any other code has no name.
    EXPECT_TRUE(dataTypeName(13).isEmpty());
    EXPECT_TRUE(dataTypeName(-1).isEmpty());
}

} // namespace
