/*
 * Reads queries and reports from the server's maps, writes them back, and works out the columns a
 * result shows. fromMap accepts missing keys and falls back to defaults, and toMap leaves unset or
 * empty parts out, so a default value does not turn into an explicit setting on the way back.
 * returnFields is the part that needs the class registry. The free functions at the end read or
 * change single entries of such maps without building a whole query.
 */
#include "network/Query.h"

#include "model/VTIBaseClass.h"
#include "model/VTIClassRegistry.h"
#include "model/VTIFileset.h"

namespace {

const QString kAllColumns = QStringLiteral("*");
constexpr int kLinkType = 12;

} // namespace

Query Query::fromMap(const QVariantMap &map)
{
    Query query;
    query.name = map.value(QStringLiteral("name")).toString();
    query.criteria = QueryCriterion::fromMap(map.value(QStringLiteral("criteria")).toMap());
    for (const QVariant &field : map.value(QStringLiteral("fields")).toList())
        query.fields.append(QueryReturnField::fromMap(field.toMap()));
    // A map without "version" and "id" gives -1 and kUnsavedId, the same values as a fresh record.
    query.version = map.value(QStringLiteral("version"), -1).toInt();
    query.id = map.value(QStringLiteral("id"), kUnsavedId).toUInt();
    // The key is tested first so that an absent group stays distinct from group 0; favorite
    // likewise keeps absent apart from false.
    if (map.contains(QStringLiteral("group")))
        query.group = map.value(QStringLiteral("group")).toUInt();
    if (map.contains(QStringLiteral("favorite")))
        query.favorite = map.value(QStringLiteral("favorite")).toBool();
    query.dashboardGroupByField = map.value(QStringLiteral("dashboard_group_by_field")).toString();
    query.dashboardCountField = map.value(QStringLiteral("dashboard_count_field")).toString();
    query.mainComponent = map.value(QStringLiteral("main_component")).toString();
    query.options = map.value(QStringLiteral("options")).toMap();
    return query;
}

Query Query::fromObject(const VTIBaseClass &object)
{
    return fromMap(object.data());
}

QVariantMap Query::toMap() const
{
    QVariantMap map;
    if (!name.isEmpty())
        map.insert(QStringLiteral("name"), name);
    if (group)
        map.insert(QStringLiteral("group"), *group);
    if (favorite)
        map.insert(QStringLiteral("favorite"), *favorite);
    if (!dashboardGroupByField.isEmpty())
        map.insert(QStringLiteral("dashboard_group_by_field"), dashboardGroupByField);
    if (!dashboardCountField.isEmpty())
        map.insert(QStringLiteral("dashboard_count_field"), dashboardCountField);
    // Invalid criteria are left out without any report, so a caller that must not lose a filter
    // has to ask isValid() first.
    if (criteria.isValid() && !criteria.isEmpty())
        map.insert(QStringLiteral("criteria"), criteria.toVariant());
    if (!fields.isEmpty()) {
        QVariantList list;
        for (const QueryReturnField &field : fields)
            list.append(field.toVariant());
        map.insert(QStringLiteral("fields"), list);
    }
    if (!mainComponent.isEmpty())
        map.insert(QStringLiteral("main_component"), mainComponent);
    if (!options.isEmpty())
        map.insert(QStringLiteral("options"), options);
    return map;
}

QVariantMap Query::toMapWithIdentity() const
{
    QVariantMap map = toMap();
    map.insert(QStringLiteral("id"), id);
    map.insert(QStringLiteral("version"), version);
    return map;
}

bool Query::isValid() const
{
    // Empty criteria pass without being checked themselves, but a query without result columns is
    // never valid.
    return (criteria.isEmpty() || criteria.isValid()) && !fields.isEmpty();
}

QueryReturnFieldList Query::returnFields() const
{
    QueryReturnFieldList list;
    for (const QueryReturnField &field : fields) {
        const VTIClassInfo info = VTIClassRegistry::classInfo(field.component);
        // One "*" field becomes one column for each field of the class, in the registry's order
        // and without those of the link type: three fields with one link among them give two
        // columns. The new columns carry a null title.
        if (field.column == kAllColumns) {
            for (const VTIFieldInfo &member : info.allFields()) {
                if (member.type != kLinkType)
                    list.append({member.ownerTypeName, member.column, QString()});
            }
        } else if (!field.displayName.isNull() && !field.component.isNull()) {
            // The test is for null, not for empty: a title set to "" counts as given and the field
            // is kept as it is.
            list.append(field);
        } else {
            // Here the component name also comes from the registry entry, not from the field.
            list.append({info.name, field.column, info.field(field.column).displayName});
        }
    }
    return list;
}

void Query::setIncludeArchivedClients(bool include)
{
    if (include)
        options.insert(QStringLiteral("include_archived_clients"), true);
    else
        options.remove(QStringLiteral("include_archived_clients"));
}

QSet<QString> Query::criterionComponents(const VTIBaseClass &object)
{
    return fromObject(object).criteria.components();
}

bool Query::isFilesetCriterion(const VTIBaseClass &object)
{
    const QueryCriterion criteria = fromObject(object).criteria;
    // The kind is tested first, so criteria of another kind give false whatever components they
    // contain.
    return criteria.kind == QueryCriterion::Expression && criteria.expression.component == VTIFileset::typeName();
}

NamedId NamedId::fromMap(const QVariantMap &map)
{
    return {map.value(QStringLiteral("id")).toUInt(), map.value(QStringLiteral("name")).toString()};
}

QVariantMap NamedId::toMap() const
{
    if (name.isEmpty())
        return {};
    return {{QStringLiteral("name"), name}};
}

QString readSortColumn(const QVariantMap &map)
{
    return map.value(QStringLiteral("sort_column")).toString();
}

bool readSortOrder(const QVariantMap &map)
{
    // The default covers only a missing key. A present value other than exactly "asc", such as
    // "ASC" or null, reads as descending.
    return map.value(QStringLiteral("sort_order"), QStringLiteral("asc")).toString() == QStringLiteral("asc");
}

QString readFilesetName(const QVariantMap &map)
{
    return map.value(QStringLiteral("fileset_name")).toString();
}

quint32 readFilesetId(const QVariantMap &map)
{
    // A missing or non-numeric entry gives 0.
    return map.value(QStringLiteral("fileset_id")).toUInt();
}

void writeSortOrder(QVariantMap &map, bool ascending)
{
    map.insert(QStringLiteral("sort_order"), ascending ? QStringLiteral("asc") : QStringLiteral("desc"));
}

void writeTranslations(QVariantMap &map, const QMap<QString, QString> &translations)
{
    QVariantMap texts;
    for (auto it = translations.cbegin(); it != translations.cend(); ++it)
        texts.insert(it.key(), it.value());
    // Replaces earlier translations as a whole; an empty set of texts still writes an empty map.
    map.insert(QStringLiteral("translations"), texts);
}

void setSortColumnOption(QVariantMap &options, const QString &column)
{
    // Removing the key fits readSortColumn, which returns an empty text for an absent one.
    if (column.isEmpty())
        options.remove(QStringLiteral("sort_column"));
    else
        options.insert(QStringLiteral("sort_column"), column);
}
