/*
 * Checks the helpers that turn id sets into SQL conditions and variant lists and back, and the
 * text that describes a request. In the lists an id of 0 becomes an invalid variant.
 */
#include "core/FilterQuery.h"

#include <gtest/gtest.h>

namespace {

TEST(InClause, Forms)
{
    EXPECT_EQ(VT::inClause("status", {}), QString());
    EXPECT_EQ(VT::inClause("id", {42}), QStringLiteral("id IN (42)"));
    const QString two = VT::inClause("status", {3, 7});
    // A QSet has no fixed order, so both orders are right.
    EXPECT_TRUE(two == "status IN (3,7)" || two == "status IN (7,3)") << two.toStdString();
}

TEST(IdLists, Conversions)
{
    // Ids from a set come out ascending, while those from a vector keep their order.
    const QVariantList fromSet = VT::variantListFromIdSet({5, 0, 3});
    ASSERT_EQ(fromSet.size(), 3);
    EXPECT_FALSE(fromSet.at(0).isValid());
    EXPECT_EQ(fromSet.at(1), QVariant(qulonglong(3)));
    EXPECT_EQ(fromSet.at(2), QVariant(qulonglong(5)));
    const QVariantList fromVector = VT::variantListFromIds({9, 0, 1});
    ASSERT_EQ(fromVector.size(), 3);
    EXPECT_EQ(fromVector.at(0), QVariant(qulonglong(9)));
    EXPECT_FALSE(fromVector.at(1).isValid());
    // Text and number both give 12 and merge; "x" is no number and becomes 0.
    EXPECT_EQ(VT::idSetFromVariantList({"12", 12, "x"}), (QSet<quint32>{12, 0}));
    EXPECT_TRUE(VT::idSetsIntersect({1, 2}, {3, 2}));
    EXPECT_FALSE(VT::idSetsIntersect({}, {1}));
    EXPECT_FALSE(VT::idSetsIntersect({1}, {}));
}

TEST(DescribeRequest, Text)
{
    EXPECT_EQ(VT::describeRequest("BR_SESSION_HEARTBEAT", 4294967295u, 7),
              QStringLiteral("[type=BR_SESSION_HEARTBEAT - code=4294967295 - version/userID=7]"));
}

} // namespace
