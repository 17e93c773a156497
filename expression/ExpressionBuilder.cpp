#include "expression/ExpressionBuilder.h"

#include "expression/ExpressionField.h"
#include "expression/ExpressionRule.h"
#include "expression/ExpressionTreeLogicalValue.h"
#include "expression/ExpressionTreeRuleOperatorValue.h"
#include "expression/ExpressionTreeVariantField.h"
#include "expression/ExpressionTreeVariantFieldValue.h"
#include "expression/ExpressionTreeVariantValue.h"
#include "expression/LogicalOperator.h"
#include "expression/LogicalRule.h"

#include <utility>
#include <vector>

ExpressionBuilder::ExpressionBuilder() = default;

ExpressionBuilder::~ExpressionBuilder()
{
    m_root.reset();
    m_rule.reset();
}

bool ExpressionBuilder::setRule(const QSharedPointer<Rule> &rule)
{
    std::unique_ptr<ExpressionTreeValue> root = buildTreeValue(rule);
    QSharedPointer<Rule> previousRule = std::exchange(m_rule, rule);
    // The old tree points into the old rule tree, so it goes first.
    std::swap(m_root, root);
    root.reset();
    previousRule.reset();
    return m_root != nullptr;
}

bool ExpressionBuilder::evaluate(const ExpressionQueryResults *queryResults, const ExpressionClientInfo *clientInfo)
{
    m_context.queryResults = queryResults;
    m_context.clientInfo = clientInfo;
    return m_root && m_root->value().toBool();
}

std::unique_ptr<ExpressionTreeValue> ExpressionBuilder::buildTreeValue(const QSharedPointer<Rule> &rule) const
{
    if (const auto *logical = dynamic_cast<const LogicalRule *>(rule.data()))
        return buildTreeValueForLogicalChildren(logical->ruleOperator().dynamicCast<LogicalOperator>(),
                                                logical->children());
    if (const auto *expression = dynamic_cast<const ExpressionRule *>(rule.data()))
        return buildTreeValueForExpressionRule(expression);
    return nullptr;
}

std::unique_ptr<ExpressionTreeValue>
ExpressionBuilder::buildTreeValueForLogicalChildren(const QSharedPointer<LogicalOperator> &logicalOperator,
                                                    const QList<QSharedPointer<Rule>> &children) const
{
    // The chain nests to the right: c1, c2, c3 give op(c1, op(c2, c3)), and
    // a single child c1 gives op(c1, neutral), true for "all" and false for
    // "any", which leaves c1's result as it is. Built from the last link up
    // so that no call reaches deeper than one child.
    const qsizetype count = children.size();
    if (count == 0)
        return nullptr;
    std::unique_ptr<ExpressionTreeValue> tail;
    qsizetype first;
    if (count == 1) {
        const bool neutral = logicalOperator && logicalOperator->type() == LogicalOperator::And;
        tail = std::make_unique<ExpressionTreeVariantValue>(QVariant(neutral));
        first = 0;
    } else {
        tail = buildTreeValue(children.last());
        first = count - 2;
    }
    for (qsizetype i = first; i >= 0; --i)
        tail = std::make_unique<ExpressionTreeLogicalValue>(buildTreeValue(children.at(i)), std::move(tail),
                                                            logicalOperator);
    return tail;
}

std::unique_ptr<ExpressionTreeValue>
ExpressionBuilder::buildTreeValueForExpressionRule(const ExpressionRule *rule) const
{
    const QSharedPointer<ExpressionField> &field = rule->field();
    // Option fields always ask In, whatever operator the rule holds.
    QSharedPointer<ExpressionOperator> ruleOperator =
        field ? field->fixedOperator() : QSharedPointer<ExpressionOperator>();
    if (!ruleOperator)
        ruleOperator = rule->ruleOperator().dynamicCast<ExpressionOperator>();
    return std::make_unique<ExpressionTreeRuleOperatorValue>(
        std::make_unique<ExpressionTreeVariantField>(field, &m_context),
        std::make_unique<ExpressionTreeVariantFieldValue>(rule, &m_context), ruleOperator);
}

QList<QSharedPointer<Rule>> ExpressionBuilder::collectExpressionRulesOfRhsType(const QSharedPointer<Rule> &rule,
                                                                               ExpressionDataType::Type type)
{
    QList<QSharedPointer<Rule>> found;
    // An explicit stack in place of recursion; children are pushed last
    // first so that they come off in list order.
    std::vector<QSharedPointer<Rule>> pending;
    if (rule)
        pending.push_back(rule);
    while (!pending.empty()) {
        const QSharedPointer<Rule> current = std::move(pending.back());
        pending.pop_back();
        if (const auto *expression = dynamic_cast<const ExpressionRule *>(current.data())) {
            const QSharedPointer<ExpressionField> field = expression->field();
            if (field && field->dataType().type() == type)
                found.append(current);
        } else if (const auto *logical = dynamic_cast<const LogicalRule *>(current.data())) {
            const QList<QSharedPointer<Rule>> &children = logical->children();
            for (auto it = children.crbegin(); it != children.crend(); ++it)
                pending.push_back(*it);
        }
    }
    return found;
}
