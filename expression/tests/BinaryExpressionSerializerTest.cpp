/*
 * Feeds byte records to the reader of the old binary smart-group format and compares both the
 * resulting rule tree and the exact log messages. The helpers in sg build the records, and the
 * first test checks those helpers against bytes written out by hand, so the later tests can rest
 * on them. Three outcomes are kept apart: a complete but unacceptable record is dropped while its
 * siblings stay, an unreadable value rejects the whole definition, and so does data that ends too
 * early. The remaining tests cover the nesting limit and the writer, which produces no bytes.
 */
#include "expression/BinaryExpressionSerializer.h"
#include "expression/ExpressionFieldRegistry.h"
#include "expression/ExpressionRule.h"
#include "expression/JsonExpressionSerializer.h"
#include "expression/LDAPField.h"
#include "expression/LogicalRule.h"
#include "testing/LegacySmartGroupBytes.h"
#include "testing/LogCapture.h"
#include "testing/QtPrinters.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace sg = vttest::legacysg;

namespace {

// The two cut-short texts tell which kind of record was being read when the data ran out. A child
// whose kind text can't be completed counts as the parent's failure, so it gives the logical one.
const QString kLogicalCutShort =
    QStringLiteral("[deserializeLogicalRule] End of stream reached before the rule could be constructed.");
const QString kExpressionCutShort =
    QStringLiteral("[deserializeExpressionRule] End of stream reached before the rule could be constructed.");
// Comes from the parent as a warning, in addition to whatever the rejected child reported itself.
const QString kChildLeftOut = QStringLiteral(
    "[deserializeLogicalRule] Failed to construct a child rule from binary. The corresponding LogicalRule will be "
    "incomplete.");
const QString kBadValue = QStringLiteral(
    "[deserializeExpressionRule] The rule's value is damaged or of a type that smart groups do not use. Invalid "
    "expression rule.");

// The reader returns a plain pointer that the caller owns; wrapping it here frees the tree even
// when an ASSERT leaves a test early.
std::unique_ptr<Rule> read(const QByteArray &data)
{
    return std::unique_ptr<Rule>(BinaryExpressionSerializer().deserialize(data));
}

// client_name contains "abc"
QByteArray nameRecord(const QString &value = QStringLiteral("abc"))
{
    // The arguments are field number, data type number, value and operator number, in stream
    // order. For "abc" the record takes 54 bytes: 32 for the kind, 2 and 2 for field and data
    // type, 14 for the value and 4 for the operator.
    return sg::expressionRecord(0, 0, sg::stringValue(value), 2);
}

// Differs from nameRecord in its field, so a test can see which of two siblings it is looking at.
QByteArray commentRecord()
{
    return sg::expressionRecord(1, 0, sg::stringValue(QStringLiteral("lab")), 1);
}

// Gives null for a null rule as well as for one of the other kind, which lets a single ASSERT
// cover both.
const LogicalRule *asLogical(const Rule *rule)
{
    return dynamic_cast<const LogicalRule *>(rule);
}

const ExpressionRule *asExpression(const Rule *rule)
{
    return dynamic_cast<const ExpressionRule *>(rule);
}

// The other tests build their input with the same helpers, so a mistake there could hide a
// matching mistake in the reader. Texts are a length in bytes followed by two bytes for each
// UTF-16 unit, high byte first: "abc" has length 6, and the fourteen letters of ExpressionRule
// have 0x1c, or 28.
TEST(LegacySmartGroupBytes, FixturesMatchTheLayoutCheckedByHand)
{
    const QByteArray expression = QByteArray::fromHex("0000001c" // kind length
                                                      "0045"
                                                      "0078"
                                                      "0070"
                                                      "0072"
                                                      "0065"
                                                      "0073"
                                                      "0073" // Express
                                                      "0069"
                                                      "006f"
                                                      "006e"
                                                      "0052"
                                                      "0075"
                                                      "006c"
                                                      "0065" // ionRule
                                                      "0000"
                                                      "0000" // field, data type
                                                      "0000000a"
                                                      "00000006"
                                                      "0061"
                                                      "0062"
                                                      "0063"       // QString "abc"
                                                      "00000002"); // contains
    EXPECT_EQ(nameRecord(), expression);

    const QByteArray logical = QByteArray::fromHex("00000016" // kind length
                                                   "004c"
                                                   "006f"
                                                   "0067"
                                                   "0069"
                                                   "0063"
                                                   "0061" // Logica
                                                   "006c"
                                                   "0052"
                                                   "0075"
                                                   "006c"
                                                   "0065"                      // lRule
                                                   "00000001")                 // one child
                               + expression + QByteArray::fromHex("00000000"); // any
    // The operator comes after the children, so a reader learns whether the rule is "any" or "all"
    // only once it has got through the whole subtree.
    EXPECT_EQ(sg::logicalRecord({nameRecord()}, 0), logical);
    // A definition is one leading byte followed by the record, with no length or end mark.
    EXPECT_EQ(sg::definition(logical, 0x2a), QByteArray::fromHex("2a") + logical);
    EXPECT_EQ(sg::nullString(), QByteArray::fromHex("ffffffff"));
    EXPECT_EQ(sg::invalidValue(), QByteArray::fromHex("00000000ffffffff"));
}

TEST(BinaryExpressionSerializer, ReadsAnExpressionAndALogicalRecord)
{
    vttest::LogCapture log;
    const std::unique_ptr<Rule> expression = read(sg::definition(nameRecord()));
    const ExpressionRule *rule = asExpression(expression.get());
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->field()->type(), ExpressionField::ClientName);
    EXPECT_EQ(rule->field()->dataType().name(), QStringLiteral("string"));
    EXPECT_EQ(rule->ruleOperator()->type(), ExpressionOperator::Contains);
    EXPECT_EQ(rule->value(), QVariant(QStringLiteral("abc")));

