/*
 * Builds a tree of query conditions from maps, checks it against the inventory metadata and turns
 * it back into maps. Reading is mutually recursive: QueryCriterion::fromMap hands a map with
 * "logic" to QueryCriterionGroup::fromMap, which calls it again per child; validation and writing
 * descend the same way. A leaf that fails QueryExpression::isValid is read as an empty criterion
 * and stays in its group, so the group then fails isValid too. Objects built through the
 * constructors are not checked until isValid is called.
 */
#include "network/QueryCriterion.h"

#include "core/VariantUtils.h"
#include "model/VTIClassRegistry.h"
#include "model/VTIFieldTypeRegistry.h"
#include "model/VTIOperatingSystem.h"

#include <QHostAddress>

#include <algorithm>

namespace {

// Compared with the type number of a field from the registry, so both constants must agree with
// the numbers used there.
constexpr int kStringType = 0;
constexpr int kIpType = 6;

const QString kInOperator = QStringLiteral("in");
const QString kInSubnetOperator = QStringLiteral("in_subnet");

// Textual values are judged by their text form: the number 0 becomes "0" and passes, while a null
// value becomes empty and fails.
bool singleValueFails(const QVariant &value, bool textual)
{
    if (textual)
        return value.toString().isEmpty();
    return VT::isEmptyVariant(value);
}

} // namespace

QueryExpression QueryExpression::fromMap(const QVariantMap &map)
{
    QueryExpression expression;
    expression.column = map.value(QStringLiteral("column")).toString();
    expression.operatorName = map.value(QStringLiteral("operator")).toString();
    expression.component = map.value(QStringLiteral("component")).toString();
    expression.unit = map.value(QStringLiteral("unit")).toString();
    expression.qualifier = map.value(QStringLiteral("qualifier"));
    expression.negated = map.value(QStringLiteral("not"), false).toBool();
    return expression;
}

QVariantMap QueryExpression::toMap() const
{
    QVariantMap map;
    if (!column.isNull())
        map.insert(QStringLiteral("column"), column);
    if (!operatorName.isNull())
        map.insert(QStringLiteral("operator"), operatorName);
    if (!component.isNull())
        map.insert(QStringLiteral("component"), component);
    if (!unit.isNull())
        map.insert(QStringLiteral("unit"), unit);
    map.insert(QStringLiteral("qualifier"), qualifier);
    if (negated)
        map.insert(QStringLiteral("not"), true);
    return map;
}

bool QueryExpression::isValid() const
{
    VTIFieldInfo field;
    if (VTIClassRegistry::contains(component))
        field = VTIClassRegistry::classInfo(component).field(column);
    if (operatorName.isEmpty() || field.type == VTIFieldInfo::kNoField)
        return false;
    // Equality tests return before the qualifier is looked at, so comparing a field with an empty
    // value is valid. Moving this below the later checks would refuse such conditions.
    const VTIFieldTypeInfo type = VTIFieldTypeRegistry::typeInfo(field.type);
    if (operatorName == type.equalOperator || operatorName == type.notEqualOperator)
        return true;
    if (field.type == kIpType) {
        const QString text = qualifier.toString();
        if (QHostAddress::parseSubnet(text).first.isNull())
            return false;
        if (operatorName != kInSubnetOperator && text.contains(QLatin1Char('/')))
            return false;
    }
    const bool textual = field.type == kStringType || field.type == kIpType;
    if (operatorName == kInOperator) {
        // A qualifier that is no list converts to an empty one and is refused; one failing element
        // refuses the whole list.
        const QVariantList values = qualifier.toList();
        if (values.isEmpty())
            return false;
        for (const QVariant &value : values) {
            if (singleValueFails(value, textual))
                return false;
        }
        return true;
    }
    return !singleValueFails(qualifier, textual);
}

QueryCriterionGroup::QueryCriterionGroup(const QString &logic, const QueryExpression &expression)
    : logic(logic)
{
    children.append(QueryCriterion(expression));
}

void QueryCriterionGroup::append(const QueryCriterion &child)
{
    children.append(child);
}

QueryCriterionGroup QueryCriterionGroup::fromMap(const QVariantMap &map)
{
    QueryCriterionGroup group;
    group.logic = map.value(QStringLiteral("logic")).toString();
    const QVariantList expressions = map.value(QStringLiteral("expressions")).toList();
    for (const QVariant &child : expressions)
        group.children.append(QueryCriterion::fromMap(child.toMap()));
    return group;
}

QVariantMap QueryCriterionGroup::toMap() const
{
    QVariantList expressions;
    for (const QueryCriterion &child : children)
        expressions.append(child.toVariant());
    return {{QStringLiteral("logic"), logic}, {QStringLiteral("expressions"), expressions}};
}

bool QueryCriterionGroup::isValid() const
{
    // std::all_of is true for an empty range, so a group without children has to be refused
    // separately.
    if (logic.isEmpty() || children.isEmpty())
        return false;
    return std::all_of(children.cbegin(), children.cend(), [](const QueryCriterion &c) { return c.isValid(); });
}

QueryCriterion::QueryCriterion(const QueryExpression &expression)
    : kind(Expression)
    , expression(expression)
{ }

QueryCriterion::QueryCriterion(const QueryCriterionGroup &group)
    : kind(Group)
    , group(group)
{ }

QueryCriterion QueryCriterion::fromMap(const QVariantMap &map)
{
    if (map.contains(QStringLiteral("logic")))
        return QueryCriterion(QueryCriterionGroup::fromMap(map));
    const QueryExpression expression = QueryExpression::fromMap(map);
    if (expression.isValid())
        return QueryCriterion(expression);
    return QueryCriterion();
}

QVariant QueryCriterion::toVariant() const
{
    if (kind == Expression)
        return expression.toMap();
    return group.toMap();
}

bool QueryCriterion::isValid() const
{
    switch (kind) {
    case Expression:
        return expression.isValid();
    case Group:
        return group.isValid();
    default:
        return false;
    }
}

// An empty criterion is written as a group map with a "logic" key, so reading it back gives a
// group without children. Counting both as empty keeps the answer the same after such a round
// trip.
bool QueryCriterion::isEmpty() const
{
    return kind == Empty || (kind == Group && group.children.isEmpty());
}

QList<QueryExpression> QueryCriterion::expressions() const
{
    if (kind == Expression)
        return {expression};
    // Duplicates are kept, in the order of the tree; an empty criterion adds nothing.
    QList<QueryExpression> list;
    if (kind == Group) {
        for (const QueryCriterion &child : group.children)
            list.append(child.expressions());
    }
    return list;
}

// Nested groups are merged into one set, so a component used by several leaves appears once.
QSet<QString> QueryCriterion::components() const
{
    if (kind == Expression)
        return {expression.component};
    QSet<QString> set;
    if (kind == Group) {
        for (const QueryCriterion &child : group.children)
            set.unite(child.components());
    }
    return set;
}

void QueryCriterion::operatingSystemValues(const QueryCriterion &criterion, QStringList &values,
                                           QueryCriterion &firstChild)
{
    if (criterion.kind != Group || criterion.group.children.size() != 2)
        return;
    const QueryCriterion &second = criterion.group.children.at(1);
    if (second.kind != Group)
        return;
    const QString operatingSystem = VTIOperatingSystem::typeName();
    // Looks at the direct children only: expressions on another component are passed over, and so
    // are nested groups.
    for (const QueryCriterion &child : second.group.children) {
        if (child.kind == Expression && child.expression.component == operatingSystem)
            values.append(child.expression.qualifier.toString());
    }
    if (!values.isEmpty())
        firstChild = criterion.group.children.at(0);
}
