/*
 * Checks how group definitions are read from JSON into a tree of rules and written back, and how
 * the first byte of the data picks the JSON or the binary reader. Small helpers build the text,
 * read it and reach into the root's children, while a LogCapture collects the messages, which are
 * part of the expected result. Errors have three ranks: one in the frame rejects the whole
 * definition, one in an expression drops that expression, and an unknown option name keeps the
 * rule but leaves its value unset. Round trips compare bytes, so key order, escapes and number
 * format count too.
 */
#include "expression/BinaryExpressionSerializer.h"
#include "expression/ClientNameField.h"
#include "expression/ExpressionFieldRegistry.h"
#include "expression/ExpressionRule.h"
#include "expression/JsonExpressionSerializer.h"
#include "expression/LDAPField.h"
#include "expression/LogicalRule.h"
#include "testing/LogCapture.h"
#include "testing/QtPrinters.h"
#include "testing/SmartGroupJsonText.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The warning that goes with each dropped expression; the cause itself is logged separately as a
// fatal message.
const QString kChildLeftOut = QStringLiteral(
    "[deserializeLogicalRule] Failed to construct a child rule from json. The corresponding LogicalRule will be "
    "incomplete.");

// The caller owns the tree. The serializer is a temporary that is gone when this returns, so the
// rules are used without it.
std::unique_ptr<Rule> read(const QByteArray &json)
{
    return std::unique_ptr<Rule>(JsonExpressionSerializer().deserialize(json));
}

using vttest::sgjson::document;
using vttest::sgjson::expression;

// Null for a failed read as well as for a root of another class, so one assertion in the caller
// covers both.
const LogicalRule *asLogical(const std::unique_ptr<Rule> &rule)
{
    return dynamic_cast<const LogicalRule *>(rule.get());
}

// Null when the rule is not logical, the index is past the end or the child is of another class.
// The index must not be negative. The pointer is borrowed from the tree and ends with it.
const ExpressionRule *childAt(const Rule *rule, int index)
{
    const auto *logical = dynamic_cast<const LogicalRule *>(rule);
    if (!logical || index >= logical->children().size())
        return nullptr;
    return dynamic_cast<const ExpressionRule *>(logical->children().at(index).data());
}

// The one expression of a document holding only it.
std::unique_ptr<Rule> readOne(const QByteArray &oneExpression, const ExpressionRule **rule)
{
    std::unique_ptr<Rule> root = read(document(oneExpression));
    *rule = childAt(root.get(), 0);
    // Handed back because the rule pointer reaches into this tree. Callers have to keep the result
    // in a variable even when they never look at it.
    return root;
}

// Shared, since that is how a logical rule holds its children.
QSharedPointer<Rule> nameRule(const QString &value)
{
    auto rule = QSharedPointer<ExpressionRule>::create(ExpressionField::ClientName, ExpressionOperator::Contains);
    rule->setValue(value);
    return rule;
}

