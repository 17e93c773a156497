#include "inventory/InventoryUserFields.h"

QStringList inventoryUserFieldKeys()
{
    static const QStringList keys = {
        QStringLiteral("department"),
        QStringLiteral("building"),
        QStringLiteral("location"),
        QStringLiteral("monitor_id"),
    };
    return keys;
}
