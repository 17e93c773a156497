#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// One run of a query: the page, the sort, the free-text search and further
// query arguments, and the URL query text made of them.
struct QueryParameters
{
    qint32 offset = 0;
    qint32 limit = -1;  // -1: no limit
    QString sortColumn; // component and column joined by "."
    bool ascending = false;
    QString searchText;
    QStringList searchColumns;
    QVariantMap filters; // name to a value, or to a list of values

    // Stores column and direction when the column is not empty or `force` is
    // set (an empty forced column clears the sort).
    void setSort(const QString &column, bool ascending, bool force);

    // "?offset=..&limit=..&sort=..&search=..&search_column=..&<filter>=.."
    // with only the parts that carry something; empty when none does. Every
    // name and value is percent-encoded (RFC 3986, unreserved characters
    // kept), so that nothing in them can add a part or change the path.
    QString toQueryString() const;
};

// "items=1,2,3": the ids in decimal, without a leading "?".
QString itemsQueryString(const QList<quint32> &ids);
