/*
 * Pins the numbers, key strings and display names that the registries of comparison operators,
 * logical operators and fields hold for smart-group rules. The table rows for comparisons and
 * fields are looked up by number and by key and then built through create(), so these routes must
 * agree on one entry. Numbers and keys without an entry must give empty or null results. The later
 * tests cover the checks on wide raw numbers and the copying of a field through createLike(). The
 * tests share no objects, so they can run in any order.
 */
#include "expression/ComparisonOperators.h"
#include "expression/ExpressionFieldRegistry.h"
#include "expression/ClientNameField.h"
#include "expression/ClientOSPlatformField.h"
#include "expression/LDAPField.h"
#include "expression/LogicalOperators.h"
#include "expression/RuleOperatorRegistry.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Ops = RuleOperatorRegistry<ExpressionOperator>;
using Logic = RuleOperatorRegistry<LogicalOperator>;

TEST(SmartGroupVocabulary, ComparisonOperators)
{
    const struct
    {
        // Plain integers, not enumerators, so that renumbering an enumerator fails the test
        // instead of changing the expectation along with it.
        int type;
        const char *key;
        const char *displayName;
    } rows[] = {
        {0, "in", "in"},
        {1, "is", "equals"},
        {2, "contains", "contains"},
        {3, "begins", "begins with"},
        {4, "ends", "ends with"},
        {5, "<", "less than"},
        {6, ">", "greater than"},
        {7, "<=", "less than or equal"},
        {8, ">=", "greater than or equal"},
        {10, "in_not", "not in"},
    };
    // Numbers 0 to 8 and 10 make ten entries; 9 is a gap. The loop below sees only the listed
    // rows, so this count is what catches an operator registered without a row here.
    EXPECT_EQ(Ops::typesForTest().size(), 10);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.key);
        const auto byType = Ops::entry(ExpressionOperator::Type(row.type));
        EXPECT_EQ(byType.key, QLatin1String(row.key));
        EXPECT_EQ(byType.displayName, QLatin1String(row.displayName));
        const auto byKey = Ops::entryForKey(QLatin1String(row.key));
        EXPECT_EQ(int(byKey.type), row.type);
        // The caller owns what create() returns, hence the smart pointer around each result.
        std::unique_ptr<ExpressionOperator> op(Ops::create(ExpressionOperator::Type(row.type)));
        // Must be an ASSERT, since the next lines dereference the pointer; a failure ends the test
        // and the remaining rows are not tried.
        ASSERT_TRUE(op);
        EXPECT_EQ(op->type(), row.type);
        EXPECT_EQ(Ops::key(op.get()), QLatin1String(row.key));
    }
    // The gap at 9 yields a null object and an entry with an empty key, which is how callers can
    // tell that a number is unknown.
    EXPECT_EQ(Ops::create(ExpressionOperator::Type(9)), nullptr);
    EXPECT_TRUE(Ops::entry(ExpressionOperator::Type(9)).key.isEmpty());
    std::unique_ptr<ExpressionOperator> notIn(Ops::create(ExpressionOperator::NotIn));
    // type() reports only a number, so the cast is needed to show that the right class was built.
    EXPECT_NE(dynamic_cast<OperatorNotInOperator *>(notIn.get()), nullptr);
    // Keys match by exact case: "in_not" is found in the loop above, while this spelling gets an
    // empty entry.
    EXPECT_TRUE(Ops::entryForKey(QStringLiteral("IN_NOT")).key.isEmpty());
}

TEST(SmartGroupVocabulary, LogicalOperators)
{
    EXPECT_EQ(Logic::typesForTest().size(), 2);
    EXPECT_EQ(Logic::entryForKey(QStringLiteral("all")).type, LogicalOperator::And);
    EXPECT_EQ(Logic::entryForKey(QStringLiteral("any")).displayName, QStringLiteral("Any"));
    EXPECT_TRUE(Logic::entryForKey(QStringLiteral("ALL")).key.isEmpty());
    std::unique_ptr<LogicalOperator> orOp(Logic::create(LogicalOperator::Or));
    ASSERT_TRUE(orOp);
    EXPECT_EQ(orOp->type(), 0); // the registry overrides the constructor's 1
    // As the number is set from outside the class, it does not prove which class was built; the
    // cast does.
    EXPECT_NE(dynamic_cast<OperatorOrOperator *>(orOp.get()), nullptr);
}

