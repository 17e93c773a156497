/*
 * Table-driven checks of command line splitting, the text form of variants and the packed version
 * number.
 */
#include "core/TextAndValueHelpers.h"
#include "core/VersionInfo.h"

#include <gtest/gtest.h>

namespace {

TEST(SplitCommandLine, Cases)
{
    const struct
    {
        QString text;
        bool keepBackslashes;
        QStringList expected;
    } cases[] = {
        {"-a   \"b c\" d", false, {"-a", "\"b c\"", "d"}},
        {"x\"y z\"w", false, {"x\"y z\"", "w"}},
        {"a\\ b", false, {"a b"}},
        {"a\\ b", true, {"a\\", "b"}},
        {"a\\\"b c", false, {"a\"b", "c"}},
        {"", false, {}},
        {"   \t\n ", false, {}},
        {"trailing\\", false, {"trailing\\"}},
        {QString::fromUtf8("a\u00a0b\u2003c\u0085d"), false, {"a", "b", "c", "d"}},
        {"\"unterminated arg", false, {"\"unterminated arg"}},
        {"\"\"", false, {"\"\""}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VT::splitCommandLine(c.text, c.keepBackslashes), c.expected) << c.text.toStdString();
}

TEST(DescribeVariant, Forms)
{
    // QMap iterates in key order, which fixes the output order. A nested list is written without
    // brackets.
    const QVariantMap map{{"a", 1}, {"b", QVariantList{"x", "y"}}};
    EXPECT_EQ(VT::describeVariantMap(map), QStringLiteral("{[a]: 1,\n [b]: x, y}"));
    EXPECT_EQ(VT::describeVariant(map), VT::describeVariantMap(map));
    EXPECT_EQ(VT::describeVariant(QStringLiteral("[1, 2]")), QStringLiteral("[1, 2]"));
    EXPECT_EQ(VT::describeVariant(QStringList{"p", "q"}), QStringLiteral("p, q"));
    EXPECT_EQ(VT::describeVariant(7), QStringLiteral("7"));
    EXPECT_EQ(VT::describeVariantMap({}), QStringLiteral("{}"));
}

TEST(VersionCode, PacksMajorAndMinor)
{
    const VT::VersionInfo version;
    // Major sits in the top byte, minor in the next and 3 in the low 16 bits: 5.2 would give
    // 0x05020003.
    const quint32 code = VT::versionCode();
    EXPECT_EQ(code >> 24, quint32(version.major));
    EXPECT_EQ((code >> 16) & 0xff, quint32(version.minor));
    EXPECT_EQ(code & 0xffff, 3u);
    EXPECT_EQ(code - 3, version.toNumber(2));
}

} // namespace
