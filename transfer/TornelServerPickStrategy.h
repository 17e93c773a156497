#pragma once

#include "transfer/TornelServerStatus.h"

namespace VT {

// Turns a sweep's results into the ordered upstreams the connector walks.
class TornelServerPickStrategy
{
public:
    virtual ~TornelServerPickStrategy();
    virtual QList<TornelServerStatus> pick(const QList<TornelServerStatus> &statuses) const = 0;
    // The front of the new list up to the first entry that stands at the
    // same or an earlier place in the old list. The entry does not change
    // the result.
    virtual QList<TornelServerStatus> newlyPreferred(const QList<TornelServerStatus> &newList,
                                                     const QList<TornelServerStatus> &oldList,
                                                     const TornelServerStatus &entry) const;

    // Reachable entries with a known latency, then unknown ones, each in
    // input order; unreachable ones are dropped.
    static QList<TornelServerStatus> reachableThenUnknown(const QList<TornelServerStatus> &statuses);
};

// The configured order among the usable Tornels; the connector's strategy.
class TornelServerPriorityPickStrategy : public TornelServerPickStrategy
{
public:
    QList<TornelServerStatus> pick(const QList<TornelServerStatus> &statuses) const override;
};

// The usable Tornels by latency, lowest first (unknown ones first).
class TornelServerLatencyPickStrategy : public TornelServerPickStrategy
{
public:
    QList<TornelServerStatus> pick(const QList<TornelServerStatus> &statuses) const override;
};

} // namespace VT
