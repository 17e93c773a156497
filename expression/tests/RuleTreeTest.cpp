/*
 * Tests the rule tree without a model: the table of data types, the texts made from rules, edits
 * of a logical rule's children, and changes of operator and field. Logical rules share ownership
 * of their children, and each child refers back to its parent; the edit tests check after a change
 * that both directions agree. The tests hold their own pointers to the children, so a released
 * rule can still be examined. Type numbers without a registration are used throughout to pin down
 * what a rule does without an operator or a field.
 */
#include "expression/ExpressionDataType.h"
#include "expression/ExpressionFieldRegistry.h"
#include "expression/ExpressionRule.h"
#include "expression/LogicalRule.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Takes any value, because the form of the value decides the rule's text; the tests here mostly
// pass string lists.
QSharedPointer<Rule> nameRule(const QVariant &value)
{
    auto rule = QSharedPointer<ExpressionRule>::create(ExpressionField::ClientName, ExpressionOperator::Equal);
    rule->setValue(value);
    return rule;
}

// The children's objects, to compare by identity.
QList<Rule *> childObjects(const LogicalRule &rule)
{
    // The raw pointers own nothing. They are good for comparison as long as the rule or the test
    // still holds the children.
    QList<Rule *> objects;
    for (const QSharedPointer<Rule> &child : rule.children())
        objects.append(child.data());
    return objects;
}

// Every child of the rule has it as its parent.
bool parentsHold(const LogicalRule &rule)
{
    for (const QSharedPointer<Rule> &child : rule.children()) {
        if (child->parent() != &rule)
            return false;
    }
    // A rule without children also ends up here, so callers check the list of children separately.
    return true;
}

TEST(ExpressionDataType, TableAndLookups)
{
    // The type number is also the position in all(): type 2 has to be the third entry. Inserting a
    // type in the middle would break both.
    const struct
    {
        int type;
        const char *name;
        const char *displayName;
    } rows[] = {
        {0, "string", "Text Literal"},
        {1, "ip", "IP Address"},
        {2, "ldap_group_specifier_recursive", "LDAP Spec"},
        {3, "ldap_group_specifier_non_recursive", "LDAP Spec NonRec"},
        {4, "options", "Text Replacement ID"},
        {5, "query", "Query"},
    };
    const QList<ExpressionDataType> &all = ExpressionDataType::all();
    // Has to stop the test on a mismatch, because the loop below uses the same index for both
    // tables.
    ASSERT_EQ(all.size(), int(std::size(rows)));
    for (int i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(all[i].type(), rows[i].type);
        EXPECT_EQ(all[i].name(), QLatin1String(rows[i].name));
        EXPECT_EQ(all[i].displayName(), QLatin1String(rows[i].displayName));
        EXPECT_EQ(ExpressionDataType(ExpressionDataType::Type(rows[i].type)), all[i]);
        // Starts as the opposite of the expected result, so the check proves that fromName wrote
        // to it. The failing lookup further down starts from true for the same reason.
        bool found = false;
        EXPECT_EQ(ExpressionDataType::fromName(QLatin1String(rows[i].name), &found), all[i]);
        EXPECT_TRUE(found);
        EXPECT_TRUE(ExpressionDataType::isKnownType(rows[i].type));
    }

    // 6 is one past the last type. The object falls back to the type String but has empty names,
    // unlike the real String entry.
    const ExpressionDataType unknown(ExpressionDataType::Type(6));
    EXPECT_EQ(unknown.type(), ExpressionDataType::String);
    EXPECT_TRUE(unknown.name().isEmpty());
    EXPECT_TRUE(unknown.displayName().isEmpty());
    EXPECT_FALSE(ExpressionDataType::isKnownType(6));
    EXPECT_FALSE(ExpressionDataType::isKnownType(-1));

    bool found = true;
    // The lookup is case-sensitive, and a failed one returns the first entry. Only the found flag
    // tells this result from a real match for "string".
    EXPECT_EQ(ExpressionDataType::fromName(QStringLiteral("STRING"), &found), all[0]);
    EXPECT_FALSE(found);
}

