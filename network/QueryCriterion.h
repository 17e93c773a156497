#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// The criteria tree of an inventory query: leaves compare one field of one
// object kind with a qualifier, groups join their children with a logic word
// that the server defines. Plain values; any thread, but validation reads the
// process-wide inventory metadata registries.

// One comparison. A member named after the Part's "operator" cannot carry
// that name in C++, so it is `operatorName`.
struct QueryExpression
{
    QString component; // an object kind, a type name of the inventory model
    QString column;    // the key of a field of that kind
    QString operatorName;
    QVariant qualifier; // the comparison value (text, number, list ...)
    QString unit;
    bool negated = false; // "not"

    static QueryExpression fromMap(const QVariantMap &map);
    // Null texts are left out, so a text read as empty is written back.
    QVariantMap toMap() const;
    // Checked against the field's description in the inventory metadata: the
    // field must exist, the operator be given, and the qualifier suit the
    // operator and the field's type.
    bool isValid() const;
};

struct QueryCriterion;

struct QueryCriterionGroup
{
    QueryCriterionGroup() = default;
    // One expression as the only child.
    QueryCriterionGroup(const QString &logic, const QueryExpression &expression);

    QString logic; // carried as the server sends it
    QList<QueryCriterion> children;

    void append(const QueryCriterion &child);

    static QueryCriterionGroup fromMap(const QVariantMap &map);
    // "logic" and "expressions" always.
    QVariantMap toMap() const;
    bool isValid() const;
};

struct QueryCriterion
{
    enum Kind : qint32 {
        Empty = 0,
        Expression = 1,
        Group = 2
    };

    QueryCriterion() = default;
    QueryCriterion(const QueryExpression &expression);
    QueryCriterion(const QueryCriterionGroup &group);

    qint32 kind = Empty;
    QueryExpression expression; // meaningful for Expression
    QueryCriterionGroup group;  // meaningful for Group

    // A map with "logic" is a group whatever else it holds; any other map is
    // an expression when that expression is valid, else the empty criterion.
    static QueryCriterion fromMap(const QVariantMap &map);
    // An expression's map, or a group's (also for the empty criterion).
    QVariant toVariant() const;
    bool isValid() const;
    // The empty criterion and a group without children.
    bool isEmpty() const;
    // Every leaf, depth first.
    QList<QueryExpression> expressions() const;
    QSet<QString> components() const;

    // The platform filter of a smart group has the shape {first, {os, os,
    // ...}}: appends the qualifiers of the second child's operating-system
    // expressions to `values` and, when there are any, copies the first
    // child to `firstChild`. Criteria of another shape change nothing.
    static void operatingSystemValues(const QueryCriterion &criterion, QStringList &values, QueryCriterion &firstChild);
};