// Each row breaks one part of the frame: the JSON itself, the type, the version, the criteria or
// the logic. The result must be null, with a single message naming the first obstacle. Type and
// logic respect case, and a version given as text counts as 0.
TEST(JsonExpressionSerializer, FrameErrorsRejectTheWholeDefinition)
{
    QJsonParseError parseError;
    // Parses the same broken text as the first row, so that the expected message carries Qt's own
    // wording and does not depend on it staying the same.
    QJsonDocument::fromJson("{\"type\":", &parseError);
    const struct
    {
        const char *name;
        QByteArray json;
        QString message;
    } rows[] = {
        {"not JSON",
         "{\"type\":", "[deserialize] Could not decode JSON with smart group definition: " + parseError.errorString()},
        {"an array", "[{\"type\":\"smart_group\"}]",
         "[deserialize] The JSON document does not contain a smart group definition."},
        {"no type", "{\"version\":2}", "[deserialize] The JSON document does not contain a smart group definition."},
        {"type of other case", "{\"type\":\"Smart_Group\",\"version\":2}",
         "[deserialize] The JSON document does not contain a smart group definition."},
        {"version as text", "{\"type\":\"smart_group\",\"version\":\"2\"}",
         "[deserialize] Unsupported smart group definition format version 0. The minimum supported version is 2 and "
         "the current version is 2."},
        {"version 3", "{\"type\":\"smart_group\",\"version\":3}",
         "[deserialize] Unsupported smart group definition format version 3. The minimum supported version is 2 and "
         "the current version is 2."},
        {"no criteria", "{\"type\":\"smart_group\",\"version\":2}",
         "[deserialize] The smart group definition lacks a criteria."},
        {"empty criteria", "{\"criteria\":{},\"type\":\"smart_group\",\"version\":2}",
         "[deserialize] The smart group definition lacks a criteria."},
        {"criteria not an object", "{\"criteria\":[1],\"type\":\"smart_group\",\"version\":2}",
         "[deserialize] The smart group definition lacks a criteria."},
        {"logic of other case", document(expression("client_name", "string", "contains", "\"a\""), "ALL"),
         "[deserializeLogicalRule] Unknown logical operator name: ALL. Invalid logical rule."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Created anew in each round, so messages of an earlier row cannot count for this one.
        vttest::LogCapture log;
        EXPECT_EQ(read(row.json), nullptr);
        EXPECT_EQ(log.messages("FATAL"), QStringList{row.message});
        // Nothing else is logged, so a rejected definition brings no warning about incomplete
        // rules.
        EXPECT_EQ(log.lines().size(), 1);
    }
}

// The bad expression stands between two good ones, which shows that reading goes on after it and
// that the children close ranks: the third expression ends up at index 1.
TEST(JsonExpressionSerializer, ABadExpressionIsLeftOutAndTheRestKept)
{
    const QByteArray first = expression("client_name", "string", "contains", "\"lab\"");
    const QByteArray third = expression("client_comment", "string", "is", "\"x\"");
    const struct
    {
        QByteArray bad;
        // Names the first part that could not be resolved. An expression that is no object, such
        // as 7, gives the same message as "{}", with an empty field name.
        QString message;
    } rows[] = {
        {expression("client_nam", "string", "contains", "\"a\""),
         "[deserializeExpressionRule] Unknown field type: client_nam. Invalid expression rule."},
        {expression("client_name", "strin", "contains", "\"a\""),
         "[deserializeExpressionRule] Unknown data type: strin. Invalid expression rule."},
        {expression("client_name", "string", "like", "\"a\""),
         "[deserializeExpressionRule] Unknown expression operator name: like. Invalid expression rule."},
        {expression("ldap_user", "string", "in", "\"CN=A\""),
         "[deserializeExpressionRule] The data type \"string\" is not allowed for field type \"LDAP User\". Invalid "
         "expression rule."},
        {"{}", "[deserializeExpressionRule] Unknown field type: . Invalid expression rule."},
        {"7", "[deserializeExpressionRule] Unknown field type: . Invalid expression rule."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.bad.constData());
        // Both kinds of logic are tried, because losing a child must not change how the others are
        // combined: "all" stays And, "any" stays Or.
        for (const QByteArray &logic : {QByteArray("all"), QByteArray("any")}) {
            vttest::LogCapture log;
            const std::unique_ptr<Rule> root = read(document(first + ',' + row.bad + ',' + third, logic));
            const LogicalRule *logical = asLogical(root);
            ASSERT_NE(logical, nullptr);
            EXPECT_EQ(logical->ruleOperator()->type(), logic == "all" ? LogicalOperator::And : LogicalOperator::Or);
            // The children are indexed next, so a wrong count has to end the test here.
            ASSERT_EQ(logical->children().size(), 2);
            EXPECT_EQ(childAt(logical, 0)->value(), QVariant(QStringLiteral("lab")));
            EXPECT_EQ(childAt(logical, 1)->field()->type(), ExpressionField::ClientComment);
            for (const QSharedPointer<Rule> &child : logical->children())
                EXPECT_EQ(child->parent(), logical);
            // One fatal message gives the cause and one warning says that the parent is
            // incomplete.
            EXPECT_EQ(log.messages("FATAL"), QStringList{row.message});
            EXPECT_EQ(log.messages("WARN"), QStringList{kChildLeftOut});
        }
    }
}

// Missing expressions, or a value that is no list, count as an empty list and not as an error. The
// unknown key "other" is passed over as well.
TEST(JsonExpressionSerializer, CriteriaWithoutExpressionsGiveAnEmptyRule)
{
    vttest::LogCapture log;
    for (const QByteArray &criteria : {QByteArray("{\"logic\":\"all\"}"), QByteArray("{\"expressions\":5,\"logic\":"
                                                                                     "\"any\"}")}) {
        const std::unique_ptr<Rule> root =
            read("{\"criteria\":" + criteria + ",\"type\":\"smart_group\",\"version\":2,\"other\":1}");
        ASSERT_NE(asLogical(root), nullptr);
        EXPECT_TRUE(asLogical(root)->children().isEmpty());
    }
    // The capture spans both rounds, so neither of them may have logged anything.
    EXPECT_TRUE(log.lines().isEmpty());
}

// The platform field itself offers only Equal, yet "<" is read as LessThan. The reader checks a
// field's data type, not its operator, so code that uses a loaded rule cannot count on a fitting
// pair.
TEST(JsonExpressionSerializer, OperatorsAreNotCheckedAgainstTheField)
{
    const ExpressionRule *rule = nullptr;
    const auto root = readOne(expression("client_platform", "options", "<", "\"W\""), &rule);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->ruleOperator()->type(), ExpressionOperator::LessThan);
}

