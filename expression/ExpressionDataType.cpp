/*
 * Each lookup here is a linear scan of one static table, by code in the constructor and
 * isKnownType() and by name in fromName(). Callers get copies of its records, and equality
 * compares both texts as well as the code.
 */
#include "expression/ExpressionDataType.h"

#include <QObject>

#include <algorithm>

ExpressionDataType::ExpressionDataType(Type type, const QString &name, const QString &displayName)
    : m_type(type)
    , m_name(name)
    , m_displayName(displayName)
{ }

ExpressionDataType::ExpressionDataType(Type type)
{
    const QList<ExpressionDataType> &table = all();
    const auto it = std::find_if(table.cbegin(), table.cend(),
                                 [type](const ExpressionDataType &record) { return record.m_type == type; });
    // Without a match the member defaults stay, so the object has code 0 yet is unequal to the
    // table's String record, whose texts are filled.
    if (it != table.cend())
        *this = *it;
}

const QList<ExpressionDataType> &ExpressionDataType::all()
{
    // The rows use the three-argument constructor; the one-argument one calls all() and would
    // re-enter this initialization.
    static const QList<ExpressionDataType> table{
        {String, QStringLiteral("string"), QObject::tr("Text Literal")},
        {IP, QStringLiteral("ip"), QObject::tr("IP Address")},
        {LdapGroupRecursive, QStringLiteral("ldap_group_specifier_recursive"), QObject::tr("LDAP Spec")},
        {LdapGroupNonRecursive, QStringLiteral("ldap_group_specifier_non_recursive"), QObject::tr("LDAP Spec NonRec")},
        {Options, QStringLiteral("options"), QObject::tr("Text Replacement ID")},
        {Query, QStringLiteral("query"), QObject::tr("Query")},
    };
    return table;
}

ExpressionDataType ExpressionDataType::fromName(const QString &name, bool *found)
{
    const QList<ExpressionDataType> &table = all();
    const auto it = std::find_if(table.cbegin(), table.cend(),
                                 [&name](const ExpressionDataType &record) { return record.m_name == name; });
    if (found)
        *found = it != table.cend();
    return it != table.cend() ? *it : table.first();
}

bool ExpressionDataType::isKnownType(qint64 type)
{
    const QList<ExpressionDataType> &table = all();
    // Compared in 64 bits without narrowing, so 4294967296 does not pass as 0.
    return std::any_of(table.cbegin(), table.cend(),
                       [type](const ExpressionDataType &record) { return record.m_type == type; });
}

bool ExpressionDataType::operator==(const ExpressionDataType &other) const
{
    return m_type == other.m_type && m_name == other.m_name && m_displayName == other.m_displayName;
}
