#include "model/FieldTypeNames.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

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
    EXPECT_THROW(dataTypeName(13), std::out_of_range);
    EXPECT_THROW(dataTypeName(-1), std::out_of_range);
}

} // namespace
