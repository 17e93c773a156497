#pragma once

#include "expression/ExpressionSerializer.h"

class ExpressionRule;
class LogicalRule;
class QDataStream;

// Reads the legacy binary form of a smart-group definition: a QDataStream of
// version 7 (Qt 4.0), big-endian, holding one byte that is not interpreted
// and one rule record. A record is its kind as a QString ("LogicalRule" or
// "ExpressionRule") and then
//   LogicalRule:    quint32 n, n records, quint32 LogicalOperator::Type
//   ExpressionRule: quint16 ExpressionField::Type,
//                   quint16 ExpressionDataType::Type, QVariant value,
//                   quint32 ExpressionOperator::Type
// Logical rules may nest. The form is no longer written.
//
// A record that fails a check once it has been read whole (an unknown type
// number, a data type its field refuses) is left out of its parent, which
// keeps its other children. Data that cannot be read on from (a record cut
// short, nesting deeper than kMaxRuleNesting, a value of a type the form
// never held) rejects the whole definition with one log line, so no prefix
// of a stream reads as part of its tree.
class BinaryExpressionSerializer : public ExpressionSerializer
{
public:
    // Levels of logical rules, the root included; real definitions use a few.
    static constexpr int kMaxRuleNesting = 100;
    // Levels of lists and maps inside one rule value.
    static constexpr int kMaxValueNesting = 32;

    // A new root rule owned by the caller, or null. Bytes after the record
    // are not looked at.
    Rule *deserialize(const QByteArray &data) const override;
    // One record of any kind; null without a message for an unknown kind.
    Rule *deserializeRule(QDataStream &stream) const;
    LogicalRule *deserializeLogicalRule(QDataStream &stream) const;
    ExpressionRule *deserializeExpressionRule(QDataStream &stream) const;

    // Writing the form has been removed: logs that and returns empty bytes.
    QByteArray serialize(const Rule *rule) const override;

private:
    // depth counts the logical rules that enclose the record.
    Rule *deserializeRule(QDataStream &stream, int depth) const;
    LogicalRule *deserializeLogicalRule(QDataStream &stream, int depth) const;
};
