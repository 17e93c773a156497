/*
 * Builds, edits and prints a rule made of a field, an operator and a value. A change of field
 * drives the rest: it may clear the value and then picks an operator through setOperatorType(),
 * which creates it from the registry. Field and operator can each be null, so they are tested
 * before use.
 */
#include "expression/ExpressionRule.h"

#include "core/JsonHelpers.h"
#include "expression/ExpressionFieldRegistry.h"
#include "expression/RuleOperatorRegistry.h"

#include <QStringList>

ExpressionRule::ExpressionRule(Rule *parent, const QSharedPointer<RuleOperator> &ruleOperator,
                               const QSharedPointer<ExpressionField> &field, const QVariant &value)
    : Rule(parent, ruleOperator)
    , m_field(field)
    , m_value(value)
{ }

ExpressionRule::ExpressionRule(ExpressionField::Type fieldType, ExpressionOperator::Type operatorType)
    : m_field(ExpressionFieldRegistry::create(fieldType))
{
    setOperatorType(operatorType);
}

QString ExpressionRule::toString() const
{
    const auto *comparison = dynamic_cast<const ExpressionOperator *>(ruleOperator().data());
    const QString head = QStringLiteral("%1 %2 %3")
                             .arg(ExpressionFieldRegistry::displayName(m_field.data()),
                                  RuleOperatorRegistry<ExpressionOperator>::displayName(comparison),
                                  m_field ? m_field->dataType().displayName() : QString());
    // One arg() call per text: a value holding "%1" must stay as it is.
    if (m_value.canConvert<QStringList>()) {
        const QStringList items = m_value.toStringList();
        return QStringLiteral("%1 (value=%2 num items %3)")
            .arg(head, items.join(QStringLiteral(", ")), QString::number(items.size()));
    }
    // Numbers convert to text as well: an int 3 prints as "(value=3, length of value=1)".
    if (m_value.canConvert<QString>()) {
        const QString text = m_value.toString();
        return QStringLiteral("%1 (value=%2, length of value=%3)").arg(head, text, QString::number(text.size()));
    }
    // A value with no text form, such as a map, is printed as JSON for this field type only; for
    // others the whole result is empty, head included.
    if (m_field && m_field->type() == ExpressionField::IntegratedInventory)
        return QStringLiteral("%1 (query is %2)").arg(head, QString::fromUtf8(VT::variantToJsonBytes(m_value)));
    return QString();
}

void ExpressionRule::setFieldType(ExpressionField::Type type)
{
    if (m_field) {
        if (m_field->type() == type)
            return;
        // The old field must be asked before reset() below releases it. A rule that had no field
        // keeps its value.
        if (m_field->clearsValueOnFieldChange(type))
            m_value.clear();
    }
    m_field.reset(ExpressionFieldRegistry::create(type));
    // For an unregistered type the rule ends up without a field but keeps its operator.
    if (!m_field)
        return;
    const QList<ExpressionOperator::Type> operators = m_field->allowedOperators();
    if (!operators.isEmpty())
        setOperatorType(operators.first());
}

void ExpressionRule::setOperatorType(ExpressionOperator::Type type)
{
    // An operator of another kind casts to null here and is therefore replaced.
    const auto *current = dynamic_cast<const ExpressionOperator *>(ruleOperator().data());
    if (current && current->type() == type)
        return;
    setRuleOperator(QSharedPointer<RuleOperator>(RuleOperatorRegistry<ExpressionOperator>::create(type)));
}
