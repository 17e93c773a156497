#pragma once

#include "network/QueryCriterion.h"
#include "network/QueryReturnField.h"

#include <QMap>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <optional>

class VTIBaseClass;

// A query or report of the inventory service: the criteria that filter the
// objects, the columns a result shows and a few presentation settings, read
// from and written to the server's JSON. A plain value.
struct Query
{
    // The id of a query that is not saved on the server (all bits set).
    static constexpr quint32 kUnsavedId = 0xFFFFFFFFu;

    QueryCriterion criteria;
    QString name;
    qint32 version = -1;
    quint32 id = kUnsavedId;
    std::optional<quint32> group;
    std::optional<bool> favorite;
    QString dashboardGroupByField;
    QString dashboardCountField;
    QString mainComponent;
    QVariantMap options;
    QueryReturnFieldList fields;

    static Query fromMap(const QVariantMap &map);
    // fromMap of the object's field map.
    static Query fromObject(const VTIBaseClass &object);
    // Never "id" or "version"; the criteria only when valid and not empty.
    QVariantMap toMap() const;
    QVariantMap toMapWithIdentity() const;

    // The criteria are empty or valid, and there is a result column.
    bool isValid() const;
    // The result columns with "*" expanded to the component's fields (from
    // the metadata registry) and missing titles taken from it.
    QueryReturnFieldList returnFields() const;

    // true stores "include_archived_clients" in the options, false removes it.
    void setIncludeArchivedClients(bool include);

    static QSet<QString> criterionComponents(const VTIBaseClass &object);
    // The object's criteria are one expression on the fileset kind.
    static bool isFilesetCriterion(const VTIBaseClass &object);
};

Q_DECLARE_METATYPE(Query)

// A server object referred to by id and name.
struct NamedId
{
    quint32 id = 0;
    QString name;

    static NamedId fromMap(const QVariantMap &map);
    // "name" when not empty; the id is not written.
    QVariantMap toMap() const;
};

// Readers of single settings of a query's or report's map.
QString readSortColumn(const QVariantMap &map);
// True for "asc" and for a missing "sort_order".
bool readSortOrder(const QVariantMap &map);
QString readFilesetName(const QVariantMap &map);
quint32 readFilesetId(const QVariantMap &map);

// "sort_order" = "asc" or "desc".
void writeSortOrder(QVariantMap &map, bool ascending);
// "translations" = the texts as a map of texts.
void writeTranslations(QVariantMap &map, const QMap<QString, QString> &translations);
// "sort_column" = the column, or removed for an empty one.
void setSortColumnOption(QVariantMap &options, const QString &column);