// What a qualifier becomes depends on the field. An option name turns into its number, a directory
// list into its first entry, and a text field keeps the JSON type it was given. Each rule is then
// written again to show what survives.
TEST(JsonExpressionSerializer, QualifiersByFieldKind)
{
    // The placeholder takes the option name exactly as it stood in the definition.
    const QString optionMissing = QStringLiteral(
        "[decodeOptionsValue] Error parsing smart group. Could not find option name \"%1\". Smart group will be "
        "incomplete.");
    const struct
    {
        const char *name;
        QByteArray expression;
        QVariant value;
        // Can differ from what was read: the list of two directory entries comes back as the text
        // "CN=A", and an unknown option as an empty text.
        QByteArray written; // the qualifier written back
        // The default lets the rows that expect no message leave it out.
        QString message = QString();
    } rows[] = {
        {"platform option", expression("client_platform", "options", "is", "\"W\""), int('W'), "\"W\""},
        {"device option", expression("ios_device_type", "options", "is", "\"ipad\""), 1, "\"ipad\""},
        {"device option of other case", expression("ios_device_type", "options", "is", "\"iPad\""), QVariant(), "\"\"",
         optionMissing.arg("iPad")},
        {"platform option unknown", expression("client_platform", "options", "is", "\"nope\""), QVariant(), "\"\"",
         optionMissing.arg("nope")},
        {"directory list", expression("ldap_user", "ldap_group_specifier_recursive", "in", "[\"CN=A\",\"CN=B\"]"),
         QStringLiteral("CN=A"), "\"CN=A\""},
        {"directory text", expression("ldap_computer", "ldap_group_specifier_recursive", "in", "\"CN=C\""),
         QStringLiteral("CN=C"), "\"CN=C\""},
        {"directory empty list", expression("ldap_user", "ldap_group_specifier_recursive", "in", "[]"),
         QVariant(QString()), "\"\""},
        {"text", expression("client_name", "string", "contains", "\"lab\""), QStringLiteral("lab"), "\"lab\""},
        {"number kept as a number", expression("client_name", "string", "<", "5"), qlonglong(5), "5"},
        {"list kept as a list", expression("client_comment", "string", "contains", "[\"a\",1]"),
         QVariantList{QStringLiteral("a"), qlonglong(1)}, "[\"a\",1]"},
        {"address", expression("client_ip", "ip", "begins", "\"10.1.\""), QStringLiteral("10.1."), "\"10.1.\""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        vttest::LogCapture log;
        const ExpressionRule *rule = nullptr;
        const auto root = readOne(row.expression, &rule);
        ASSERT_NE(rule, nullptr);
        // Compared apart from the value, because QVariant treats equal numbers of different
        // integer types as equal: an int 5 would pass for the expected qlonglong 5.
        EXPECT_EQ(rule->value().typeId(), row.value.typeId());
        EXPECT_EQ(rule->value(), row.value);
        EXPECT_EQ(log.messages("FATAL"), row.message.isEmpty() ? QStringList() : QStringList{row.message});
        const QJsonObject written = JsonExpressionSerializer().serializeExpressionRule(rule);
        // A QJsonDocument holds an object or an array at its top, so the bare qualifier is wrapped
        // under a key to get its text. The number 5 becomes {"q":5}.
        EXPECT_EQ(QJsonDocument(QJsonObject{{"q", written.value("qualifier")}}).toJson(QJsonDocument::Compact),
                  "{\"q\":" + row.written + "}");
    }
}

// Whether a group is searched recursively is stored in the name of the data type and nowhere else
// in the expression. It must reach the field on reading and be found again on writing.
TEST(JsonExpressionSerializer, DirectoryDataTypeSetsRecursion)
{
    for (const bool recursive : {true, false}) {
        const QByteArray dataType = recursive ? "ldap_group_specifier_recursive" : "ldap_group_specifier_non_recursive";
        const QByteArray json = document(expression("ldap_user", dataType, "in", "\"CN=A\""));
        const std::unique_ptr<Rule> root = read(json);
        const ExpressionRule *rule = childAt(root.get(), 0);
        ASSERT_NE(rule, nullptr);
        // recursive() belongs to the directory field class, so the general field has to be cast
        // first.
        const auto *field = dynamic_cast<const LDAPField *>(rule->field().data());
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->recursive(), recursive);
        // Equal bytes show that the writer picks the data type name that matches the flag.
        EXPECT_EQ(JsonExpressionSerializer::documentBytes(root.get()), json);
    }
}