TEST(LogicalRule, TextsJoinChildrenWithCrLf)
{
    LogicalRule empty(LogicalOperator::Or);
    EXPECT_EQ(empty.toString(), QStringLiteral("Logical (OR), with 0 children"));

    LogicalRule root(LogicalOperator::And);
    root.addChild(nameRule(QStringList{"a", "b"}));
    auto nested = QSharedPointer<LogicalRule>::create(LogicalOperator::Or);
    nested->addChild(nameRule(QStringList{"c"}));
    nested->addChild(nameRule(QStringList{"d"}));
    root.addChild(nested);
    // Every child starts on a new line, and nothing follows the last one. A nested rule's children
    // are not indented, so the structure shows only in the child counts: of the four lines after
    // the first, the last two belong to the OR rule.
    EXPECT_EQ(root.toString(), QStringLiteral("Logical (AND), with 2 children\r\n"
                                              "Client Name equals Text Literal (value=a, b num items 2)\r\n"
                                              "Logical (OR), with 2 children\r\n"
                                              "Client Name equals Text Literal (value=c num items 1)\r\n"
                                              "Client Name equals Text Literal (value=d num items 1)"));

    // No operator is registered under 7, so the rule has none, and its text leaves the name
    // between the parentheses blank.
    LogicalRule unregistered(LogicalOperator::Type(7));
    EXPECT_FALSE(unregistered.ruleOperator());
    EXPECT_EQ(unregistered.toString(), QStringLiteral("Logical (), with 0 children"));
}

