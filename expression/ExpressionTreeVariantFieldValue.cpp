#include "expression/ExpressionTreeVariantFieldValue.h"

#include "expression/ExpressionRule.h"

#include <utility>

ExpressionTreeVariantFieldValue::ExpressionTreeVariantFieldValue(const ExpressionRule *rule,
                                                                 QueryResultsProvider queryResults,
                                                                 ClientInfoProvider clientInfo)
    : m_rule(rule)
    , m_queryResults(std::move(queryResults))
    , m_clientInfo(std::move(clientInfo))
{ }

void ExpressionTreeVariantFieldValue::compute(QVariant &out)
{
    const ExpressionQueryResults *results = m_queryResults();
    const ExpressionClientInfo *client = m_clientInfo();
    const QSharedPointer<ExpressionField> field = m_rule ? m_rule->field() : QSharedPointer<ExpressionField>();
    out = field ? field->rhsValue(m_rule->value(), results, client) : QVariant();
}