TEST(JsonExpressionSerializer, ReportQueriesCarryTheHashOfTheirContent)
{
    // The hash is Qt's qHash (seed 0) of the compact JSON of the query
    // without any "hash" it carries.
    const QByteArray query = "{\"conditions\":[{\"field\":\"os\",\"value\":\"x\"}],\"entity\":\"computers\"}";
    // The seed is fixed because another one would give another hash for the same text. The text
    // must be compact with its keys in sorted order, as QJsonObject writes them, or the bytes
    // hashed here would differ from those the reader hashes.
    const quint64 expected = qHash(query, 0);
    // The second qualifier is the same query with a hash of 7 in it. Both must end with the same
    // computed value, so the one carried in the text is replaced and does not influence the
    // result.
    for (const QByteArray &qualifier :
         {query,
          QByteArray("{\"conditions\":[{\"field\":\"os\",\"value\":\"x\"}],\"entity\":\"computers\",\"hash\":7}")}) {
        SCOPED_TRACE(qualifier.constData());
        const std::unique_ptr<Rule> first = read(document(expression("inventory", "query", "in", qualifier)));
        const ExpressionRule *rule = childAt(first.get(), 0);
        ASSERT_NE(rule, nullptr);
        const QVariantMap map = rule->value().toMap();
        // The type matters as well: a whole number taken over from JSON would arrive as qlonglong,
        // like the 5 in the qualifier test.
        EXPECT_EQ(map.value("hash").typeId(), QMetaType::ULongLong);
        EXPECT_EQ(map.value("hash").toULongLong(), expected);
        EXPECT_EQ(map.value("entity"), QVariant(QStringLiteral("computers")));

        // Written and read again: same hash, same bytes.
        const QByteArray written = JsonExpressionSerializer::documentBytes(first.get());
        const std::unique_ptr<Rule> second = read(written);
        ASSERT_NE(childAt(second.get(), 0), nullptr);
        // The hash is worked out from the content again, so it does not rest on the number in the
        // written text.
        EXPECT_EQ(childAt(second.get(), 0)->value().toMap().value("hash").toULongLong(), expected);
        EXPECT_EQ(JsonExpressionSerializer::documentBytes(second.get()), written);
    }

    // A qualifier that is not an object stands for the empty query.
    const ExpressionRule *rule = nullptr;
    // The text "x" is dropped entirely: the map holds nothing but the hash of "{}".
    const auto root = readOne(expression("inventory", "query", "in", "\"x\""), &rule);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->value().toMap(),
              (QVariantMap{{"hash", QVariant::fromValue<qulonglong>(qHash(QByteArray("{}"), 0))}}));
}

