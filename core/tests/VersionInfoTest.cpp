/*
 * Checks the version type in its two roles: default-constructed it carries the program's own
 * version, and fromString fills it from foreign text. Both forms share the formatting, packing and
 * comparison tested here. The first test spells out the current version and build data, so those
 * literals have to change along with them.
 */
#include "core/VersionInfo.h"

#include <gtest/gtest.h>

using VT::VersionInfo;

TEST(VersionInfo, ProgramVersionTextsAndPackedForms)
{
    const VersionInfo v;
    EXPECT_EQ(v.toString(0), "16");
    // The argument is the number of parts; 0 is treated as 1, and anything above 4 as 4, which
    // adds the revision.
    EXPECT_EQ(v.toString(1), "16");
    EXPECT_EQ(v.toString(2), "16.4");
    EXPECT_EQ(v.toString(3), "16.4.2");
    EXPECT_EQ(v.toString(4), "16.4.2 (94c72033)");
    EXPECT_EQ(v.toString(9), "16.4.2 (94c72033)");
    // One byte per part, major highest: (16 << 24) + (4 << 16) + (2 << 8) = 268698112.
    EXPECT_EQ(v.toNumber(3), 268698112u);
    EXPECT_EQ(v.toNumber(2), 268697600u);
    EXPECT_EQ(v.toNumber(1), 16u << 24);
    EXPECT_EQ(v.component(0), 16);
    EXPECT_EQ(v.component(2), 2);
    // An index outside 0 to 2 yields 0.
    EXPECT_EQ(v.component(3), 0);
    EXPECT_EQ(v.component(-1), 0);
    EXPECT_EQ(v.buildTag, "1642_tc3");
    EXPECT_EQ(VT::buildYear(), 2026);
    EXPECT_EQ(VT::buildDirectory(), "/builds/vt");
}

TEST(VersionInfo, NumbersAbove255AreNotMasked)
{
    VersionInfo v = VersionInfo::fromString(QStringLiteral("1.256.0"));
    // 256 << 16 equals 1 << 24, so the sum is 2 << 24; masking the minor part to a byte would give
    // 1 << 24.
    EXPECT_EQ(v.toNumber(3), (1u << 24) + (256u << 16));
}

TEST(VersionInfo, Parsing)
{
    struct Case
    {
        const char *text;
        int major, minor, patch;
        const char *revision;
    };
    // The first dotted number in the text counts, and a lone "16" is not enough. Failure gives
    // zeros, not the program's version. A revision must be lower-case hex, or it is dropped while
    // the numbers stay. A part too large for int becomes 0 without affecting the others.
    const Case cases[] = {
        {"16.4", 16, 4, 0, ""},
        {"16.4.2", 16, 4, 2, ""},
        {"16.4.2 (94c72033)", 16, 4, 2, "94c72033"},
        {"16.4.2(94c72033)", 16, 4, 2, "94c72033"},
        {"16.4.2   (abc)", 16, 4, 2, "abc"},
        {"16.4.2 (94C72033)", 16, 4, 2, ""},
        {"5.15.0-91-generic", 5, 15, 0, ""},
        {"Linux version 6.8.0 built", 6, 8, 0, ""},
        {"16", 0, 0, 0, ""},
        {"", 0, 0, 0, ""},
        {"99999999999.1.2", 0, 1, 2, ""},
    };
    for (const Case &c : cases) {
        const VersionInfo v = VersionInfo::fromString(QString::fromLatin1(c.text));
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.revision, QString::fromLatin1(c.revision)) << c.text;
        EXPECT_TRUE(v.buildTag.isEmpty()) << c.text;
    }
}

TEST(VersionInfo, EqualityAndOrdering)
{
    VersionInfo a;
    VersionInfo b;
    b.buildTag = QStringLiteral("other");
    EXPECT_TRUE(a == b);
    // The revision counts for equality but not for order, so two versions can be unequal with
    // neither one less.
    b.revision = QStringLiteral("deadbeef");
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(a > b);

    // Parts compare as numbers; as text, "16.10" would come before "16.4".
    const VersionInfo older = VersionInfo::fromString(QStringLiteral("16.4.2"));
    const VersionInfo newer = VersionInfo::fromString(QStringLiteral("16.10.0"));
    EXPECT_TRUE(older < newer);
    EXPECT_TRUE(newer > older);
    EXPECT_FALSE(newer < older);
}
