// The catalog's conflicting activation periods.
#include "QtClient/Catalog/Catalog.h"

#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "core/Clock.h"
#include "core/Log.h"

#include <QSet>

#include <algorithm>

namespace VT {

namespace {

// Settles overlaps between the activation periods of manifest records by taking the records in
// priority order and letting those already accepted constrain the next. A later record may be cut
// short, moved behind an accepted one, given its times, or turned down. The record table is edited
// in place, while the conflicts met and the ranks of accepted records gather in members that
// outlive the call. At the end, non-kiosk records are erased when nothing of their association was
// accepted.
const QString kFunction = QStringLiteral("resolveConflictingActivationPeriods");

// Gives a record the times of another, each marked present even when it is 0.
void takeTimesOf(gpb_client::UserManifestFileset &record, const gpb_client::UserManifestFileset &from)
{
    record.set_activate_time(from.activate_time());
    record.set_passive_time(from.passive_time());
    record.set_delete_time(from.delete_time());
}

// Cuts a record off before a later one starts; W's start is more than 29 s
// after R's. withinR: W's period lies within R's.
void endBefore(gpb_client::UserManifestFileset &record, const ActivationPeriod &r, const ActivationPeriod &w,
               bool withinR)
{
    if (record.kiosk()) {
        record.set_delete_time(w.start - 1);
    } else if (r.end == w.end) {
        // Both end together, so R must be gone before W starts: with W starting at 1200, R turns
        // passive at 1198 and is deleted at 1199.
        record.set_passive_time(w.start - 2);
        record.set_delete_time(w.start - 1);
    } else if (withinR) {
        // R outlasts W here, so its delete time is left alone and R only turns passive.
        record.set_passive_time(w.start - 1);
    } else {
        // The minimum keeps R from being lengthened when it ends before W starts: an R ending at
        // 1100 stays passive from 1100 even if W starts at 1200.
        const quint32 passive = std::min(w.start - 2, r.end);
        record.set_passive_time(passive);
        record.set_delete_time(passive + 1);
    }
}

} // namespace

// Resolving only adds to these tables and leaves a rank that already exists, so earlier results
// persist until this is called.
void Catalog::clearConflicts()
{
    m_conflicts.clear();
    m_conflictRanks.clear();
}

void Catalog::resolveConflictingActivationPeriods(ManifestRecordTable &records)
{
    // Records are changed through references held across lookups: no lookup
    // may copy the table after this.
    records.detach();
    struct Priority
    {
        quint32 revision;
        quint32 distance;
        quint32 association;
    };
    QList<Priority> order;
    order.reserve(records.size());
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        order.append({it.key(), it->distance_to_target(), it->association_id()});
    // Smaller distance goes first, then the higher association ID. Only the record being processed
    // is changed, so an earlier one never yields to a later one.
    std::sort(order.begin(), order.end(), [](const Priority &a, const Priority &b) {
        if (a.distance != b.distance)
            return a.distance < b.distance;
        return a.association > b.association;
    });

    // Worked out once, from the untouched times; the loop below edits times but does not refresh
    // this list.
    const QHash<quint32, QList<ConflictEntry>> conflictList = conflictListOf(activationSetsOf(records));
    VT_LOG(Log::Trace, QStringLiteral("%1, calculateConflictList passed").arg(kFunction));

    QHash<quint32, QList<ActivationPeriod>> acceptedPeriods; // by fileset ID
    QSet<quint32> accepted;
    QSet<quint32> acceptedAssociations;
    quint32 rank = quint32(records.size());
    const quint32 now = quint32(Clock::current().nowUtc().toSecsSinceEpoch());

    for (const Priority &next : std::as_const(order)) {
        const quint32 revision = next.revision;
        gpb_client::UserManifestFileset &record = records[revision];
        VT_LOG(Log::Trace, QStringLiteral("%1, processing record %2")
                               .arg(kFunction, manifestFilesetDisplayName(record, true)));
        // Taken before any trimming: this original period, not the adjusted one, is stored if the
        // record is accepted.
        const ActivationPeriod firstPeriod = activationPeriodOf(record, now);
        const auto recordConflict = [&](quint32 member, bool flag) {
            ConflictRecord &conflict = m_conflicts[revision];
            conflict.triggerAssociationId = record.association_id();
            conflict.members.insert(member, flag);
        };
        const auto recordUnlessKiosk = [&](quint32 member) {
            if (!record.kiosk())
                recordConflict(member, false);
        };

        // Once lost, R can no longer be accepted, but further entries are still read so that other
        // covering records are noted too. heldBack goes with leaving the loop at once.
        bool lost = false;
        bool heldBack = false;
        for (const ConflictEntry &entry : conflictList.value(revision)) {
            const quint32 other = entry.otherRevision;
            if (!accepted.contains(other))
                continue;
            const quint32 own = entry.ownRevision;
            const gpb_client::UserManifestFileset &otherRecord = records[other];
            // Read again for each entry, because an earlier entry may have changed R's times.
            const ActivationPeriod r = activationPeriodOf(record, now);
            const ActivationPeriod w = activationPeriodOf(otherRecord, now);

            if (own == entry.otherRevisionOfShared) {
                if (own != other)
                    continue; // both need the same revision of a shared dependency
                // R needs W itself.
                if (r.start == w.start && r.end == w.end)
                    continue;
                // W lies within R, so R shrinks to W's times: R 100 to 500 with W 200 to 400
                // becomes 200 to 400. If W reaches outside R, R is held back.
                if ((w.start > r.start || r.start == w.start) && r.end >= w.end) {
                    takeTimesOf(record, otherRecord);
                } else {
                    recordConflict(own, true);
                    heldBack = true;
                }
                break;
            }
            // R lies wholly within W, equal ends included, so no time is left for it.
            if (r.start >= w.start && r.end <= w.end) {
                recordUnlessKiosk(own);
                lost = true;
                continue;
            }
            if (record.kiosk() && otherRecord.kiosk()) {
                record.set_activate_time(otherRecord.activate_time());
                record.set_delete_time(otherRecord.delete_time());
                continue;
            }
            const QList<ActivationPeriod> &taken = acceptedPeriods[otherRecord.id()];
            // Other accepted periods of W's fileset count as well: one that covers R holds it back
            // even though W itself overlaps R only in part.
            if (std::any_of(taken.cbegin(), taken.cend(),
                            [&r](const ActivationPeriod &p) { return r.start >= p.start && p.end >= r.end; })) {
                recordUnlessKiosk(own);
                heldBack = true;
                break;
            }
            if (lost) {
                heldBack = true;
                break;
            }
            const bool withinR = w.start >= r.start && r.end >= w.end;
            if (now >= w.start) {
                // W is in place already: R can only follow it.
                if (w.end < r.end) {
                    const quint32 after = w.end + 1;
                    // With now at 500, W from 400 to 600 and R from 450 to 900, R is moved to
                    // start at 601. The maximum keeps a later start that R already has.
                    record.set_activate_time(withinR ? after : std::max(after, record.activate_time()));
                } else {
                    recordUnlessKiosk(own);
                    lost = true;
                }
            } else if (r.start < w.start && w.start - r.start > 29) {
                // A start gap of 30 s is enough to run R ahead of W; at 29 s R is not cut off, and
                // can only be moved behind W if it ends later.
                endBefore(record, r, w, withinR);
            } else if (w.end < r.end) {
                const quint32 after = w.end + 1;
                record.set_activate_time(withinR ? after : std::max(after, record.activate_time()));
            }
        }
        if (heldBack || lost)
            continue;

        acceptedPeriods[record.id()].append(firstPeriod);
        // Ranks count down from the table size, so of three newly accepted records the first gets
        // 3 and the last 1. A revision that has a rank keeps it and uses up no number.
        if (!m_conflictRanks.contains(revision))
            m_conflictRanks.insert(revision, rank--);
        accepted.insert(revision);
        acceptedAssociations.insert(record.association_id());
    }
    VT_LOG(Log::Trace, QStringLiteral("%1, revision processing passed").arg(kFunction));

    // One accepted record keeps all records of its association, including those that were turned
    // down.
    for (auto it = records.begin(); it != records.end();) {
        if (!it->kiosk() && !acceptedAssociations.contains(it->association_id()))
            it = records.erase(it);
        else
            ++it;
    }
    VT_LOG(Log::Trace, QStringLiteral("%1, completed").arg(kFunction));
}

} // namespace VT