TEST(ExpressionRule, TextsOfTheValueForms)
{
    const auto text = [](ExpressionField::Type field, ExpressionOperator::Type op, const QVariant &value) {
        ExpressionRule rule(field, op);
        rule.setValue(value);
        return rule.toString();
    };
    // A QVariantMap is ordered by key, so "name" comes before "report" in the expected text
    // although it is given second here.
    const QVariantMap query{{"report", 7}, {"name", "x"}};
    // Field and value together choose the form. A string list is joined and counted, while a
    // number is followed by the length of its text, 4 for 1234. The query field prints its map as
    // JSON, but a map or an invalid value on the other fields tested makes the whole text empty.
    // The value "cn=%1,%2" must come through unchanged, so its markers must not be filled in by
    // later arguments. An unregistered operator or field leaves its place blank but keeps the
    // spaces around it.
    const struct
    {
        const char *label;
        QString actual;
        QString expected;
    } cases[] = {
        {"string list", text(ExpressionField::ClientName, ExpressionOperator::Equal, QStringList{"a", "b"}),
         "Client Name equals Text Literal (value=a, b num items 2)"},
        {"a text converts to a list of one", text(ExpressionField::ClientName, ExpressionOperator::Equal, "abc"),
         "Client Name equals Text Literal (value=abc num items 1)"},
        {"number", text(ExpressionField::ClientComment, ExpressionOperator::LessThan, 1234),
         "Client Comment less than Text Literal (value=1234, length of value=4)"},
        {"real number", text(ExpressionField::ClientName, ExpressionOperator::Contains, 1.5),
         "Client Name contains Text Literal (value=1.5, length of value=3)"},
        {"invalid value", text(ExpressionField::ClientIPAddress, ExpressionOperator::Equal, QVariant()), ""},
        {"invalid query", text(ExpressionField::IntegratedInventory, ExpressionOperator::In, QVariant()),
         "Report in Query (query is )"},
        {"query", text(ExpressionField::IntegratedInventory, ExpressionOperator::In, query),
         "Report in Query (query is {\"name\":\"x\",\"report\":7})"},
        {"map on another field", text(ExpressionField::ClientName, ExpressionOperator::Equal, query), ""},
        {"LDAP field", text(ExpressionField::LDComputer, ExpressionOperator::In, QStringList{"cn=%1,%2"}),
         "LDAP Computer in LDAP Spec (value=cn=%1,%2 num items 1)"},
        {"operator not registered", text(ExpressionField::ClientName, ExpressionOperator::Type(9), QStringList{"a"}),
         "Client Name  Text Literal (value=a num items 1)"},
        {"field not registered", text(ExpressionField::Type(12), ExpressionOperator::Equal, QStringList{"a"}),
         " equals  (value=a num items 1)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.label;
}

TEST(LogicalRule, EditsKeepEveryChildsParent)
{
    LogicalRule rule(LogicalOperator::And);
    const QSharedPointer<Rule> x = nameRule(QStringList{"x"}), y = nameRule(QStringList{"y"});
    const QSharedPointer<Rule> a = nameRule(QStringList{"a"}), b = nameRule(QStringList{"b"}),
                               c = nameRule(QStringList{"c"});
    rule.addChild(x);
    rule.addChild(y);
    // The whole list goes in at position 1 in its own order, and y moves from 1 to 4.
    rule.insertChildren({a, b, c}, 1);
    EXPECT_EQ(childObjects(rule), (QList<Rule *>{x.data(), a.data(), b.data(), c.data(), y.data()}));
    EXPECT_TRUE(parentsHold(rule));

    // Identity, not content.
    EXPECT_EQ(rule.indexOf(b.data()), 2);
    EXPECT_EQ(rule.indexOf(nameRule(QStringList{"b"}).data()), -1);
    EXPECT_EQ(rule.indexOf(nullptr), -1);

    EXPECT_TRUE(rule.removeChild(b));
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_FALSE(rule.removeChild(b));
    // Four children are left at positions 0 to 3, so 4 is the first position that is out of range
    // for a removal.
    EXPECT_FALSE(rule.removeChildAt(4));
    EXPECT_FALSE(rule.removeChildAt(-1));
    EXPECT_EQ(rule.children().size(), 4);

    // Replacing releases the old child x and adopts b, which was free again after its removal
    // above.
    rule.replaceChild(b, 0);
    EXPECT_EQ(x->parent(), nullptr);
    EXPECT_EQ(rule.indexOf(b.data()), 0);

    // For an insertion the position may equal the number of children, here 4, which appends.
    // Removal and replacement need an existing position.
    rule.insertChild(x, 4);
    EXPECT_EQ(childObjects(rule), (QList<Rule *>{b.data(), a.data(), c.data(), y.data(), x.data()}));
    EXPECT_TRUE(parentsHold(rule));

    // Nested logical rules are children like any other.
    auto nested = QSharedPointer<LogicalRule>::create(LogicalOperator::Or);
    rule.addChild(new LogicalRule(LogicalOperator::Or));
    rule.addChild(nested);
    EXPECT_EQ(rule.children().size(), 7);
    EXPECT_TRUE(parentsHold(rule));
}

TEST(LogicalRule, RefusedEditsChangeNothing)
{
    // With one child, positions 0 and 1 are valid for an insertion and only 0 for a replacement.
    // The calls below go just past these limits, below zero, or pass a null rule.
    LogicalRule rule(LogicalOperator::And);
    const QSharedPointer<Rule> a = nameRule(QStringList{"a"}), b = nameRule(QStringList{"b"});
    rule.addChild(a);
    const QSharedPointer<Rule> none;
    const QList<Rule *> before = childObjects(rule);

    rule.addChild(none);
    rule.addChild(static_cast<Rule *>(nullptr));
    rule.insertChild(none, 0);
    rule.insertChild(b, 2);
    rule.insertChild(b, -1);
    rule.insertChildren({b}, 5);
    rule.replaceChild(none, 0);
    rule.replaceChild(b, 1);
    rule.replaceChild(b, -1);
    EXPECT_EQ(childObjects(rule), before);
    EXPECT_EQ(a->parent(), &rule);
    // A refused rule must not be given a parent, or it would refer to a rule that does not hold
    // it.
    EXPECT_EQ(b->parent(), nullptr);

    // Null entries are skipped one by one and do not make the whole list fail, so b still goes in
    // ahead of a.
    rule.insertChildren({none, b, none}, 0);
    EXPECT_EQ(childObjects(rule), (QList<Rule *>{b.data(), a.data()}));
}

TEST(LogicalRule, ReleasedChildrenLoseTheirParent)
{
    const QSharedPointer<Rule> a = nameRule(QStringList{"a"}), b = nameRule(QStringList{"b"}),
                               c = nameRule(QStringList{"c"});
    {
        // Lives in an inner block so that its destructor has run before the last two checks.
        LogicalRule rule(LogicalOperator::Or);
        rule.setChildren({a, b});
        EXPECT_TRUE(parentsHold(rule));
        // b is in both the old and the new list. The old children have to be released before the
        // new ones are adopted; the other way round b would end up without a parent.
        rule.setChildren({b, QSharedPointer<Rule>(), c});
        EXPECT_EQ(childObjects(rule), (QList<Rule *>{b.data(), c.data()}));
        EXPECT_EQ(a->parent(), nullptr);
        EXPECT_TRUE(parentsHold(rule));
    }
    // The children outlive the rule without a dangling parent.
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_EQ(c->parent(), nullptr);
}

TEST(RuleOperators, SettingTheCurrentTypeKeepsOnlyTheExpressionOperator)
{
    ExpressionRule expression(ExpressionField::ClientName, ExpressionOperator::Contains);
    const QSharedPointer<RuleOperator> contains = expression.ruleOperator();
    ASSERT_TRUE(contains);
    EXPECT_EQ(contains->type(), ExpressionOperator::Contains);
    expression.setOperatorType(ExpressionOperator::Contains);
    // Compares the pointers: setting the type the rule already has leaves the same operator object
    // in place.
    EXPECT_EQ(expression.ruleOperator(), contains);
    expression.setOperatorType(ExpressionOperator::EndsWith);
    EXPECT_EQ(expression.ruleOperator()->type(), ExpressionOperator::EndsWith);
    // An unregistered type clears the operator; the previous EndsWith does not stay.
    expression.setOperatorType(ExpressionOperator::Type(9));
    EXPECT_FALSE(expression.ruleOperator());

    LogicalRule logical(LogicalOperator::And);
    // Holding the first operator keeps its memory in use, so a newly created one cannot get the
    // same address and the comparison below is meaningful.
    const QSharedPointer<RuleOperator> all = logical.ruleOperator();
    logical.setOperatorType(LogicalOperator::And);
    ASSERT_TRUE(logical.ruleOperator());
    EXPECT_NE(logical.ruleOperator(), all);
    EXPECT_EQ(logical.ruleOperator()->type(), LogicalOperator::And);

    // The constructor does not ask the field which operators it allows.
    ExpressionRule report(ExpressionField::IntegratedInventory, ExpressionOperator::BeginsWith);
    EXPECT_EQ(report.ruleOperator()->type(), ExpressionOperator::BeginsWith);
}

TEST(ExpressionRule, SetFieldTypeClearsAfterOptionAndLegacyFieldsAndTakesTheFirstOperator)
{
    // Whether the value survives depends on the field being left, the operator on the field being
    // entered. Leaving ClientOSPlatform for ClientName clears the value, while the opposite change
    // keeps it.
    const struct
    {
        ExpressionField::Type from;
        ExpressionField::Type to;
        bool valueKept;
        ExpressionOperator::Type operatorAfter;
    } cases[] = {
        {ExpressionField::ClientOSPlatform, ExpressionField::ClientName, false, ExpressionOperator::Equal},
        {ExpressionField::IOSDeviceType, ExpressionField::ClientIPAddress, false, ExpressionOperator::Equal},
        {ExpressionField::Inventory9x, ExpressionField::LDComputer, false, ExpressionOperator::In},
        {ExpressionField::ClientName, ExpressionField::ClientOSPlatform, true, ExpressionOperator::Equal},
        {ExpressionField::ClientIPSubnet, ExpressionField::IntegratedInventory, true, ExpressionOperator::In},
        {ExpressionField::ComputerFromUser, ExpressionField::ClientComment, true, ExpressionOperator::Equal},
        {ExpressionField::IntegratedInventory, ExpressionField::Inventory9x, true, ExpressionOperator::In},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(ExpressionFieldRegistry::key(c.from).toStdString() + " to "
                     + ExpressionFieldRegistry::key(c.to).toStdString());
        // LessThan is not the expected operator in any row, so the one found afterwards must have
        // been set by the change of field.
        ExpressionRule rule(c.from, ExpressionOperator::LessThan);
        rule.setValue(QStringLiteral("kept?"));
        rule.setFieldType(c.to);
        ASSERT_TRUE(rule.field());
        EXPECT_EQ(rule.field()->type(), c.to);
        EXPECT_EQ(rule.value().isValid(), c.valueKept);
        ASSERT_TRUE(rule.ruleOperator());
        EXPECT_EQ(rule.ruleOperator()->type(), c.operatorAfter);
    }

    // ClientOSPlatform is one of the fields that clear the value when left. Setting it again is no
    // change, so field object, operator object and value all stay, and LessThan is not replaced by
    // Equal.
    ExpressionRule same(ExpressionField::ClientOSPlatform, ExpressionOperator::LessThan);
    same.setValue(87);
    const QSharedPointer<ExpressionField> field = same.field();
    const QSharedPointer<RuleOperator> op = same.ruleOperator();
    same.setFieldType(ExpressionField::ClientOSPlatform);
    EXPECT_EQ(same.field(), field);
    EXPECT_EQ(same.ruleOperator(), op);
    EXPECT_EQ(same.value(), QVariant(87));

    // Without an old field the value stays; an unregistered type leaves the
    // rule without a field and with its operator.
    ExpressionRule bare;
    bare.setValue(1);
    bare.setFieldType(ExpressionField::IOSDeviceType);
    EXPECT_EQ(bare.value(), QVariant(1));
    EXPECT_EQ(bare.ruleOperator()->type(), ExpressionOperator::Equal);
    // The rule now leaves IOSDeviceType, so the value is cleared even though no new field can be
    // created. There is no field to take a first operator from either, so Equal remains.
    bare.setFieldType(ExpressionField::Type(11));
    EXPECT_FALSE(bare.field());
    EXPECT_FALSE(bare.value().isValid());
    EXPECT_EQ(bare.ruleOperator()->type(), ExpressionOperator::Equal);
}

} // namespace
