/*
 * Turns a smart-group rule tree into a JSON document and back. Reading checks the frame first,
 * then the root's logic, then each expression, whose names are looked up in the registries and
 * whose qualifier is decoded by the kind of field. Writing walks the same levels from the rule
 * objects to JSON. A fault in the frame ends in null or in empty bytes, while an expression that
 * cannot be built or written is logged and skipped. The steps share the key constants and pass
 * everything else as arguments.
 */
#include "expression/JsonExpressionSerializer.h"

#include "core/JsonHelpers.h"
#include "core/Log.h"
#include "expression/ExpressionFieldRegistry.h"
#include "expression/ExpressionRule.h"
#include "expression/IntegratedInventoryField.h"
#include "expression/LDAPField.h"
#include "expression/LogicalRule.h"
#include "expression/OptionsField.h"
#include "expression/RuleOperatorRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

#include <memory>

namespace {

// Reading and writing use the same constants, so changing one changes both directions at once, and
// documents already stored under the old key would no longer be understood.
const QString kTypeKey = QStringLiteral("type");
const QString kVersionKey = QStringLiteral("version");
const QString kCriteriaKey = QStringLiteral("criteria");
const QString kLogicKey = QStringLiteral("logic");
const QString kExpressionsKey = QStringLiteral("expressions");
const QString kSourceKey = QStringLiteral("source");
const QString kDataTypeKey = QStringLiteral("data_type");
const QString kOperatorKey = QStringLiteral("operator");
const QString kQualifierKey = QStringLiteral("qualifier");
// This key belongs inside a query's qualifier map, not to the frame of the document.
const QString kQueryHashKey = QStringLiteral("hash");
const QString kDocumentType = QStringLiteral("smart_group");

// A report query as stored, tagged with the hash of its content. The hash
// leaves out any "hash" the member already carries, so a definition read and
// written again keeps its tag.
QVariantMap hashTaggedQuery(const QVariant &qualifier)
{
    // A qualifier that is not a map converts to an empty one, which is then tagged like any other.
    QVariantMap query = qualifier.toMap();
    query.remove(kQueryHashKey);
    const quint64 hash = VT::variantMapHash(query);
    // The tag is always computed from the rest of the map, so whatever number the document carried
    // under this key has no influence on it.
    query.insert(kQueryHashKey, QVariant::fromValue<qulonglong>(hash));
    return query;
}

// The cast gives null both for a missing operator and for one of another kind, so callers need a
// single check. The rule itself must not be null.
const LogicalOperator *logicalOperatorOf(const Rule *rule)
{
    return dynamic_cast<const LogicalOperator *>(rule->ruleOperator().data());
}

// Null under the same two conditions as logicalOperatorOf, here for the operators of expression
// rules.
const ExpressionOperator *expressionOperatorOf(const Rule *rule)
{
    return dynamic_cast<const ExpressionOperator *>(rule->ruleOperator().data());
}

} // namespace

// Each check returns before the next part is read, so the log names the first fault found. Only
// when the whole frame has passed does deserializeLogicalRule build any rule object, which leaves
// nothing to free on the early returns.
Rule *JsonExpressionSerializer::deserialize(const QByteArray &data) const
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] Could not decode JSON with smart group definition: %2")
                                   .arg(QStringLiteral("deserialize"), error.errorString()));
        return nullptr;
    }
    // A document whose top level is an array gives an empty object here and is then turned away by
    // the type check.
    const QJsonObject object = document.object();
    if (object.value(kTypeKey).toString() != kDocumentType) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] The JSON document does not contain a smart group definition.")
                                   .arg(QStringLiteral("deserialize")));
        return nullptr;
    }
    // A missing version, or one that is not a whole JSON number, reads as 0 and is refused like
    // any other unequal version; the text "2" is refused as well.
    const int version = object.value(kVersionKey).toInt(0);
    if (version != currentVersion) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("[%1] Unsupported smart group definition format version %2. The minimum supported "
                              "version is %3 and the current version is %4.")
                   .arg(QStringLiteral("deserialize"), QString::number(version),
                        QString::number(minimumSupportedVersion), QString::number(currentVersion)));
        return nullptr;
    }
    const QJsonObject criteria = object.value(kCriteriaKey).toObject();
    // Covers an absent criteria, one that is not an object and an empty object alike, since
    // toObject gives an empty object for the first two.
    if (criteria.isEmpty()) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("[%1] The smart group definition lacks a criteria.").arg(QStringLiteral("deserialize")));
        return nullptr;
    }
    return deserializeLogicalRule(criteria);
}

