#pragma once

#include "expression/ExpressionSerializer.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>
#include <QVariantMap>

class ExpressionField;
class ExpressionRule;
class LogicalRule;
class OptionsField;

// The JSON form of a smart-group definition:
//     {"criteria":{"expressions":[{"data_type":"string","operator":"contains",
//      "qualifier":"lab","source":"client_name"}],"logic":"all"},
//      "type":"smart_group","version":2}
// The root is one logical rule whose children are expression rules. Reading
// is strict about that frame (a wrong type, version or logic rejects the
// definition) and lenient about single expressions (a bad one is left out,
// the rest kept). Written as compact JSON with sorted keys, so a definition
// read and written again keeps its bytes.
class JsonExpressionSerializer : public ExpressionSerializer
{
public:
    static constexpr quint8 currentVersion = 2;
    static constexpr quint8 minimumSupportedVersion = 2;

    // A new LogicalRule owned by the caller, or null.
    Rule *deserialize(const QByteArray &data) const override;
    LogicalRule *deserializeLogicalRule(const QJsonObject &criteria) const;
    ExpressionRule *deserializeExpressionRule(const QJsonObject &expression) const;
    // The rule value a stored "qualifier" stands for, by the field's kind.
    QVariant decodeQualifier(const ExpressionField *field, const QVariant &qualifier) const;
    // The value of the option with that name; invalid (and logged) when no
    // option has it.
    QVariant decodeOptionsValue(const OptionsField *field, const QString &name) const;
    // The name of the first option with that value; "" when none has it.
    QJsonValue encodeOptionsValue(const OptionsField *field, const QVariant &value) const;

    // Empty bytes (and logged) when rule is not a LogicalRule with an
    // operator.
    QByteArray serialize(const Rule *rule) const override;
    // "type", "version" and "criteria" (a QJsonObject); empty for the same
    // roots that serialize refuses.
    QVariantMap toVariantMap(const Rule *rule) const;
    // Children that are not complete expression rules are left out, each
    // with a log line.
    QJsonObject serializeLogicalRule(const LogicalRule *rule) const;
    QJsonObject serializeExpressionRule(const ExpressionRule *rule) const;
    QJsonValue encodeQualifier(const ExpressionRule *rule) const;

    static QVariantMap documentMap(const Rule *rule);
    static QByteArray documentBytes(const Rule *rule);
};
