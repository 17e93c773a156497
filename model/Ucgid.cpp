/*
 * Converts identifier lists to variant lists, replacing the target's content and always reporting
 * success.
 */
#include "model/Ucgid.h"

bool ucgidListToVariantList(const QList<ucgid_t> &ids, QVariantList *target)
{
    QVariantList list;
    list.reserve(ids.size());
    for (ucgid_t id : ids)
        list.append(id != 0 ? QVariant(qulonglong(id)) : QVariant());
    *target = list;
    return true;
}
