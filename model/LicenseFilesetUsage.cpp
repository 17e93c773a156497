/*
 * Reads typed values out of one fileset usage entry, converting on each call and keeping no state.
 */
#include "model/LicenseFilesetUsage.h"

#include "core/VariantUtils.h"

namespace LicenseFilesetUsage {

quint32 filesetId(const QVariantMap &entry)
{
    return entry.value(QStringLiteral("fileset_id")).toUInt();
}

QString filesetName(const QVariantMap &entry)
{
    return entry.value(QStringLiteral("fileset_name")).toString();
}

qint64 usedCount(const QVariantMap &entry)
{
    return entry.value(QStringLiteral("used_count")).toLongLong();
}

std::optional<qint64> reservedCount(const QVariantMap &entry)
{
    const QVariant reserved = entry.value(QStringLiteral("reserved_count"));
    // Tested before converting, because toLongLong would turn an empty value into 0 and make it
    // look like a real reservation of none.
    if (VT::isEmptyVariant(reserved))
        return std::nullopt;
    return reserved.toLongLong();
}

} // namespace LicenseFilesetUsage
