#include "core/VariantUtils.h"

#include <QTime>

#include <gtest/gtest.h>

#include <limits>

namespace {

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
    EXPECT_TRUE(VT::variantToDate(QStringLiteral(" 2021-03-04 "), c, date));
    EXPECT_EQ(date, QDate(2021, 3, 4));
    EXPECT_TRUE(VT::variantToDate(QDateTime(QDate(2020, 5, 6), QTime(7, 8)), c, date));
    EXPECT_EQ(date, QDate(2020, 5, 6));
    EXPECT_FALSE(VT::variantToDate(QStringLiteral("nope"), c, date));
    EXPECT_FALSE(VT::variantToDate(5, c, date));

    QDateTime dateTime;
    EXPECT_TRUE(VT::variantToDateTime(QDate(2020, 1, 2), c, dateTime));
    EXPECT_EQ(dateTime, QDateTime(QDate(2020, 1, 2), QTime(0, 0), Qt::LocalTime));
    EXPECT_TRUE(VT::variantToDateTime(QStringLiteral("2020-01-02T03:04:05Z"), c, dateTime));
    EXPECT_EQ(dateTime, QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_FALSE(VT::variantToDateTime(QDate(), c, dateTime));
    EXPECT_FALSE(VT::variantToDateTime(true, c, dateTime));

    double number = 0;
    EXPECT_TRUE(VT::variantToDouble(QStringLiteral(" 2.5 "), number));
    EXPECT_EQ(number, 2.5);
    EXPECT_TRUE(VT::variantToDouble(qulonglong(7), number));
    EXPECT_EQ(number, 7.0);
    EXPECT_FALSE(VT::variantToDouble(true, number));
    EXPECT_FALSE(VT::variantToDouble(QStringLiteral("x"), number));
}

TEST(VariantLessThan, Cases)
{
    const struct
    {
        const char *name;
        QVariant a, b;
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

TEST(VariantTypeRank, Table)
{
    EXPECT_EQ(VT::variantTypeRank(QDateTime::currentDateTime()), 0);
    EXPECT_EQ(VT::variantTypeRank(QDate(2020, 1, 1)), 1);
    EXPECT_EQ(VT::variantTypeRank(QTime(1, 2)), 2);
    EXPECT_EQ(VT::variantTypeRank(1.5f), 3);
    EXPECT_EQ(VT::variantTypeRank(QVariant::fromValue<short>(1)), 3);
    EXPECT_EQ(VT::variantTypeRank(true), 4);
    EXPECT_EQ(VT::variantTypeRank(QStringLiteral("x")), 5);
    EXPECT_EQ(VT::variantTypeRank(QByteArray("x")), 6);
    EXPECT_EQ(VT::variantTypeRank(QVariant()), 6);
}

} // namespace
