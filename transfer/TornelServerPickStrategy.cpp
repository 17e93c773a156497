/*
 * Orders probe results into the list of upstreams to try and finds which entries have moved ahead
 * since the previous list. Both strategies share one filter; the latency one sorts its result.
 */
#include "transfer/TornelServerPickStrategy.h"

#include <algorithm>

namespace VT {

TornelServerPickStrategy::~TornelServerPickStrategy() = default;

QList<TornelServerStatus> TornelServerPickStrategy::reachableThenUnknown(const QList<TornelServerStatus> &statuses)
{
    QList<TornelServerStatus> result;
    for (const TornelServerStatus &status : statuses) {
        if (status.status == TornelServerStatus::Reachable && status.latencyMs >= 0)
            result.append(status);
    }
    for (const TornelServerStatus &status : statuses) {
        if (status.status == TornelServerStatus::Unknown)
            result.append(status);
    }
    return result;
}

QList<TornelServerStatus> TornelServerPickStrategy::newlyPreferred(const QList<TornelServerStatus> &newList,
                                                                   const QList<TornelServerStatus> &oldList,
                                                                   const TornelServerStatus &) const
{
    QList<TornelServerStatus> result;
    // Entries match by host and port. With old A, B, C and new B, A, C, B moved up from 1 to 0 and
    // is kept; A, formerly at 0, ends the loop. An entry missing from the old list counts as
    // preferred.
    for (qsizetype i = 0; i < newList.size(); ++i) {
        const qsizetype oldIndex = oldList.indexOf(newList.at(i));
        if (oldIndex >= 0 && oldIndex <= i)
            break;
        result.append(newList.at(i));
    }
    return result;
}

QList<TornelServerStatus> TornelServerPriorityPickStrategy::pick(const QList<TornelServerStatus> &statuses) const
{
    return reachableThenUnknown(statuses);
}

QList<TornelServerStatus> TornelServerLatencyPickStrategy::pick(const QList<TornelServerStatus> &statuses) const
{
    QList<TornelServerStatus> result = reachableThenUnknown(statuses);
    // Unknown entries normally carry -1 and so sort first. The sort is not stable: equal latencies
    // may change order.
    std::sort(result.begin(), result.end(),
              [](const TornelServerStatus &a, const TornelServerStatus &b) { return a.latencyMs < b.latencyMs; });
    return result;
}

} // namespace VT
