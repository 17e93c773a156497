/*
 * Runs the comparison and logical operators over tables of a left value, a right value and the
 * expected result. Every operator comes out of its registry by type, so a missing registration
 * shows up as well as a wrong result. The comparison tests share a fixture whose suite set-up
 * registers the meta type converters before the first comparison, and a table runner that names
 * the operator and the row when a result differs. The logical operators are tested outside that
 * fixture, with flags read from values of mixed types.
 */
#include "core/daemon/StartUp.h"
#include "expression/ComparisonOperators.h"
#include "expression/LogicalOperators.h"
#include "expression/RuleOperatorRegistry.h"
#include "model/Ucgid.h"

#include <QDate>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Ops = RuleOperatorRegistry<ExpressionOperator>;
using Logic = RuleOperatorRegistry<LogicalOperator>;

// Keeps the list under its own meta type instead of turning it into a QVariantList, so the
// operators have to reach its elements through the registered converter.
QVariant ids(const QList<ucgid_t> &list)
{
    return QVariant::fromValue(list);
}

// The values are passed as compare(lhs, rhs). For In the list to search is therefore on the right,
// for Contains it is on the left.
struct Case
{
    const char *label;
    QVariant lhs;
    QVariant rhs;
    bool expected;
};

class Operators : public ::testing::Test
{
protected:
    // The identifier-list converter that start-up registers: In and Contains
    // see the identifier 0 as an invalid value through it.
    static void SetUpTestSuite() { initMetaTypesAndNetworkLayer(false, QSslSocket::VerifyPeer); }

    // The assertion leaves only this function. A test that calls check several times still runs
    // its later tables when one type cannot be created.
    static void check(ExpressionOperator::Type type, const std::vector<Case> &cases)
    {
        // The pointer takes over the created operator, and this one object serves every row, so a
        // result must not depend on the rows before it.
        std::unique_ptr<ExpressionOperator> op(Ops::create(type));
        ASSERT_TRUE(op);
        for (const Case &c : cases)
            EXPECT_EQ(op->compare(c.lhs, c.rhs), c.expected) << Ops::key(op.get()).toStdString() << ": " << c.label;
    }
};

TEST_F(Operators, EqualNeverConvertsBetweenTextsAndNumbers)
{
    // Values of different kinds are unequal even where a conversion would make them match: 5
    // against "5" and true against 1 both give false. Integer width is no such difference, and an
    // invalid value equals another invalid one but not an empty text.
    check(ExpressionOperator::Equal, {
                                         {"two invalid values", QVariant(), QVariant(), true},
                                         {"invalid and empty text", QVariant(), QString(""), false},
                                         {"integer and its text", 5, QStringLiteral("5"), false},
                                         {"integers of two widths", 5, qlonglong(5), true},
                                         {"texts differing in case", QStringLiteral("a"), QStringLiteral("A"), false},
                                         {"flag and number", true, 1, false},
                                         {"equal string lists", QStringList{"a", "b"}, QStringList{"a", "b"}, true},
                                     });
}

TEST_F(Operators, ContainsTestsElementsOfListsAndTextsOtherwise)
{
    // The left value picks the kind of search. A list needs a whole element equal to the right
    // value, so {"ab"} does not contain "a". Other values are read as text and searched for a
    // part, so 123 contains "2", and "a,b" matches "a" without being split at the comma.
    check(ExpressionOperator::Contains,
          {
              {"text in text", QStringLiteral("Workstation-12"), QStringLiteral("station"), true},
              {"text in text, other case", QStringLiteral("Workstation-12"), QStringLiteral("STATION"), false},
              {"empty text", QStringLiteral("Workstation-12"), QStringLiteral(""), true},
              {"element of a string list", QStringList{"a", "b"}, QStringLiteral("a"), true},
              {"element of a string list, other case", QStringList{"a", "b"}, QStringLiteral("A"), false},
              {"part of an element is no element", QStringList{"ab"}, QStringLiteral("a"), false},
              {"a text with a comma is one text", QStringLiteral("a,b"), QStringLiteral("a"), true},
              {"list element compared without conversion", QVariantList{5}, QStringLiteral("5"), false},
              {"identifier list holds an identifier", ids({3, 7}), qulonglong(7), true},
              {"identifier 0 reads as invalid", ids({3, 0}), QVariant(), true},
              {"number read as text", 123, QStringLiteral("2"), true},
          });
}

TEST_F(Operators, BeginsAndEndsWithAreCaseSensitive)
{
    // Both sides are read as text, so the number 1234 begins with the number 12.
    check(ExpressionOperator::BeginsWith,
          {
              {"prefix", QStringLiteral("Mac-01"), QStringLiteral("Mac"), true},
              {"prefix, other case", QStringLiteral("Mac-01"), QStringLiteral("mac"), false},
              {"suffix is no prefix", QStringLiteral("Mac-01"), QStringLiteral("01"), false},
              {"number read as text", 1234, 12, true},
          });
    check(ExpressionOperator::EndsWith,
          {
              {"suffix", QStringLiteral("Mac-01"), QStringLiteral("-01"), true},
              {"suffix, other case", QStringLiteral("Mac-AB"), QStringLiteral("ab"), false},
              {"prefix is no suffix", QStringLiteral("Mac-01"), QStringLiteral("Mac"), false},
          });
}