// Puts ten expressions into one definition and expects the very same bytes back. Among them are
// escaped quotes, a fraction, a list and option names. The report query is left to the test above,
// since reading one adds a hash to it.
TEST(JsonExpressionSerializer, DefinitionsRoundTripByteForByte)
{
    const QByteArray json =
        document(expression("client_name", "string", "contains", "\"lab \\\"7\\\"\"") + ','
                     + expression("client_comment", "string", ">", "2.5") + ','
                     + expression("client_platform", "options", "is", "\"W\"") + ','
                     + expression("client_ip", "ip", "ends", "\".7\"") + ','
                     + expression("client_subnet", "string", "is", "\"7\"") + ','
                     + expression("ldap_user", "ldap_group_specifier_non_recursive", "in", "\"CN=Lab,DC=example\"")
                     + ',' + expression("legacy_inventory", "string", "begins", "\"M\"") + ','
                     + expression("ldap_computer", "ldap_group_specifier_recursive", "in", "\"CN=Macs\"") + ','
                     + expression("ios_device_type", "options", "is", "\"any_ios\"") + ','
                     + expression("client_name", "string", "in_not", "[\"a\",\"b\"]"),
                 "any");
    vttest::LogCapture log;
    const std::unique_ptr<Rule> root = read(json);
    ASSERT_NE(asLogical(root), nullptr);
    // Checked before the bytes, so that a dropped expression shows up as a wrong count and not
    // only as a long text difference.
    EXPECT_EQ(asLogical(root)->children().size(), 10);
    EXPECT_EQ(JsonExpressionSerializer::documentBytes(root.get()), json);
    EXPECT_TRUE(log.lines().isEmpty());
}

// The written form knows one logical rule with complete expressions directly below it. Other
// children are skipped with a message each, and the rest keep their order. A root that does not
// fit gives no output at all.
TEST(JsonExpressionSerializer, TheWriterLeavesOutWhatTheFormCannotHold)
{
    const QString nested = QStringLiteral(
        "[serializeLogicalRule] Invalid smart group definition. Nested logical rules are currently not supported. "
        "These will be skipped while saving the smart group and will therefore be missing.");
    const QString incomplete = QStringLiteral(
        "[serializeLogicalRule] Invalid smart group definition. Expression rules without a field or an operator are "
        "not supported. These will be skipped while saving the smart group and will therefore be missing.");
    const QString noRoot = QStringLiteral(
        "[serialize] Invalid smart group definition. The smart group lacks a top-level logical rule (all/any). As a "
        "result, the saved smart group will contain no rules.");

    vttest::LogCapture log;
    // Or is the operator that the writer turns into "any", as the expected document shows.
    LogicalRule root(LogicalOperator::Or);
    root.addChild(nameRule("a"));
    root.addChild(QSharedPointer<LogicalRule>::create(LogicalOperator::And));
    root.addChild(QSharedPointer<ExpressionRule>::create()); // no field, no operator
    // It has a field, but its operator number is not a known one. It is expected to be reported
    // like the rule without either, which is why that message appears twice below.
    root.addChild(QSharedPointer<ExpressionRule>::create(ExpressionField::ClientName, ExpressionOperator::Type(9)));
    // Comes after the three that are skipped, to show that the writer carries on to the end.
    root.addChild(nameRule("b"));
    EXPECT_EQ(JsonExpressionSerializer::documentBytes(&root),
              document(expression("client_name", "string", "contains", "\"a\"") + ','
                           + expression("client_name", "string", "contains", "\"b\""),
                       "any"));
    // In the order of the children: the nested rule first, then the two incomplete ones.
    EXPECT_EQ(log.messages("FATAL"), (QStringList{nested, incomplete, incomplete}));

    const QVariantMap map = JsonExpressionSerializer::documentMap(&root);
    EXPECT_EQ(map.keys(), (QStringList{"criteria", "type", "version"}));
    EXPECT_EQ(map.value("type").typeId(), QMetaType::QString);
    EXPECT_EQ(map.value("version").typeId(), QMetaType::Int);
    // The criteria stay a JSON object inside the map, so whoever reads the map cannot treat them
    // as a nested QVariantMap.
    EXPECT_EQ(map.value("criteria").typeId(), QMetaType::QJsonObject);

    // Roots the form cannot hold.
    const ExpressionRule expressionRoot(ExpressionField::ClientName, ExpressionOperator::Equal);
    // Without an operator there is nothing to write as "all" or "any", so this root is refused
    // although it is a logical rule.
    const LogicalRule withoutOperator(nullptr, QSharedPointer<RuleOperator>());
    // The casts give the three entries the one pointer type that the braced list needs.
    for (const Rule *bad : {static_cast<const Rule *>(nullptr), static_cast<const Rule *>(&expressionRoot),
                            static_cast<const Rule *>(&withoutOperator)}) {
        vttest::LogCapture badLog;
        EXPECT_TRUE(JsonExpressionSerializer::documentBytes(bad).isEmpty());
        EXPECT_TRUE(JsonExpressionSerializer::documentMap(bad).isEmpty());
        EXPECT_EQ(badLog.messages("FATAL"), QStringList{noRoot});
    }
}