    const std::unique_ptr<Rule> root = read(sg::definition(sg::logicalRecord({nameRecord()}, 0)));
    const LogicalRule *logical = asLogical(root.get());
    ASSERT_NE(logical, nullptr);
    EXPECT_EQ(logical->ruleOperator()->type(), LogicalOperator::Or);
    ASSERT_EQ(logical->children().size(), 1);
    // The back pointer isn't in the data; it is set as the child joins the list.
    EXPECT_EQ(logical->children().at(0)->parent(), logical);
    EXPECT_EQ(asExpression(logical->children().at(0).data())->value(), QVariant(QStringLiteral("abc")));
    EXPECT_TRUE(log.lines().isEmpty());

    // Bytes after the record are not looked at.
    EXPECT_NE(read(sg::definition(nameRecord()) + "trailing"), nullptr);
}

// The tree is "all" of a name rule and a nested "any" of two rules. Reading keeps both levels in
// order; the JSON writer then keeps the name rule and reports the nested one once.
TEST(BinaryExpressionSerializer, NestedLogicalRulesAreKept)
{
    const std::unique_ptr<Rule> root = read(
        sg::definition(sg::logicalRecord({nameRecord(), sg::logicalRecord({commentRecord(), nameRecord("x")}, 0)}, 1)));
    const LogicalRule *logical = asLogical(root.get());
    ASSERT_NE(logical, nullptr);
    ASSERT_EQ(logical->children().size(), 2);
    const LogicalRule *nested = asLogical(logical->children().at(1).data());
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->parent(), logical);
    EXPECT_EQ(nested->ruleOperator()->type(), LogicalOperator::Or);
    ASSERT_EQ(nested->children().size(), 2);
    EXPECT_EQ(asExpression(nested->children().at(1).data())->value(), QVariant(QStringLiteral("x")));

    // The JSON form cannot hold it and leaves it out.
    vttest::LogCapture log;
    const QByteArray json = JsonExpressionSerializer::documentBytes(root.get());
    EXPECT_EQ(json, "{\"criteria\":{\"expressions\":[{\"data_type\":\"string\",\"operator\":\"contains\",\"qualifier\":"
                    "\"abc\",\"source\":\"client_name\"}],\"logic\":\"all\"},\"type\":\"smart_group\",\"version\":2}");
    EXPECT_EQ(log.messages("FATAL").size(), 1);
}

