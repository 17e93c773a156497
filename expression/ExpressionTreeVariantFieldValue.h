#pragma once

#include "expression/ExpressionTreeValue.h"

#include <functional>

class ExpressionQueryResults;
class ExpressionRule;
struct ExpressionClientInfo;

// The rule's side of one expression rule: what the rule's stored value
// stands for with the current query results and client (a report's
// identifiers, a directory group's members, the platforms of an option).
class ExpressionTreeVariantFieldValue : public ExpressionTreeValue
{
public:
    using QueryResultsProvider = std::function<const ExpressionQueryResults *()>;
    using ClientInfoProvider = std::function<const ExpressionClientInfo *()>;

    // The rule is not owned; the rule tree that the builder holds keeps it
    // alive as long as this node.
    ExpressionTreeVariantFieldValue(const ExpressionRule *rule, QueryResultsProvider queryResults,
                                    ClientInfoProvider clientInfo);

    // The field is read from the rule each time, so a field replaced after
    // building is the one asked; invalid when the rule has none.
    void compute(QVariant &out) override;

private:
    const ExpressionRule *m_rule;
    QueryResultsProvider m_queryResults;
    ClientInfoProvider m_clientInfo;
};
