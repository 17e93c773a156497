/*
 * Pins down how loosely typed values are tested for emptiness, converted, ordered and compared.
 * Ordering and equality follow different rules: variantLessThan converts between types where it
 * can and otherwise falls back on the ranks from variantTypeRank, while variantsEqual keeps
 * numbers, flags and texts apart. Most checks are tables of named cases, so a failure prints the
 * name of its case. A change to one function's conversions should be checked against the tables of
 * the others.
 */
#include "core/VariantUtils.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTime>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Empty here means null or invalid, not zero in value or without elements: a null text or an
// invalid date is empty, while the number 0 and a map without entries are not.
TEST(IsEmptyVariant, ByType)
{
    EXPECT_TRUE(VT::isEmptyVariant(QVariant()));
    EXPECT_TRUE(VT::isEmptyVariant(QString()));
    EXPECT_FALSE(VT::isEmptyVariant(QStringLiteral("")));
    EXPECT_TRUE(VT::isEmptyVariant(QByteArray()));
    EXPECT_FALSE(VT::isEmptyVariant(QByteArray("")));
    EXPECT_TRUE(VT::isEmptyVariant(QDate()));
    EXPECT_TRUE(VT::isEmptyVariant(QTime()));
    EXPECT_TRUE(VT::isEmptyVariant(QDateTime()));
    EXPECT_FALSE(VT::isEmptyVariant(QDate(2020, 1, 1)));
    EXPECT_FALSE(VT::isEmptyVariant(0));
    EXPECT_FALSE(VT::isEmptyVariant(QVariantMap()));
}

TEST(VariantConversions, DatesAndNumbers)
{
    const QLocale c = QLocale::c();
    QDate date;
    // Blanks around the text are ignored.
    EXPECT_TRUE(VT::variantToDate(QStringLiteral(" 2021-03-04 "), c, date));
    EXPECT_EQ(date, QDate(2021, 3, 4));
    // A date-time gives up its time of day.
    EXPECT_TRUE(VT::variantToDate(QDateTime(QDate(2020, 5, 6), QTime(7, 8)), c, date));
    EXPECT_EQ(date, QDate(2020, 5, 6));
    EXPECT_FALSE(VT::variantToDate(QStringLiteral("nope"), c, date));
    // A number is refused rather than read as a day count.
    EXPECT_FALSE(VT::variantToDate(5, c, date));

    QDateTime dateTime;
    // A plain date becomes midnight in local time, not in UTC.
    EXPECT_TRUE(VT::variantToDateTime(QDate(2020, 1, 2), c, dateTime));
    EXPECT_EQ(dateTime, QDateTime(QDate(2020, 1, 2), QTime(0, 0), Qt::LocalTime));
    EXPECT_TRUE(VT::variantToDateTime(QStringLiteral("2020-01-02T03:04:05Z"), c, dateTime));
    // QDateTime compares points in time, so this holds whichever time zone the result is expressed
    // in, as long as the Z was honoured.
    EXPECT_EQ(dateTime, QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));
    // An invalid date makes the conversion fail instead of yielding an invalid date-time.
    EXPECT_FALSE(VT::variantToDateTime(QDate(), c, dateTime));
    EXPECT_FALSE(VT::variantToDateTime(true, c, dateTime));

    double number = 0;
    EXPECT_TRUE(VT::variantToDouble(QStringLiteral(" 2.5 "), number));
    EXPECT_EQ(number, 2.5);
    EXPECT_TRUE(VT::variantToDouble(qulonglong(7), number));
    EXPECT_EQ(number, 7.0);
    // QVariant itself would turn true into 1; variantToDouble refuses flags.
    EXPECT_FALSE(VT::variantToDouble(true, number));
    EXPECT_FALSE(VT::variantToDouble(QStringLiteral("x"), number));
}

