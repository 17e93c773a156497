// Hand-written members of VTILicenseDefinition (declared in model/tables/members.tsv):
// the licence counts and status computed from the stored fields.
#include "model/VTILicenseDefinition.h"

#include "model/QueryCount.h"
#include "model/VTILicensePurchaseOrder.h"

#include "core/Clock.h"

#include <QtNumeric>

#include <limits>

namespace {

const QString kPoCountKey = QStringLiteral("po_count");
const QString kFilesetsKey = QStringLiteral("filesets");
const QString kShortageCountKey = QStringLiteral("shortage_count");

// The status codes of licenseStatus.
constexpr int kAvailable = 0;
constexpr int kAtWatermark = 1;
constexpr int kOverused = 2;
constexpr int kWarned = 3;
constexpr int kShortage = 4;

// Counts come from the server; a sum or difference beyond 64 bits saturates
// instead of wrapping.
qint64 saturatedSum(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (qAddOverflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

qint64 saturatedDifference(qint64 a, qint64 b)
{
    qint64 difference = 0;
    if (qSubOverflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return difference;
}

} // namespace

qint64 VTILicenseDefinition::totalLicenseCount() const
{
    // A count the server states wins, whatever it holds (0 and null too).
    const QVariant stated = value(kPoCountKey);
    if (stated.isValid())
        return stated.toLongLong();
    // Orders without an expiry count; the others only until the day before it.
    const QDate today = VT::Clock::current().nowUtc().toLocalTime().date();
    qint64 total = 0;
    for (const VTILicensePurchaseOrder &order : licensePurchaseOrders()) {
        const QDate expires = order.expirationDate();
        if (!expires.isValid() || expires > today)
            total = saturatedSum(total, order.count());
    }
    return total;
}

qint64 VTILicenseDefinition::usedLicenseCount() const
{
    return VT::queryCount(*this);
}

// The same counts under their other names.
qlonglong VTILicenseDefinition::poCount() const
{
    return totalLicenseCount();
}

qlonglong VTILicenseDefinition::queryCount() const
{
    return usedLicenseCount();
}

int VTILicenseDefinition::licenseStatus(bool warning) const
{
    for (const QVariant &fileset : listOf(value(kFilesetsKey))) {
        if (fileset.toMap().value(kShortageCountKey).toLongLong() != 0)
            return kShortage;
    }
    const qint64 used = usedLicenseCount();
    const qint64 total = totalLicenseCount();
    if (used > total)
        return kOverused;
    if (warning)
        return kWarned;
    return saturatedDifference(total, used) <= watermark() ? kAtWatermark : kAvailable;
}

QString VTILicenseDefinition::licenseStatusIcon(bool warning) const
{
    static const QString available = QStringLiteral(":/status-available.png");
    static const QString warned = QStringLiteral(":/status-warning.png");
    static const QString error = QStringLiteral(":/status-error.png");
    switch (licenseStatus(warning)) {
    case kAvailable:
        return available;
    case kOverused:
        return error;
    case kAtWatermark:
    case kWarned:
    case kShortage:
        return warned;
    default:
        return QString();
    }
}

bool VTILicenseDefinition::purchaseOrderDatesValid() const
{
    for (const VTILicensePurchaseOrder &order : licensePurchaseOrders()) {
        const QDate bought = order.purchaseDate();
        const QDate expires = order.expirationDate();
        if (bought.isValid() && expires.isValid() && bought >= expires)
            return false;
    }
    return true;
}