LogicalRule *JsonExpressionSerializer::deserializeLogicalRule(const QJsonObject &criteria) const
{
    const QString logic = criteria.value(kLogicKey).toString();
    const auto entry = RuleOperatorRegistry<LogicalOperator>::entryForKey(logic);
    // An entry with an empty key is how the registry lookup reports that the name is unknown.
    if (entry.key.isEmpty()) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] Unknown logical operator name: %2. Invalid logical rule.")
                                   .arg(QStringLiteral("deserializeLogicalRule"), logic));
        return nullptr;
    }
    // And only satisfies the constructor; the type read from the document replaces it on the next
    // line.
    auto rule = std::make_unique<LogicalRule>(LogicalOperator::And);
    rule->setOperatorType(entry.type);

    const QJsonArray expressions = criteria.value(kExpressionsKey).toArray();
    // Children keep the order of the array. If the second of three elements is faulty, the rule
    // ends up with the first and the third; if all are faulty, it is still returned, without
    // children, rather than null.
    for (const QJsonValue &element : expressions) {
        // An element that is not an object is read as an empty one, so all its names come out
        // empty.
        ExpressionRule *child = deserializeExpressionRule(element.toObject());
        if (child) {
            // The overload for raw pointers wraps the child in a shared pointer and so takes
            // ownership of it; it must not be deleted here.
            rule->addChild(child);
        } else {
            VT_LOG(VT::Log::Warn, QStringLiteral("[%1] Failed to construct a child rule from json. The corresponding "
                                                 "LogicalRule will be incomplete.")
                                      .arg(QStringLiteral("deserializeLogicalRule")));
        }
    }
    return rule.release();
}

// Works in two stages: the three names are resolved without creating anything, then the rule is
// built and its field asked whether it accepts the data type. Null means that the caller should
// leave the expression out.
ExpressionRule *JsonExpressionSerializer::deserializeExpressionRule(const QJsonObject &expression) const
{
    static const QString kOperation = QStringLiteral("deserializeExpressionRule");
    const QString source = expression.value(kSourceKey).toString();
    const QString dataTypeName = expression.value(kDataTypeKey).toString();
    const QString operatorName = expression.value(kOperatorKey).toString();
    const QVariant qualifier = expression.value(kQualifierKey).toVariant();

    bool fieldFound = false;
    const ExpressionField::Type fieldType = ExpressionFieldRegistry::typeForKey(source, &fieldFound);
    bool dataTypeFound = false;
    const ExpressionDataType dataType = ExpressionDataType::fromName(dataTypeName, &dataTypeFound);
    const auto operatorEntry = RuleOperatorRegistry<ExpressionOperator>::entryForKey(operatorName);

    if (!fieldFound) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("[%1] Unknown field type: %2. Invalid expression rule.").arg(kOperation, source));
        return nullptr;
    }
    if (!dataTypeFound) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("[%1] Unknown data type: %2. Invalid expression rule.").arg(kOperation, dataTypeName));
        return nullptr;
    }
    if (operatorEntry.key.isEmpty()) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] Unknown expression operator name: %2. Invalid expression rule.")
                                   .arg(kOperation, operatorName));
        return nullptr;
    }

    // Held in a unique_ptr so that the two refusals below free the half-built rule; release hands
    // it to the caller only at the end.
    auto rule = std::make_unique<ExpressionRule>();
    rule->setFieldType(fieldType);
    rule->setOperatorType(operatorEntry.type);
    // The field's type must be set before this, because the field object obtained here decides
    // which data types are allowed and how the qualifier is decoded.
    const QSharedPointer<ExpressionField> field = rule->field();
    if (!field) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] Could not construct field: %2. Invalid expression rule.")
                                   .arg(kOperation, QString::number(int(fieldType))));
        return nullptr;
    }
    if (!field->isDataTypeAllowed(dataType)) {
        VT_LOG(
            VT::Log::Fatal,
            QStringLiteral("[%1] The data type \"%2\" is not allowed for field type \"%3\". Invalid expression rule.")
                .arg(kOperation, dataType.name(), ExpressionFieldRegistry::displayName(fieldType)));
        return nullptr;
    }
    rule->setValue(decodeQualifier(field.data(), qualifier));
    // For a directory group field this is more than a label: it sets whether nested groups are
    // followed. It comes after the check above, so the field is handed only a type it accepts.
    field->setDataType(dataType);
    return rule.release();
}

// Options become the value behind their name, report queries a tagged map and directory groups a
// single specifier; for other fields the qualifier is stored as it was read.
QVariant JsonExpressionSerializer::decodeQualifier(const ExpressionField *field, const QVariant &qualifier) const
{
    if (const auto *options = dynamic_cast<const OptionsField *>(field))
        return decodeOptionsValue(options, qualifier.toString());
    if (dynamic_cast<const IntegratedInventoryField *>(field))
        return hashTaggedQuery(qualifier);
    if (dynamic_cast<const LDAPField *>(field)) {
        // The specifier may be stored as a plain string or as a list. A string converts to a list
        // of one, so both "staff" and ["staff", "lab"] give "staff"; an empty list gives an empty
        // string.
        const QStringList specifiers = qualifier.toStringList();
        return specifiers.isEmpty() ? QString() : specifiers.first();
    }
    return qualifier;
}