// Invalid values sort after valid ones, and two invalid values are not less than each other, which
// a sort needs for a consistent order.
TEST(VariantLessThan, Cases)
{
    // Several rows rule out a tempting shortcut. As text, "10" would come before 9. By rank, the
    // ISO text (5) would come after the date (1), so it must be parsed first. Cut to int, 1.5
    // would equal 1. Read as a signed 32-bit int, 4000000000 would be -294967296 and so less than
    // 1. A date set against a date-time counts as its midnight, one second before 00:00:01.
    const struct
    {
        const char *name;
        QVariant a, b;
        // Matters for texts: by code unit "a" (97) comes after "B" (66), although the alphabet
        // puts it first.
        Qt::CaseSensitivity cs;
        bool localeAware;
        bool expected;
    } cases[] = {
        {"invalid first", QVariant(), 5, Qt::CaseInsensitive, true, false},
        {"invalid second", 5, QVariant(), Qt::CaseInsensitive, true, true},
        {"both invalid", QVariant(), QVariant(), Qt::CaseInsensitive, true, false},
        {"b < A insensitive", "b", "A", Qt::CaseInsensitive, false, false},
        {"b < A sensitive", "b", "A", Qt::CaseSensitive, false, false},
        {"A < b insensitive", "A", "b", Qt::CaseInsensitive, false, true},
        {"A < b sensitive", "A", "b", Qt::CaseSensitive, false, true},
        {"a < B sensitive", "a", "B", Qt::CaseSensitive, false, false},
        {"string 10 vs int 9", "10", 9, Qt::CaseInsensitive, true, false},
        {"int 9 vs string 10", 9, "10", Qt::CaseInsensitive, true, true},
        {"ISO string vs date", "2020-01-01", QDate(2020, 1, 2), Qt::CaseInsensitive, true, true},
        {"bool vs text by rank", true, "abc", Qt::CaseInsensitive, true, true},
        {"text vs bool by rank", "abc", false, Qt::CaseInsensitive, true, false},
        {"int vs double", 1, 1.5, Qt::CaseInsensitive, true, true},
        {"false < true", false, true, Qt::CaseInsensitive, true, true},
        {"signed", -1, 1, Qt::CaseInsensitive, true, true},
        {"unsigned", 4000000000u, 1u, Qt::CaseInsensitive, true, false},
        {"nan never less", std::numeric_limits<double>::quiet_NaN(), 1.0, Qt::CaseInsensitive, true, false},
        {"dates", QDate(2020, 1, 1), QDate(2021, 1, 1), Qt::CaseInsensitive, true, true},
        {"times", QTime(1, 0), QTime(0, 59), Qt::CaseInsensitive, true, false},
        {"date vs date-time", QDate(2020, 1, 1), QDateTime(QDate(2020, 1, 1), QTime(0, 0, 1)), Qt::CaseInsensitive,
         true, true},
        {"byte arrays by the meta-type", QByteArray("a"), QByteArray("b"), Qt::CaseInsensitive, true, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VT::variantLessThan(c.a, c.b, c.cs, c.localeAware), c.expected) << c.name;
}

// Equal exactly when an upload would carry the same JSON; checked both ways
// round, since the function must be symmetric.
TEST(VariantsEqual, Cases)
{
    // Nested on purpose: the rows using it show that the values inside maps and lists are compared
    // by the same rules as values on their own, so 5 matches 5.0 and the text "x" matches the same
    // bytes.
    const QVariantMap map{{"a", 5}, {"b", QVariantList{1, "x"}}};
    // The integer rows guard against lossy conversion. Cast to quint64, -1 would become the
    // largest value and match it. As a double, 2^53 + 1 rounds to 2^53 and would match its
    // neighbour. Container types do not matter, so a map equals a hash or a JSON object with the
    // same content, but list order does. An invalid variant equals nullptr and JSON null. A date
    // differs from its ISO text, although variantLessThan would parse that text.
    const struct
    {
        const char *name;
        QVariant a, b;
        bool expected;
    } cases[] = {
        {"int and double of one value", 5, 5.0, true},
        {"int and unsigned", 5, 5u, true},
        {"int and long long", 5, qlonglong(5), true},
        {"short and unsigned char", QVariant::fromValue<short>(7), QVariant::fromValue<uchar>(7), true},
        {"float and double", 1.5f, 1.5, true},
        {"int and fraction", 5, 5.5, false},
        {"negative and unsigned", -1, QVariant::fromValue(std::numeric_limits<quint64>::max()), false},
        {"large unsigned and long long", QVariant::fromValue(quint64(1) << 63), qlonglong(-1), false},
        {"large integers apart by one", qlonglong((1LL << 53) + 1), double(1LL << 53), false},
        {"number and its text", 5, "5", false},
        {"flag and one", true, 1, false},
        {"flag and text", false, "false", false},
        {"flags", true, true, true},
        {"flags differ", true, false, false},
        {"texts", "abc", "abc", true},
        {"texts by case", "abc", "ABC", false},
        {"text and byte array", "d41d8", QByteArray("d41d8"), true},
        {"byte arrays", QByteArray("x"), QByteArray("y"), false},
        {"invalid and invalid", QVariant(), QVariant(), true},
        {"invalid and nullptr", QVariant(), QVariant::fromValue(nullptr), true},
        {"invalid and zero", QVariant(), 0, false},
        {"invalid and empty text", QVariant(), "", false},
        {"maps of equal values", map, QVariantMap{{"a", 5.0}, {"b", QVariantList{1u, QByteArray("x")}}}, true},
        {"maps with a text number", map, QVariantMap{{"a", "5"}, {"b", QVariantList{1, "x"}}}, false},
        {"maps with another key", map, QVariantMap{{"a", 5}, {"c", QVariantList{1, "x"}}}, false},
        {"map and shorter map", map, QVariantMap{{"a", 5}}, false},
        {"map and hash", QVariantMap{{"k", 1}}, QVariantHash{{"k", 1.0}}, true},
        {"lists in order", QVariantList{1, 2}, QVariantList{1, 2}, true},
        {"lists out of order", QVariantList{1, 2}, QVariantList{2, 1}, false},
        {"list of flag and of number", QVariantList{true}, QVariantList{1}, false},
        {"string list and list", QStringList{"a"}, QVariantList{"a"}, true},
        {"JSON object and map", QJsonObject{{"a", 5}}, QVariantMap{{"a", 5}}, true},
        {"JSON array and list", QJsonArray{1, "x"}, QVariantList{1.0, "x"}, true},
        {"JSON null and invalid", QJsonValue(QJsonValue::Null), QVariant(), true},
        {"dates", QDate(2020, 1, 2), QDate(2020, 1, 2), true},
        {"date and its text", QDate(2020, 1, 2), "2020-01-02", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VT::variantsEqual(c.a, c.b), c.expected) << c.name;
        EXPECT_EQ(VT::variantsEqual(c.b, c.a), c.expected) << c.name << " (swapped)";
    }
}

// Fallback order for values that have no common type to compare in; the lower rank sorts first.
// That is why true (4) comes before "abc" (5) in the table for variantLessThan.
TEST(VariantTypeRank, Table)
{
    EXPECT_EQ(VT::variantTypeRank(QDateTime::currentDateTime()), 0);
    EXPECT_EQ(VT::variantTypeRank(QDate(2020, 1, 1)), 1);
    EXPECT_EQ(VT::variantTypeRank(QTime(1, 2)), 2);
    EXPECT_EQ(VT::variantTypeRank(1.5f), 3);
    // Numbers share one rank whatever their width, so a short ranks with a float.
    EXPECT_EQ(VT::variantTypeRank(QVariant::fromValue<short>(1)), 3);
    // Flags have a rank of their own, apart from the numbers.
    EXPECT_EQ(VT::variantTypeRank(true), 4);
    EXPECT_EQ(VT::variantTypeRank(QStringLiteral("x")), 5);
    EXPECT_EQ(VT::variantTypeRank(QByteArray("x")), 6);
    // Invalid values share the last rank with byte arrays, so rank alone cannot tell the two
    // apart.
    EXPECT_EQ(VT::variantTypeRank(QVariant()), 6);
}

} // namespace
