/*
 * Starts a field's value record, stamping it to the whole second.
 */
#include "inventory/CustomFieldValueRecord.h"

#include <QDateTime>

namespace CustomFieldValueRecord {

QVariantMap started()
{
    return {{kUpdateTime, QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}};
}

} // namespace CustomFieldValueRecord
