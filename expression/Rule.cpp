/*
 * Sets a new rule's back pointer and operator; the parent's child list is not touched here.
 */
#include "expression/Rule.h"

Rule::Rule(Rule *parent, const QSharedPointer<RuleOperator> &ruleOperator)
    : m_parent(parent)
    , m_ruleOperator(ruleOperator)
{ }
