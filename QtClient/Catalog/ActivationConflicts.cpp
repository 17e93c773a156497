#include "QtClient/Catalog/ActivationConflicts.h"

#include <algorithm>
#include <limits>

namespace VT {

ActivationSets activationSetsOf(const ManifestRecordTable &records)
{
    ActivationSets sets;
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        QMap<quint32, quint32> &set = sets[it.key()];
        set.insert(it->id(), it.key());
        for (const gpb_client::UserFilesetDependency &dependency : it->dependencies())
            set.insert(dependency.fileset_id(), dependency.fileset_revision_id());
    }
    return sets;
}

QHash<quint32, QList<ConflictEntry>> conflictListOf(const ActivationSets &sets)
{
    // Fileset ID to the revisions needing it, each with the revision it
    // needs, in ascending revision order.
    QHash<quint32, QList<std::pair<quint32, quint32>>> buckets;
    for (auto it = sets.cbegin(); it != sets.cend(); ++it)
        for (auto f = it->cbegin(); f != it->cend(); ++f)
            buckets[f.key()].append({it.key(), f.value()});

    // Walking the other revision W in ascending order, and its filesets in
    // ascending order, appends to each list in exactly the pairwise order.
    QHash<quint32, QList<ConflictEntry>> list;
    for (auto w = sets.cbegin(); w != sets.cend(); ++w)
        for (auto f = w->cbegin(); f != w->cend(); ++f)
            for (const auto &[revision, needed] : std::as_const(buckets[f.key()]))
                if (revision != w.key())
                    list[revision].append({w.key(), needed, f.value()});
    return list;
}

ActivationPeriod activationPeriodOf(const gpb_client::UserManifestFileset &record, quint32 now)
{
    constexpr quint32 kNever = std::numeric_limits<quint32>::max();
    const quint32 passive = record.passive_time() == 0 ? kNever : record.passive_time();
    const quint32 removal = record.delete_time() == 0 ? kNever : record.delete_time();
    return {std::max({record.download_time(), record.activate_time(), now}), std::min(passive, removal)};
}

} // namespace VT
