#pragma once

#include "expression/ExpressionField.h"

// A field that asks whether the client's directory names are among the
// members of a directory group. The rule stores the group specifier; the
// client record's resolver turns it into the member names, with or without
// the members of nested groups (the data type says which).
class LDAPField : public ExpressionField
{
public:
    QList<ExpressionOperator::Type> allowedOperators() const override;
    // Recursive or non-recursive group specifier, after recursive().
    ExpressionDataType dataType() const override;
    // The group's member names; empty without a specifier or a resolver.
    QVariant rhsValue(const QVariant &ruleValue, const ExpressionQueryResults *results,
                      const ExpressionClientInfo *client) const override;
    // Either kind of group specifier.
    bool isDataTypeAllowed(const ExpressionDataType &dataType) const override;
    // The recursive specifier sets recursive(), the non-recursive one clears
    // it, any other leaves it.
    void setDataType(const ExpressionDataType &dataType) override;

    // Whether the client's user names (rather than its computer names) are
    // compared.
    virtual bool isUserField() const = 0;

    bool recursive() const { return m_recursive; }

private:
    bool m_recursive = true;
};
