/*
 * Turns the settings of one query run into the text appended to a request path. toQueryString()
 * collects finished "key=value" parts in a list and joins them at the end, so a setting that is
 * left out adds no stray separator. Names and values supplied by the caller are encoded before the
 * joining.
 */
#include "network/QueryParameters.h"

#include "network/RestClient.h"

#include <QUrlQuery>

namespace {

QString encoded(const QString &text)
{
    return RestClient::encodeComponent(text);
}

QString part(const QString &key, const QString &value)
{
    return encoded(key) + QLatin1Char('=') + encoded(value);
}

bool isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

} // namespace

void QueryParameters::setSort(const QString &column, bool ascendingOrder, bool force)
{
    if (column.isEmpty() && !force)
        return;
    sortColumn = column;
    ascending = ascendingOrder;
}

QString QueryParameters::toQueryString() const
{
    // With offset 0, limit 50 and a descending sort on "A.b" the result is "?limit=50&sort=-A.b";
    // the minus marks descending order.
    QStringList parts;
    if (offset > 0)
        parts.append(QStringLiteral("offset=%1").arg(offset));
    if (limit != -1)
        parts.append(QStringLiteral("limit=%1").arg(limit));
    if (!sortColumn.isEmpty())
        parts.append(QStringLiteral("sort=") + (ascending ? QString() : QStringLiteral("-")) + encoded(sortColumn));
    // A text without columns, or columns without a text, sends no search part.
    if (!searchText.isEmpty() && !searchColumns.isEmpty()) {
        parts.append(part(QStringLiteral("search"), searchText));
        for (const QString &column : searchColumns)
            parts.append(part(QStringLiteral("search_column"), column));
    }
    for (auto it = filters.cbegin(); it != filters.cend(); ++it) {
        // A list gives one part per element under the same key; an empty list adds none.
        if (isList(it.value())) {
            for (const QVariant &element : it.value().toList())
                parts.append(part(it.key(), element.toString()));
        } else {
            parts.append(part(it.key(), it.value().toString()));
        }
    }
    if (parts.isEmpty())
        return QString();
    return QLatin1Char('?') + parts.join(QLatin1Char('&'));
}

QString itemsQueryString(const QList<quint32> &ids)
{
    QStringList texts;
    for (quint32 id : ids)
        texts.append(QString::number(id));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("items"), texts.join(QLatin1Char(',')));
    return query.toString();
}