QVariant JsonExpressionSerializer::decodeOptionsValue(const OptionsField *field, const QString &name) const
{
    const QVariant value = field ? field->optionForName(name).value : QVariant();
    // The miss is only logged here: the null value goes back to the caller, and
    // deserializeExpressionRule still builds the rule with it.
    if (value.isNull()) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] Error parsing smart group. Could not find option name \"%2\". "
                                              "Smart group will be incomplete.")
                                   .arg(QStringLiteral("decodeOptionsValue"), name));
    }
    return value;
}

// Counterpart of decodeOptionsValue: the document holds an option's name, not its number, so
// stored definitions do not depend on the numbering.
QJsonValue JsonExpressionSerializer::encodeOptionsValue(const OptionsField *field, const QVariant &value) const
{
    return field ? field->optionForValue(value).name : QString(QLatin1String(""));
}

QByteArray JsonExpressionSerializer::serialize(const Rule *rule) const
{
    const QVariantMap map = toVariantMap(rule);
    // An empty map can only mean a refused root, because an accepted one always has its three
    // keys. A logical rule without children is therefore still written, with an empty expressions
    // array.
    if (map.isEmpty()) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("[%1] Invalid smart group definition. The smart group lacks a top-level logical rule "
                              "(all/any). As a result, the saved smart group will contain no rules.")
                   .arg(QStringLiteral("serialize")));
        return QByteArray();
    }
    return VT::variantToJsonBytes(map);
}

QVariantMap JsonExpressionSerializer::toVariantMap(const Rule *rule) const
{
    // The cast also gives null for a null rule, so callers may pass one and get the empty map.
    const auto *root = dynamic_cast<const LogicalRule *>(rule);
    // Without its operator the root's "logic" could not be written, and
    // the document would not read back.
    if (!root || !logicalOperatorOf(root))
        return QVariantMap();
    return QVariantMap{
        {kTypeKey, kDocumentType},
        {kVersionKey, int(currentVersion)},
        {kCriteriaKey, QVariant::fromValue(serializeLogicalRule(root))},
    };
}

QJsonObject JsonExpressionSerializer::serializeLogicalRule(const LogicalRule *rule) const
{
    static const QString kOperation = QStringLiteral("serializeLogicalRule");
    QJsonArray expressions;
    // Skipped children leave no gap: the remaining ones are appended in their order.
    for (const QSharedPointer<Rule> &child : rule->children()) {
        const auto *expression = dynamic_cast<const ExpressionRule *>(child.data());
        if (!expression) {
            VT_LOG(VT::Log::Fatal,
                   QStringLiteral("[%1] Invalid smart group definition. Nested logical rules are currently not "
                                  "supported. These will be skipped while saving the smart group and will therefore "
                                  "be missing.")
                       .arg(kOperation));
            continue;
        }
        // serializeExpressionRule relies on this check, as it passes the operator to the registry
        // without testing it.
        if (!expression->field() || !expressionOperatorOf(expression)) {
            VT_LOG(VT::Log::Fatal,
                   QStringLiteral("[%1] Invalid smart group definition. Expression rules without a field or an "
                                  "operator are not supported. These will be skipped while saving the smart group and "
                                  "will therefore be missing.")
                       .arg(kOperation));
            continue;
        }
        expressions.append(serializeExpressionRule(expression));
    }
    // toVariantMap has already made sure of the operator; the fallback to an empty logic matters
    // only when this method is called directly.
    const LogicalOperator *logical = logicalOperatorOf(rule);
    return QJsonObject{
        {kLogicKey, logical ? RuleOperatorRegistry<LogicalOperator>::key(logical) : QString()},
        {kExpressionsKey, expressions},
    };
}

// The data type is asked of the field, not of the rule, so a directory group field writes its
// current recursive setting, which setDataType restores on reading.
QJsonObject JsonExpressionSerializer::serializeExpressionRule(const ExpressionRule *rule) const
{
    const QSharedPointer<ExpressionField> field = rule->field();
    return QJsonObject{
        {kSourceKey, ExpressionFieldRegistry::key(field.data())},
        {kDataTypeKey, field ? field->dataType().name() : QString()},
        {kOperatorKey, RuleOperatorRegistry<ExpressionOperator>::key(expressionOperatorOf(rule))},
        {kQualifierKey, encodeQualifier(rule)},
    };
}

// Only options need translating back, for instance 4 of the iOS device types to "any_ios". Other
// values go out as they are: a query map with its hash, a group specifier as a plain string, both
// of which decodeQualifier accepts.
QJsonValue JsonExpressionSerializer::encodeQualifier(const ExpressionRule *rule) const
{
    if (const auto *options = dynamic_cast<const OptionsField *>(rule->field().data()))
        return encodeOptionsValue(options, rule->value());
    return QJsonValue::fromVariant(rule->value());
}

// A temporary object is enough, since this class declares no data members that would have to last
// between calls.
QVariantMap JsonExpressionSerializer::documentMap(const Rule *rule)
{
    return JsonExpressionSerializer().toVariantMap(rule);
}

QByteArray JsonExpressionSerializer::documentBytes(const Rule *rule)
{
    return JsonExpressionSerializer().serialize(rule);
}
