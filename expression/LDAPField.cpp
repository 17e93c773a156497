/*
 * Holds the half of a directory group comparison that does not depend on the kind of name
 * compared. One flag ties it together: setDataType sets it, dataType reports it and rhsValue
 * passes it to the client's resolver.
 */
#include "expression/LDAPField.h"

#include "expression/ExpressionClientInfo.h"

QList<ExpressionOperator::Type> LDAPField::allowedOperators() const
{
    return {ExpressionOperator::In};
}

ExpressionDataType LDAPField::dataType() const
{
    return ExpressionDataType(m_recursive ? ExpressionDataType::LdapGroupRecursive
                                          : ExpressionDataType::LdapGroupNonRecursive);
}

QVariant LDAPField::rhsValue(const QVariant &ruleValue, const ExpressionQueryResults *,
                             const ExpressionClientInfo *client) const
{
    const QString specifier = ruleValue.toString();
    QStringList members;
    // The resolver adds the names to the list it is given. If the specifier, client or resolver is
    // missing, the result is still a valid list, only empty.
    if (!specifier.isEmpty() && client && client->resolveGroupMembers)
        client->resolveGroupMembers(client->resolverContext, m_recursive, specifier, members);
    return members;
}

bool LDAPField::isDataTypeAllowed(const ExpressionDataType &dataType) const
{
    return dataType.type() == ExpressionDataType::LdapGroupRecursive
           || dataType.type() == ExpressionDataType::LdapGroupNonRecursive;
}

void LDAPField::setDataType(const ExpressionDataType &dataType)
{
    // The missing final else is deliberate in effect: an unrelated data type changes nothing.
    if (dataType.type() == ExpressionDataType::LdapGroupRecursive)
        m_recursive = true;
    else if (dataType.type() == ExpressionDataType::LdapGroupNonRecursive)
        m_recursive = false;
}
