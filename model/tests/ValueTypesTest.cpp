/*
 * Checks the texts of sizes, frequencies and durations in the current process under whatever
 * system locale it has, then the unsigned ordering of sizes and the conversion of identifier lists
 * to variants.
 */
#include "model/LXByteSize.h"
#include "model/LXHertz.h"
#include "model/TimespanField.h"
#include "model/Ucgid.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

TEST(ValueTypes, DisplayTexts)
{
    if (QLocale::system().decimalPoint() != QLatin1Char('.'))
        GTEST_SKIP() << "the texts below use '.' as the decimal point";
    // Values beyond the largest unit stay in it, with the locale's grouping.
    const QString teraBytes = QLocale::system().toString(1024.0, 'f', 1).chopped(2) + QStringLiteral(" TB");
    // 2^50 bytes are 1024 TB. Chopping two characters turns "1,024.0" into "1,024", the form
    // without its zero decimal.
    EXPECT_EQ(LXByteSize(1125899906842624ull).toString(), teraBytes);
    const std::pair<quint64, const char *> sizes[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1536, "1.5 kB"},
        {1048576, "1 MB"},
    };
    for (const auto &[value, text] : sizes)
        EXPECT_EQ(LXByteSize(value).toString(), QString::fromLatin1(text)) << value;
    EXPECT_EQ(LXHertz(2400000000ull).toString(), "2.4 GHz");
    EXPECT_EQ(LXHertz(999).toString(), "999 Hz");
    const std::pair<quint64, const char *> spans[] = {
        {0, "0 seconds"},
        {59, "59 seconds"},
        {60, "1 minutes"},
        {3661, "1 hours 1 minutes"},
        {90061, "1 days 1 hours 1 minutes"},
        {86400, "1 days"},
    };
    for (const auto &[value, text] : spans)
        EXPECT_EQ(TimespanField(value).toString(), QString::fromLatin1(text)) << value;
}

TEST(ValueTypes, UnsignedOrderingAndIdentifierLists)
{
    // Read as signed, the right-hand value would be negative and sort first.
    EXPECT_TRUE(LXByteSize(1) < LXByteSize(0x8000000000000000ull));
    QVariantList list{QStringLiteral("old")};
    // The output list is replaced, not appended to: "old" disappears. An identifier of 0 becomes
    // an invalid variant but keeps its place.
    EXPECT_TRUE(ucgidListToVariantList({3, 0}, &list));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0), QVariant(qulonglong(3)));
    EXPECT_FALSE(list.at(1).isValid());
}

} // namespace
