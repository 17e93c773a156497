#pragma once

#include <QList>
#include <QMetaType>
#include <QVariantList>

// A user, client or group identifier of the server's model; 0 means none.
using ucgid_t = quint64;

// One element per identifier, in order: the number as qulonglong, or an
// invalid QVariant for 0. Registered as the converter of QList<ucgid_t>.
bool ucgidListToVariantList(const QList<ucgid_t> &ids, QVariantList *target);
