#pragma once

#include <QList>
#include <QString>

// The kind of a rule's right-hand value: its code, the name the JSON form
// stores and a translated display text. A value record.
class ExpressionDataType
{
public:
    enum Type : int {
        String = 0,
        IP = 1,
        LdapGroupRecursive = 2,
        LdapGroupNonRecursive = 3,
        Options = 4,
        Query = 5,
    };

    // The record of that type from all(); for a code the table lacks, type 0
    // with empty texts.
    explicit ExpressionDataType(Type type = String);

    // The six records in type order. The display texts are translated when
    // the table is built on first use and do not follow later changes of
    // language.
    static const QList<ExpressionDataType> &all();
    // The record whose name equals name exactly; the "string" record with
    // *found false when none does.
    static ExpressionDataType fromName(const QString &name, bool *found = nullptr);
    // Whether the table has a record of that code.
    static bool isKnownType(qint64 type);

    Type type() const { return m_type; }
    QString name() const { return m_name; }
    QString displayName() const { return m_displayName; }

    bool operator==(const ExpressionDataType &other) const;
    bool operator!=(const ExpressionDataType &other) const { return !(*this == other); }

private:
    ExpressionDataType(Type type, const QString &name, const QString &displayName);

    Type m_type = String;
    QString m_name;
    QString m_displayName;
};
