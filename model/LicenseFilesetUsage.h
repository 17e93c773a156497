#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// Readers of one entry of a licence definition's "filesets" list: the use
// one fileset makes of the licence. Each reads its key from the entry map
// with an invalid value as default.
namespace LicenseFilesetUsage {

// "fileset_id"; 0 when absent.
quint32 filesetId(const QVariantMap &entry);
// "fileset_name"; a null text when absent.
QString filesetName(const QVariantMap &entry);
// "used_count"; 0 when absent.
qint64 usedCount(const QVariantMap &entry);
// "reserved_count"; no value when absent, null or otherwise empty
// (VT::isEmptyVariant), so a stored 0 stays apart from "not reserved".
std::optional<qint64> reservedCount(const QVariantMap &entry);

} // namespace LicenseFilesetUsage