// One bad expression causes a fatal message and a warning. Raising the threshold to fatal must
// hide the warning alone.
TEST(JsonExpressionSerializer, MessagesFollowTheLogLevel)
{
    // At the warning threshold the rejection is written, not below it.
    const QByteArray json = document(expression("client_nam", "string", "contains", "\"a\""));
    {
        // Each capture has its own block, so the first is gone before the second sets its level.
        vttest::LogCapture log(VT::Log::Fatal);
        // The returned tree is dropped at once, as only the messages are of interest.
        read(json);
        EXPECT_EQ(log.messages("FATAL").size(), 1);
        EXPECT_TRUE(log.messages("WARN").isEmpty());
    }
    {
        vttest::LogCapture log(VT::Log::Warn);
        read(json);
        // The fatal message and the warning, and no third line.
        EXPECT_EQ(log.lines().size(), 2);
    }
}

// Only a brace as the very first byte means JSON. Blanks are not skipped, so a definition with a
// space in front counts as binary, and so does an array. Empty data has no format.
TEST(ExpressionSerializer, TheFirstByteChoosesTheReader)
{
    const QByteArray json = document(expression("client_name", "string", "contains", "\"a\""));
    const struct
    {
        // The row that starts with a zero byte gives its length, since a QByteArray built from a
        // plain text would stop at that zero and be empty.
        QByteArray data;
        ExpressionSerializer::Format format;
    } rows[] = {
        {"", ExpressionSerializer::UnknownFormat},
        {"{", ExpressionSerializer::JsonFormat},
        {json, ExpressionSerializer::JsonFormat},
        {" " + json, ExpressionSerializer::BinaryFormat},
        {QByteArray("\0{", 2), ExpressionSerializer::BinaryFormat},
        {"[]", ExpressionSerializer::BinaryFormat},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.data.constData());
        EXPECT_EQ(ExpressionSerializer::detectFormat(row.data), row.format);
    }

    // Numbers other than the two formats give null, so a caller has to check the result before
    // using it.
    for (const int format : {0, 3, -1})
        EXPECT_EQ(std::unique_ptr<ExpressionSerializer>(ExpressionSerializer::create(format)), nullptr);
    // The formats go by fixed numbers here, 1 for binary and 2 for JSON.
    const std::unique_ptr<ExpressionSerializer> binary(ExpressionSerializer::create(1));
    EXPECT_NE(dynamic_cast<BinaryExpressionSerializer *>(binary.get()), nullptr);
    const std::unique_ptr<ExpressionSerializer> jsonReader(ExpressionSerializer::create(2));
    EXPECT_NE(dynamic_cast<JsonExpressionSerializer *>(jsonReader.get()), nullptr);
}

// The flag comes from the caller and not from the data: the same bytes must give a root with
// either setting.
TEST(ExpressionSerializer, LoadSetsTheFlagOfTheRoot)
{
    const QByteArray json = document(expression("client_name", "string", "contains", "\"a\""));
    for (const bool flag : {true, false}) {
        const std::unique_ptr<Rule> root(ExpressionSerializer::load(json, flag));
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->flag(), flag);
    }

    vttest::LogCapture log;
    EXPECT_EQ(std::unique_ptr<Rule>(ExpressionSerializer::load(QByteArray(), true)), nullptr);
    // Empty data is refused without a message. This has to be checked here, before the loads below
    // write to the same log.
    EXPECT_TRUE(log.lines().isEmpty());
    // A blank before the brace sends JSON to the binary reader, which
    // finds no rule in it.
    EXPECT_EQ(std::unique_ptr<Rule>(ExpressionSerializer::load(" " + json, true)), nullptr);
    // Binary data that happens to begin with a brace fails in the JSON
    // reader.
    EXPECT_EQ(std::unique_ptr<Rule>(ExpressionSerializer::load(QByteArray("{\0\0\0\x1c", 5), true)), nullptr);
    // Covers all three failed loads. The single message comes from the JSON reader, so the attempt
    // with the leading blank adds no fatal one.
    EXPECT_EQ(log.messages("FATAL").size(), 1);
    // Only the beginning is compared, because the rest is the wording of Qt's parser. value(0)
    // gives an empty text for an empty list, so a missing message fails the check without reading
    // out of range.
    EXPECT_TRUE(log.messages("FATAL").value(0).startsWith("[deserialize] Could not decode JSON"));
}

} // namespace