// These records are refused for what they say, not for missing bytes, so the reader still knows
// where the next one starts. Each is read alone, giving null, and then between two good records,
// where both neighbours must survive. The comment rule after it is the real check: it would come
// out garbled if the bad record were left half read.
TEST(BinaryExpressionSerializer, ARejectedRecordIsLeftOutOfItsParent)
{
    const struct
    {
        const char *name;
        QByteArray record;
        // The largest numbers must be printed as unsigned, 65535 and 4294967295, where a signed
        // reading would show -1. The directory row has a known field and a known data type; it is
        // the pair that is refused. An unknown kind has no message of its own.
        QString message; // empty: none of its own
    } rows[] = {
        {"field type 11", sg::expressionRecord(11, 0, sg::stringValue("a"), 2),
         "[deserializeExpressionRule] Unknown field type: 11. Invalid expression rule."},
        {"field type 65535", sg::expressionRecord(65535, 0, sg::stringValue("a"), 2),
         "[deserializeExpressionRule] Unknown field type: 65535. Invalid expression rule."},
        {"data type 6", sg::expressionRecord(0, 6, sg::stringValue("a"), 2),
         "[deserializeExpressionRule] Unknown data type: 6. Invalid expression rule."},
        {"operator 9", sg::expressionRecord(0, 0, sg::stringValue("a"), 9),
         "[deserializeExpressionRule] Unknown expression operator type: 9. Invalid expression rule."},
        {"operator 4294967295", sg::expressionRecord(0, 0, sg::stringValue("a"), 0xFFFFFFFF),
         "[deserializeExpressionRule] Unknown expression operator type: 4294967295. Invalid expression rule."},
        {"text on a directory field", sg::expressionRecord(5, 0, sg::stringValue("CN=A"), 0),
         "[deserializeExpressionRule] The data type \"string\" is not allowed for field type \"LDAP User\". Invalid "
         "expression rule."},
        {"logical operator 2", sg::logicalRecord({nameRecord()}, 2),
         "[deserializeLogicalRule] Unknown logical operator type: 2. Invalid logical rule."},
        {"kind of other case", sg::string("logicalrule"), QString()},
        {"empty kind", sg::string(""), QString()},
        {"null kind", sg::nullString(), QString()},
        {"kind of an odd length", sg::u32(3), QString()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QStringList ownMessage = row.message.isEmpty() ? QStringList() : QStringList{row.message};
        {
            vttest::LogCapture log;
            EXPECT_EQ(read(sg::definition(row.record)), nullptr);
            EXPECT_EQ(log.messages("FATAL"), ownMessage);
            // Counts lines of all levels, which shows that without a parent there is no warning
            // either.
            EXPECT_EQ(log.lines().size(), ownMessage.size());
        }
        vttest::LogCapture log;
        const std::unique_ptr<Rule> root =
            read(sg::definition(sg::logicalRecord({nameRecord(), row.record, commentRecord()}, 1)));
        const LogicalRule *logical = asLogical(root.get());
        ASSERT_NE(logical, nullptr);
        // For the kind of odd length this also shows that the reader doesn't skip the three
        // claimed bytes: they would belong to the comment record that follows.
        ASSERT_EQ(logical->children().size(), 2);
        EXPECT_EQ(asExpression(logical->children().at(0).data())->field()->type(), ExpressionField::ClientName);
        EXPECT_EQ(asExpression(logical->children().at(1).data())->field()->type(), ExpressionField::ClientComment);
        EXPECT_EQ(log.messages("FATAL"), ownMessage);
        EXPECT_EQ(log.messages("WARN"), QStringList{kChildLeftOut});
    }
}

// The reader checks the field, data type and operator numbers but passes the value through as it
// is. A number or a flag in a text rule is therefore kept with its own type instead of being
// turned into text.
TEST(BinaryExpressionSerializer, ValuesAreTakenAsStored)
{
    const struct
    {
        const char *name;
        quint16 field;
        quint16 dataType;
        QByteArray value;
        QVariant expected;
    } rows[] = {
        {"text", 0, 0, sg::stringValue("M"), QStringLiteral("M")},
        {"null text", 0, 0, sg::u32(10) + sg::nullString(), QVariant(QString())},
        {"number", 0, 0, sg::intValue(-5), -5},
        {"flag", 1, 0, sg::boolValue(true), true},
        {"invalid", 0, 0, sg::invalidValue(), QVariant()},
        {"text list", 1, 0, sg::stringListValue({"a", "b"}), QStringList{"a", "b"}},
        {"list", 1, 0, sg::listValue({sg::stringValue("a"), sg::intValue(1)}), QVariantList{"a", 1}},
        {"type by name", 0, 0, sg::namedTypeValue("QString", sg::string("n")), QStringLiteral("n")},
        // A platform option's value and a report query stay as stored: no
        // name look-up, no hash.
        {"option", 2, 4, sg::intValue('W'), int('W')},
        {"query", 9, 5, sg::mapValue({{"entity", sg::stringValue("computers")}, {"n", sg::intValue(2)}}),
         QVariantMap{{"entity", "computers"}, {"n", 2}}},
        {"directory group", 7, 3, sg::stringValue("CN=Macs"), QStringLiteral("CN=Macs")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        vttest::LogCapture log;
        const std::unique_ptr<Rule> root =
            read(sg::definition(sg::expressionRecord(row.field, row.dataType, row.value, 1)));
        const ExpressionRule *rule = asExpression(root.get());
        ASSERT_NE(rule, nullptr);
        // Checked apart from the value, because QVariant equality lets different number types
        // match: an int 1 equals a long long 1.
        EXPECT_EQ(rule->value().typeId(), row.expected.typeId());
        EXPECT_EQ(rule->value(), row.expected);
        // The data type comes from the record. The directory group row, for example, stores 3 and
        // the field must report 3.
        EXPECT_EQ(rule->field()->dataType().type(), row.dataType);
        EXPECT_TRUE(log.lines().isEmpty());
    }

    const std::unique_ptr<Rule> root = read(sg::definition(sg::expressionRecord(5, 3, sg::stringValue("CN=A"), 0)));
    ASSERT_NE(asExpression(root.get()), nullptr);
    // The record has no place for this setting, so a directory field read from it comes out as not
    // recursive.
    EXPECT_FALSE(dynamic_cast<const LDAPField *>(asExpression(root.get())->field().data())->recursive());
}

// A list nested n levels deep around a text.
QByteArray nestedList(int levels)
{
    // Zero levels is the bare text; two levels is a list holding a list holding "x".
    QByteArray value = sg::stringValue("x");
    for (int i = 0; i < levels; ++i)
        value = sg::listValue({value});
    return value;
}

// Unlike an unknown number, an unreadable value leaves no dependable position for the operator and
// the records behind it. The reader gives up on the whole definition, so even the good name rule
// in front of the damage is not returned.
TEST(BinaryExpressionSerializer, AnUnreadableValueRejectsTheDefinition)
{
    const struct
    {
        const char *name;
        QByteArray value;
    } damaged[] = {
        {"text of an odd length", sg::u32(10) + sg::u32(3) + "abc"},
        {"a type smart groups never held", sg::u32(19) + sg::u32(0) + sg::u32(0) + sg::u32(1) + sg::u32(1)},
        {"a named type smart groups never held", sg::namedTypeValue("QBitArray", sg::u32(0))},
        {"an unknown named type", sg::namedTypeValue("NoSuchType", sg::u32(0))},
        {"lists nested too deep", nestedList(BinaryExpressionSerializer::kMaxValueNesting + 1)},
    };
    for (const auto &row : damaged) {
        SCOPED_TRACE(row.name);
        vttest::LogCapture log;
        EXPECT_EQ(read(sg::definition(
                      sg::logicalRecord({nameRecord(), sg::expressionRecord(0, 0, row.value, 1), commentRecord()}, 1))),
                  nullptr);
        // The single message also shows that the parent adds no warning about a left-out child
        // when everything is given up.
        EXPECT_EQ(log.messages(), QStringList{kBadValue});
    }

    // Counts beyond the data end with it: nothing is set aside for them.
    const struct
    {
        const char *name;
        QByteArray value;
    } cutShort[] = {
        {"list claiming 4294967295 elements", sg::u32(9) + sg::u32(0xFFFFFFFF) + sg::stringValue("a")},
        {"text list claiming 4294967295 texts", sg::u32(11) + sg::u32(0xFFFFFFFF) + sg::string("a")},
        {"map claiming 4294967295 entries", sg::u32(8) + sg::u32(0xFFFFFFFF)},
        {"list in a list claiming 4294967295", sg::listValue({sg::u32(9) + sg::u32(0xFFFFFFFF)})},
        {"text longer than the data", sg::u32(10) + sg::u32(100) + sg::u16('a')},
    };
    for (const auto &row : cutShort) {
        SCOPED_TRACE(row.name);
        vttest::LogCapture log;
        // Cuts off the four operator bytes, which could otherwise be taken for part of the value.
        // The data then ends while the reader is still after the elements or characters that were
        // claimed.
        const QByteArray record = sg::expressionRecord(0, 0, row.value, 1).chopped(4);
        // The head is put together by hand, since logicalRecord would add an operator at the end
        // and so supply more bytes to read.
        EXPECT_EQ(read(sg::definition(sg::string("LogicalRule") + sg::u32(2) + nameRecord() + record)), nullptr);
        EXPECT_EQ(log.messages(), QStringList{kExpressionCutShort});
    }

    const std::unique_ptr<Rule> deepest =
        read(sg::definition(sg::expressionRecord(0, 0, nestedList(BinaryExpressionSerializer::kMaxValueNesting), 1)));
    // Nesting exactly at the limit is accepted; together with the limit plus one above, this pins
    // the boundary.
    ASSERT_NE(asExpression(deepest.get()), nullptr);
}

// Cuts are placed at and inside the fixed-size parts: after the kind, halfway through a count,
// before an operator and halfway through one. The oversized kind claims 0x7FFFFFFE bytes, an even
// number, so it fails for lack of data and not for an odd length.
TEST(BinaryExpressionSerializer, ARecordCutShortIsRejected)
{
    const QByteArray name = nameRecord();
    const struct
    {
        const char *name;
        QByteArray definition;
        QString message;
    } rows[] = {
        {"logical kind only", sg::definition(sg::string("LogicalRule")), kLogicalCutShort},
        {"half a child count", sg::definition(sg::string("LogicalRule") + sg::u16(0)), kLogicalCutShort},
        {"ends right after the children", sg::definition(sg::string("LogicalRule") + sg::u32(1) + name),
         kLogicalCutShort},
        {"half a logical operator", sg::definition(sg::string("LogicalRule") + sg::u32(1) + name + sg::u16(0)),
         kLogicalCutShort},
        {"kind longer than the data", sg::definition(sg::string("LogicalRule") + sg::u32(1) + sg::u32(0x7FFFFFFE)),
         kLogicalCutShort},
        {"expression kind only", sg::definition(sg::string("ExpressionRule")), kExpressionCutShort},
        {"expression without its operator", sg::definition(name.chopped(4)), kExpressionCutShort},
        {"expression with half its operator", sg::definition(name.chopped(2)), kExpressionCutShort},
        // Read past the end, the child's kind is a null text: the parent
        // stops there instead of trying the remaining children.
        {"child count beyond the data", sg::definition(sg::string("LogicalRule") + sg::u32(0xFFFFFFFF) + name),
         kLogicalCutShort},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        vttest::LogCapture log;
        EXPECT_EQ(read(row.definition), nullptr);
        EXPECT_EQ(log.messages("FATAL"), QStringList{row.message});
        // One line in total: the cut is reported where it is met, and the parents around it stay
        // silent.
        EXPECT_EQ(log.lines().size(), 1);
    }
}

// Tries each shorter length from 0 upwards, so cuts fall at places the hand-picked rows miss. The
// tree mixes nested logical rules, an option number and a map holding a list. A shortened
// definition must not give a smaller tree, because a rule with some conditions missing would match
// different clients.
TEST(BinaryExpressionSerializer, EveryPrefixReadsAsNothingOrTheWholeTree)
{
    const QByteArray full = sg::definition(sg::logicalRecord(
        {nameRecord(), sg::logicalRecord({commentRecord(), sg::expressionRecord(2, 4, sg::intValue('W'), 1)}, 0),
         sg::expressionRecord(9, 5, sg::mapValue({{"entity", sg::listValue({sg::stringValue("a")})}}), 0),
         sg::logicalRecord({sg::logicalRecord({sg::expressionRecord(8, 4, sg::intValue(1), 1)}, 1)}, 0)},
        1));
    const std::unique_ptr<Rule> whole = read(full);
    ASSERT_NE(whole, nullptr);
    const QString wholeText = whole->toString();
    for (qsizetype size = 0; size < full.size(); ++size) {
        SCOPED_TRACE(size);
        vttest::LogCapture log;
        EXPECT_EQ(read(full.left(size)), nullptr);
        const QStringList messages = log.messages();
        // Silence is allowed, as the data can end before the reader knows which kind of record it
        // has.
        EXPECT_LE(messages.size(), 1);
        if (!messages.isEmpty()) {
            // The message about a damaged value is not accepted here: a value that merely stops
            // early has to be reported as cut short.
            EXPECT_TRUE(messages.at(0) == kLogicalCutShort || messages.at(0) == kExpressionCutShort);
        }
    }
    EXPECT_EQ(read(full)->toString(), wholeText);
}

// Accepts a tree exactly at the limit and refuses one level more. The chain of 200000 levels would
// need as many nested calls from a reader that recursed to the bottom first, so the refusal has to
// come on the way down.
TEST(BinaryExpressionSerializer, NestingIsCappedAndAnswersAtOnce)
{
    // n logical rules, each the only child of the one around it.
    const auto nested = [](int levels) {
        const QByteArray head = sg::string("LogicalRule") + sg::u32(1);
        // Since operators follow the children, the heads come first and the operators gather at
        // the end. Two levels give head, head, name rule, operator, operator.
        return sg::definition(head.repeated(levels) + nameRecord() + sg::u32(1).repeated(levels));
    };

    std::unique_ptr<Rule> deepest = read(nested(BinaryExpressionSerializer::kMaxRuleNesting));
    int depth = 0;
    // Steps down through the first child until it meets the name rule, which is not logical.
    // value(0) gives a null pointer for an empty list, so that would end the loop too.
    for (const Rule *rule = deepest.get(); asLogical(rule); rule = asLogical(rule)->children().value(0).data())
        ++depth;
    EXPECT_EQ(depth, BinaryExpressionSerializer::kMaxRuleNesting);

    const QString tooDeep =
        QStringLiteral("[deserializeLogicalRule] Logical rules are nested deeper than %1 levels. Invalid logical rule.")
            .arg(BinaryExpressionSerializer::kMaxRuleNesting);
    for (const int levels : {BinaryExpressionSerializer::kMaxRuleNesting + 1, 200000}) {
        SCOPED_TRACE(levels);
        vttest::LogCapture log;
        EXPECT_EQ(read(nested(levels)), nullptr);
        // Both depths give the same single message, so the levels above the refused one add
        // nothing of their own.
        EXPECT_EQ(log.messages(), QStringList{tooDeep});
    }
}

// A real tree and a null rule are treated alike: the result is empty and the same message is
// logged, once for each call.
TEST(BinaryExpressionSerializer, WritingOnlyLogs)
{
    vttest::LogCapture log;
    const std::unique_ptr<Rule> root = read(sg::definition(sg::logicalRecord({nameRecord()}, 1)));
    ASSERT_NE(root, nullptr);
    // The casts give both list elements the type const Rule pointer, without which the loop could
    // not deduce one.
    for (const Rule *rule : {static_cast<const Rule *>(root.get()), static_cast<const Rule *>(nullptr)})
        EXPECT_TRUE(BinaryExpressionSerializer().serialize(rule).isEmpty());
    const QString removed = QStringLiteral(
        "[serialize] The smart group legacy binary format is deprecated. Saving smart groups in that format has been "
        "removed. Please save smart groups in JSON format.");
    EXPECT_EQ(log.messages("FATAL"), (QStringList{removed, removed}));
}

} // namespace