TEST_F(Operators, OrderingsFollowTheVariantOrdering)
{
    // In these tables an invalid value ranks above a valid one: 5 is less than it, and it is
    // greater than 5. Two invalid values rank as equal, which is why only the operators that
    // include equality accept them.
    const QVariant none;
    const QDate february1(2024, 2, 1);
    // Two texts are ordered as texts, so "10" comes before "9" because '1' sorts before '9'. One
    // number or date is enough to convert the text on the other side: 10 against "9" compares 10
    // with 9 and is not less.
    check(ExpressionOperator::LessThan,
          {
              {"texts ignore case", QStringLiteral("apple"), QStringLiteral("Banana"), true},
              {"two texts compare as texts", QStringLiteral("10"), QStringLiteral("9"), true},
              {"number and text compare as numbers", 10, QStringLiteral("9"), false},
              {"text and date compare as dates", QStringLiteral("2024-01-31"), february1, true},
              {"invalid lhs", none, 5, false},
              {"invalid rhs", 5, none, true},
              {"both invalid", none, none, false},
          });
    check(ExpressionOperator::GreaterThan,
          {
              {"texts ignore case", QStringLiteral("Banana"), QStringLiteral("apple"), true},
              {"number and text", 10, QStringLiteral("9"), true},
              {"invalid lhs", none, 5, true},
              {"both invalid", none, none, false},
          });
    // "A" and "a" rank as equal here because the ordering ignores case, although Equal tells them
    // apart. This operator is therefore not the same as LessThan or Equal combined.
    check(ExpressionOperator::LessThanOrEqual,
          {
              {"equal texts in other case", QStringLiteral("A"), QStringLiteral("a"), true},
              {"greater", 10, 9, false},
              {"invalid lhs", none, 5, false},
              {"both invalid", none, none, true},
          });
    check(ExpressionOperator::GreaterThanOrEqual, {
                                                      {"equal numbers of two types", 9, 9.0, true},
                                                      {"less", QStringLiteral("2024-01-31"), february1, false},
                                                      {"invalid lhs", none, 5, true},
                                                      {"both invalid", none, none, true},
                                                  });
}

TEST_F(Operators, InAndNotInAreMembershipAndItsNegation)
{
    const QStringList digits{"1", "2", "3"};
    // A list on the left matches as soon as one of its elements is in the right list: {"x", "2"}
    // is in {"1", "2", "3"} through "2". Elements are compared without conversion, so the number 2
    // is not found there. An invalid or false right value has no members, not even for an invalid
    // left value.
    const std::vector<Case> cases = {
        {"text in a string list", QStringLiteral("2"), digits, true},
        {"text not in a string list", QStringLiteral("4"), digits, false},
        {"text in a string list, other case", QStringLiteral("a"), QStringList{"A"}, false},
        {"a string list sharing one text", QStringList{"x", "2"}, digits, true},
        {"a string list sharing none", QStringList{"x", "y"}, digits, false},
        {"number is not its text", 2, digits, false},
        {"identifier in a sorted identifier list", qulonglong(7), ids({3, 7, 42}), true},
        {"identifier not in the list", qulonglong(8), ids({3, 7, 42}), false},
        {"identifier 0 reads as invalid", QVariant(), ids({0, 3}), true},
        {"invalid rule value", QStringLiteral("2"), QVariant(), false},
        {"false as rule value", QVariant(), QVariant(false), false},
        {"number in a variant list", 1, QVariantList{1, "x"}, true},
        {"text of a number in a variant list", QStringLiteral("1"), QVariantList{1, "x"}, false},
        {"any element of a list lhs", QVariantList{9, 1}, QVariantList{1}, true},
        {"no element of a list lhs", QVariantList{9, 8}, QVariantList{1}, false},
    };
    check(ExpressionOperator::In, cases);
    // The same rows with the expectation turned round, so NotIn has to be true wherever In is
    // false. That includes the rows with an invalid or false rule value.
    std::vector<Case> negated = cases;
    for (Case &c : negated)
        c.expected = !c.expected;
    check(ExpressionOperator::NotIn, negated);
}

TEST(LogicalOperators, CombineFlagsAndNameThemselves)
{
    std::unique_ptr<LogicalOperator> all(Logic::create(LogicalOperator::And));
    std::unique_ptr<LogicalOperator> any(Logic::create(LogicalOperator::Or));
    ASSERT_TRUE(all && any);
    EXPECT_EQ(all->name(), QStringLiteral("AND"));
    EXPECT_EQ(any->name(), QStringLiteral("OR"));
    // Each side is turned into a flag first. The texts "false", in either case, and "0" count as
    // false, as do 0.0 and an invalid value; other texts such as "yes" or "x" count as true. "yes"
    // with an invalid value thus gives false for AND and true for OR.
    const struct
    {
        QVariant lhs;
        QVariant rhs;
        // These two are the expected results. They share their names with the operators above, so
        // c.all is a flag while all is the operator under test.
        bool all;
        bool any;
    } cases[] = {
        {false, true, false, true},
        {QStringLiteral("yes"), 1, true, true},
        {QStringLiteral("false"), QStringLiteral("0"), false, false},
        {QStringLiteral("yes"), QVariant(), false, true},
        {QVariant(), QStringLiteral("FALSE"), false, false},
        {0.0, QStringLiteral("x"), false, true},
    };
    for (const auto &c : cases) {
        // The rows have no label, so a failure is identified by its two values as text. An invalid
        // value prints as nothing.
        SCOPED_TRACE(c.lhs.toString().toStdString() + " / " + c.rhs.toString().toStdString());
        EXPECT_EQ(all->combine(c.lhs, c.rhs), c.all);
        EXPECT_EQ(any->combine(c.lhs, c.rhs), c.any);
    }
}

} // namespace
