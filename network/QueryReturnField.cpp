/*
 * Converts a result column between its map form and the struct; an absent title reads as empty and
 * is left out again when written.
 */
#include "network/QueryReturnField.h"

#include <QVariantMap>

QueryReturnField QueryReturnField::fromMap(const QVariantMap &map)
{
    return {map.value(QStringLiteral("component")).toString(), map.value(QStringLiteral("column")).toString(),
            map.value(QStringLiteral("display_name")).toString()};
}

QVariant QueryReturnField::toVariant() const
{
    QVariantMap map{{QStringLiteral("component"), component}, {QStringLiteral("column"), column}};
    if (!displayName.isEmpty())
        map.insert(QStringLiteral("display_name"), displayName);
    return map;
}
