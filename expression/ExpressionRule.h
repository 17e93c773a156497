#pragma once

#include "expression/ExpressionField.h"
#include "expression/ExpressionOperator.h"
#include "expression/Rule.h"

#include <QVariant>

// Compares one field of a client with a value through an operator.
class ExpressionRule : public Rule
{
public:
    ExpressionRule() = default;
    ExpressionRule(Rule *parent, const QSharedPointer<RuleOperator> &ruleOperator,
                   const QSharedPointer<ExpressionField> &field, const QVariant &value);
    // A new field and operator of those types from the registries (null when
    // a type is not registered); the field's allowed operators are not
    // consulted.
    ExpressionRule(ExpressionField::Type fieldType, ExpressionOperator::Type operatorType);

    // "<field> <operator> <data type> (...)" with the display texts of the
    // registries and a part that depends on the value's form; a missing
    // field or operator leaves its place empty.
    QString toString() const override;

    // A new field of that type unless the field already has it. The old
    // field decides whether the value is cleared; the operator becomes the
    // new field's first allowed one.
    void setFieldType(ExpressionField::Type type);
    // A new operator unless the current one already has that type.
    void setOperatorType(ExpressionOperator::Type type);

    // References, read on every evaluation; valid until the field or value
    // is replaced.
    const QSharedPointer<ExpressionField> &field() const { return m_field; }
    const QVariant &value() const { return m_value; }
    void setValue(const QVariant &value) { m_value = value; }

private:
    QSharedPointer<ExpressionField> m_field;
    QVariant m_value;
};