TEST(SmartGroupVocabulary, Fields)
{
    const struct
    {
        int type;
        const char *key;
        const char *displayName;
        // A hidden field is still found by number and key and can still be created; it is only
        // left out of selectableFields().
        bool hidden;
    } rows[] = {
        {0, "client_name", "Client Name", false},
        {1, "client_comment", "Client Comment", false},
        {2, "client_platform", "Client OS Platform", false},
        {3, "client_ip", "Client IP Address", false},
        {4, "client_subnet", "Client IP Subnet", false},
        {5, "ldap_user", "LDAP User", false},
        {6, "legacy_inventory", "Old Inventory (9.x)", true},
        {7, "ldap_computer", "LDAP Computer", false},
        {8, "ios_device_type", "iOS Device Type", false},
        {9, "inventory", "Report", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.key);
        const auto type = ExpressionField::Type(row.type);
        const auto entry = ExpressionFieldRegistry::entry(type);
        EXPECT_EQ(entry.key, QLatin1String(row.key));
        EXPECT_EQ(entry.displayName, QLatin1String(row.displayName));
        EXPECT_EQ(entry.hidden, row.hidden);
        // Starts out false, so a lookup that never writes the flag fails here; the miss further
        // down starts from true for the same reason.
        bool found = false;
        EXPECT_EQ(int(ExpressionFieldRegistry::typeForKey(QLatin1String(row.key), &found)), row.type);
        EXPECT_TRUE(found);
        std::unique_ptr<ExpressionField> field(ExpressionFieldRegistry::create(type));
        ASSERT_TRUE(field);
        EXPECT_EQ(field->type(), row.type);
    }
    bool found = true;
    // A miss returns 0, which is also the number of "client_name", so only the flag tells the two
    // apart.
    EXPECT_EQ(int(ExpressionFieldRegistry::typeForKey(QStringLiteral("Client_Name"), &found)), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(ExpressionFieldRegistry::displayName(ExpressionField::IntegratedInventory), QStringLiteral("Report"));

    const auto selectable = ExpressionFieldRegistry::selectableFields();
    // Ten rows less the one hidden row leave nine.
    EXPECT_EQ(selectable.size(), 9);
    EXPECT_FALSE(selectable.contains(ExpressionField::Inventory9x));

    std::unique_ptr<ExpressionField> platform(ExpressionFieldRegistry::create(ExpressionField::ClientOSPlatform));
    ASSERT_NE(dynamic_cast<ClientOSPlatformField *>(platform.get()), nullptr);
    EXPECT_EQ(ExpressionFieldRegistry::key(platform.get()), QStringLiteral("client_platform"));
    EXPECT_EQ(ExpressionFieldRegistry::displayName(platform.get()), QStringLiteral("Client OS Platform"));
    EXPECT_TRUE(ExpressionFieldRegistry::key(nullptr).isEmpty());
    EXPECT_TRUE(ExpressionFieldRegistry::displayName(ExpressionField::Type(10)).isEmpty());
    EXPECT_TRUE(ExpressionFieldRegistry::create(ExpressionField::Type(10)) == nullptr);
    // Number 10 is one past the last field. Without a fallback its entry is empty, as checked
    // above; with one, the caller's entry comes back.
    const ExpressionFieldRegistry::Entry fallback{QStringLiteral("fallback"), {}, true, {}};
    EXPECT_EQ(ExpressionFieldRegistry::entry(ExpressionField::Type(10), fallback).key, fallback.key);
}

TEST(SmartGroupVocabulary, ChecksByNumber)
{
    // The legacy reader checks numbers of any width before it casts them.
    const struct
    {
        // Wide enough for values that change when narrowed: 4294967296 cut to 32 bits is 0, which
        // all three registries know, so a check that cast first would wrongly accept it. Rows 9
        // and 10 show that the sets differ, 9 being a field only and 10 a comparison only.
        qint64 number;
        bool field;
        bool comparison;
        bool logical;
    } rows[] = {
        {0, true, true, true},
        {1, true, true, true},
        {2, true, true, false},
        {9, true, false, false},
        {10, false, true, false},
        {11, false, false, false},
        {-1, false, false, false},
        {65535, false, false, false},
        {4294967295, false, false, false},
        {4294967296, false, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.number);
        EXPECT_EQ(ExpressionFieldRegistry::isRegistered(row.number), row.field);
        EXPECT_EQ(Ops::isRegistered(row.number), row.comparison);
        EXPECT_EQ(Logic::isRegistered(row.number), row.logical);
    }
    EXPECT_EQ(ExpressionFieldRegistry::entries().size(), 10);
    EXPECT_EQ(Ops::entriesByType().size(), 10);
    EXPECT_EQ(Ops::entriesByKey().firstKey(), QStringLiteral("<")); // ordered by code units
}

TEST(SmartGroupVocabulary, CreateLikeCopiesTypeAndDataType)
{
    std::unique_ptr<ExpressionField> user(ExpressionFieldRegistry::create(ExpressionField::ComputerFromUser));
    user->setDataType(ExpressionDataType(ExpressionDataType::LdapGroupNonRecursive));
    std::unique_ptr<ExpressionField> copy(ExpressionFieldRegistry::createLike(user.get()));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), user.get());
    EXPECT_EQ(copy->type(), ExpressionField::ComputerFromUser);
    // The data type is observed through recursive(), which is false because the non-recursive type
    // came along with the copy. The reference cast throws if the copy is not an LDAPField.
    EXPECT_FALSE(dynamic_cast<LDAPField &>(*copy).recursive());

    // The source is a temporary that dies at the end of this statement, so the copy is examined
    // after its source is gone.
    std::unique_ptr<ExpressionField> name(ExpressionFieldRegistry::createLike(
        std::unique_ptr<ExpressionField>(ExpressionFieldRegistry::create(ExpressionField::ClientName)).get()));
    EXPECT_NE(dynamic_cast<ClientNameField *>(name.get()), nullptr);
    EXPECT_EQ(ExpressionFieldRegistry::createLike(nullptr), nullptr);
}

} // namespace
