#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

// A list of values that travel as JSON objects. A class of its own rather
// than an alias so that the list keeps its name as a meta-type.
template<typename T>
class JsonObjectList : public QList<T>
{
public:
    using QList<T>::QList;
    JsonObjectList() = default;
    JsonObjectList(const QList<T> &list)
        : QList<T>(list)
    { }
};

// One result column of a query: a field of an object kind and the title the
// view shows for it.
struct QueryReturnField
{
    QString component;
    QString column; // "*" stands for every field of the component
    QString displayName;

    static QueryReturnField fromMap(const QVariantMap &map);
    // "component" and "column" always, "display_name" when not empty.
    QVariant toVariant() const;

    bool operator==(const QueryReturnField &other) const
    {
        return component == other.component && column == other.column && displayName == other.displayName;
    }
};

using QueryReturnFieldList = JsonObjectList<QueryReturnField>;

Q_DECLARE_METATYPE(QueryReturnFieldList)
