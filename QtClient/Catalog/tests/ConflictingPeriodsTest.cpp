// Resolution of conflicting activation periods over tables of manifest
// records, with "now" fixed.
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/CatalogTestRoot.h"
#include "testing/FixedClock.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace {

// Added to by hours below, it stays well under the 4294967295 that a quint32 time can hold.
constexpr quint32 kNow = 1800000000;
constexpr quint32 kHour = 3600; // seconds

// One manifest record as a table line. The cases fill it by position, so the order of the members
// is part of every table below and a new member belongs at the end.
struct Row
{
    quint32 revision = 0;
    quint32 fileset = 0;
    quint32 association = 0;
    quint32 distance = 0;
    bool kiosk = false;
    // For the three times zero means absent: tableOf then leaves the field unset, and an untouched
    // record comes back from remainingOf with std::nullopt.
    quint32 activate = 0;
    quint32 passive = 0;
    quint32 remove = 0;
    std::vector<std::pair<quint32, quint32>> dependencies = {}; // fileset, revision
};

// Turns the lines into the table the catalog works on, keyed by revision. Kiosk and the times are
// set only when given, because a present zero and an absent field compare as different in Times.
VT::ManifestRecordTable tableOf(const std::vector<Row> &rows)
{
    VT::ManifestRecordTable table;
    for (const Row &row : rows) {
        gpb_client::UserManifestFileset record;
        record.set_revision_id(row.revision);
        record.set_id(row.fileset);
        record.set_association_id(row.association);
        record.set_distance_to_target(row.distance);
        if (row.kiosk)
            record.set_kiosk(true);
        if (row.activate)
            record.set_activate_time(row.activate);
        if (row.passive)
            record.set_passive_time(row.passive);
        if (row.remove)
            record.set_delete_time(row.remove);
        // Row has no column for the version of a dependency, so each one gets version 1.
        for (const auto &[fileset, revision] : row.dependencies) {
            gpb_client::UserFilesetDependency *dependency = record.add_dependencies();
            dependency->set_fileset_id(fileset);
            dependency->set_fileset_revision_id(revision);
            dependency->set_version(1);
        }
        table.insert(row.revision, record);
    }
    return table;
}

// What stays of a record: its times, absent ones as std::nullopt.
struct Times
{
    std::optional<quint32> activate, passive, remove;
    bool operator==(const Times &o) const
    {
        return activate == o.activate && passive == o.passive && remove == o.remove;
    }
};
using Remaining = QMap<quint32, Times>;

// Presence is asked for each time, not its value. The case of the dependent shows why: revision 20
// comes back with a passive time that is present and 0, which Times keeps apart from none.
Remaining remainingOf(const VT::ManifestRecordTable &table)
{
    Remaining out;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        Times times;
        if (it->has_activate_time())
            times.activate = it->activate_time();
        if (it->has_passive_time())
            times.passive = it->passive_time();
        if (it->has_delete_time())
            times.remove = it->delete_time();
        out.insert(it.key(), times);
    }
    return out;
}

using Conflicts = QMap<quint32, std::pair<quint32, QMap<quint32, bool>>>; // revision to association, members

// Copies the conflicts into plain maps of numbers and flags, so that a case can write its
// expectation as a literal: the held-back revision, then the association that triggered it and the
// members.
Conflicts conflictsOf(const VT::Catalog &catalog)
{
    Conflicts out;
    for (auto it = catalog.conflicts().cbegin(); it != catalog.conflicts().cend(); ++it) {
        QMap<quint32, bool> members;
        for (auto m = it->members.cbegin(); m != it->members.cend(); ++m)
            members.insert(m.key(), m.value());
        out.insert(it.key(), {it->triggerAssociationId, members});
    }
    return out;
}

// Input and full outcome of one resolution. Each outcome is complete: a revision that is missing
// from it must be missing from the result too.
struct Case
{
    const char *name;
    std::vector<Row> rows;
    // Revisions still in the table afterwards, with their times. One that is left out here must
    // have been taken from the table.
    Remaining remaining;
    // The flag of a member is true in the case where the dependency comes too late for its
    // dependent, and false in the other conflicts.
    Conflicts conflicts;
    // Held-back revisions have no entry, even those that stay in the table.
    QMap<quint32, quint32> ranks;
};

// Lets gtest print the times when a comparison fails. It has to stand in the namespace of Times to
// be found, and it prints a dash for an absent time so that it can't be taken for 0.
std::ostream &operator<<(std::ostream &out, const Times &t)
{
    const auto put = [&out](const char *name, const std::optional<quint32> &v) {
        out << name << '=' << (v ? std::to_string(*v) : std::string("-")) << ' ';
    };
    put("activate", t.activate);
    put("passive", t.passive);
    put("delete", t.remove);
    return out;
}

// Short name for the gaps in expected times: {later, none, end} has an activate and a delete time
// but no passive time.
const std::optional<quint32> none = std::nullopt;

// Each case resolves its own table in place, then checks what is left of the table, the recorded
// conflicts and the ranks.
TEST(ConflictingPeriods, CasesOfTheResolution)
{
    // Two hours ahead, which is far enough for a running revision to be cut off before it: passive
    // at later - 2, deleted at later - 1.
    const quint32 later = kNow + 2 * kHour;
    // A gap of 20 seconds counts as close: the other revision is not cut off.
    const quint32 soon = kNow + 20;
    // A revision that has to follow one ending here starts at end + 1, so the two periods don't
    // share a second.
    const quint32 end = kNow + 5 * kHour;
    // A smaller distance means higher priority. In the first case revisions 11 and 12 of fileset 5
    // both run from now without an end. 11, at distance 1, is accepted with rank 2, the number of
    // records. 12 is held back and, coming from association 200 and not 100, leaves the table; its
    // conflict names 200. In the second case both come from 100, so 12 is recorded as a conflict
    // but stays in the table.
    const std::vector<Case> cases = {
        {"two revisions of one fileset, other associations: the second is held back and goes",
         {{11, 5, 100, 1}, {12, 5, 200, 2}},
         {{11, {}}},
         {{12, {200, {{12, false}}}}},
         {{11, 2}}},
        {"the same from one association: held back, but stays",
         {{11, 5, 100, 1}, {12, 5, 100, 2}},
         {{11, {}}, {12, {}}},
         {{12, {100, {{12, false}}}}},
         {{11, 2}}},
        {"a later revision of higher priority cuts the running one off before it starts",
         {{12, 5, 100, 1, false, later}, {11, 5, 200, 2}},
         {{12, {later, none, none}}, {11, {none, later - 2, later - 1}}},
         {},
         {{12, 2}, {11, 1}}},
        {"a start gap of 20 seconds leaves the times alone",
         {{12, 5, 100, 1, false, soon}, {11, 5, 200, 2}},
         {{12, {soon, none, none}}, {11, {}}},
         {},
         {{12, 2}, {11, 1}}},
        {"a close revision that ends: the other follows it",
         {{12, 5, 100, 1, false, soon, 0, end}, {11, 5, 200, 2}},
         {{12, {soon, none, end}}, {11, {end + 1, none, none}}},
         {},
         {{12, 2}, {11, 1}}},
        {"a dependent takes the times of the revision it needs",
         {{7, 1, 100, 1, false, later, 0, end}, {20, 9, 200, 2, false, 0, 0, 0, {{1, 7}}}},
         {{7, {later, none, end}}, {20, {later, 0, end}}},
         {},
         {{7, 2}, {20, 1}}},
        {"a dependent that needs its dependency earlier than it comes is held back, flagged",
         {{7, 1, 100, 1, false, 0, 0, end}, {20, 9, 200, 2, false, later, 0, 0, {{1, 7}}}},
         {{7, {none, none, end}}},
         {{20, {200, {{7, true}}}}},
         {{7, 2}}},
        {"two dependents of one revision of a shared fileset: no conflict",
         {{20, 9, 100, 1, false, 0, 0, 0, {{1, 7}}}, {21, 8, 200, 2, false, 0, 0, 0, {{1, 7}}}},
         {{20, {}}, {21, {}}},
         {},
         {{20, 2}, {21, 1}}},
        {"kiosk records: the lower priority one starting earlier takes the other's times",
         {{12, 5, 100, 1, true, later, 0, end}, {11, 5, 200, 2, true}},
         {{12, {later, none, end}}, {11, {later, none, end}}},
         {},
         {{12, 2}, {11, 1}}},
        {"kiosk records with one period: held back, not recorded, kept",
         {{12, 5, 100, 1, true}, {11, 5, 200, 2, true}},
         {{12, {}}, {11, {}}},
         {},
         {{12, 2}}},
        {"a running revision of higher priority with an end: the other starts after it",
         {{12, 5, 100, 1, false, 0, 0, end}, {11, 5, 200, 2, false, kNow - kHour}},
         {{12, {none, none, end}}, {11, {end + 1, none, none}}},
         {},
         {{12, 2}, {11, 1}}},
        {"a record within a period accepted earlier for the shared fileset is held back",
         {{12, 5, 100, 1, false, 0, 0, end}, {11, 5, 200, 2, false, kNow - kHour}, {10, 5, 300, 3}},
         {{12, {none, none, end}}, {11, {end + 1, none, none}}},
         {{10, {300, {{10, false}}}}},
         {{12, 3}, {11, 2}}},
        {"a record that outlasts a later one's start is cut off before it",
         {{12, 5, 100, 1, false, later}, {11, 5, 200, 2, false, 0, 0, end}},
         {{12, {later, none, none}}, {11, {none, later - 2, later - 1}}},
         {},
         {{12, 2}, {11, 1}}},
        {"a record inside an accepted period of the shared fileset is held back",
         {{12, 5, 100, 1}, {13, 5, 300, 2, false, later, 0, end}, {11, 5, 200, 3, false, later + 60, 0, end - 60}},
         {{12, {}}},
         {{13, {300, {{13, false}}}}, {11, {200, {{11, false}}}}},
         {{12, 3}}},
        {"ranks count down from the number of records",
         {{1, 1, 10, 1}, {2, 2, 10, 2}, {3, 3, 10, 3}, {4, 4, 10, 4}, {5, 5, 10, 5}},
         {{1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}},
         {},
         {{1, 5}, {2, 4}, {3, 3}, {4, 2}, {5, 1}}},
    };

    // Comes before the catalogs so that their paths already lead into the temporary folder when
    // they are built.
    CatalogTestRoot root;
    vttest::FixedClock clock(QDateTime::fromSecsSinceEpoch(kNow, Qt::UTC));
    // Declared after the clock it refers to, and so gone before it.
    VT::Clock::Override fixed(clock);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A catalog for each case keeps the conflicts and ranks of the previous one out of the
        // comparison.
        VT::Catalog catalog;
        VT::ManifestRecordTable table = tableOf(c.rows);
        catalog.resolveConflictingActivationPeriods(table);
        const Remaining remaining = remainingOf(table);
        // The keys have to be compared too: value() gives empty times for a missing revision, and
        // those equal the {} that many cases expect, so the loop alone would miss a removed
        // record.
        EXPECT_EQ(remaining.keys(), c.remaining.keys());
        for (auto it = c.remaining.cbegin(); it != c.remaining.cend(); ++it)
            EXPECT_EQ(remaining.value(it.key()), it.value()) << "revision " << it.key();
        // A failure prints no maps here; the trace with the name of the case tells where to look.
        EXPECT_TRUE(conflictsOf(catalog) == c.conflicts);
        QMap<quint32, quint32> ranks;
        for (auto it = catalog.conflictRanks().cbegin(); it != catalog.conflictRanks().cend(); ++it)
            ranks.insert(it.key(), it.value());
        EXPECT_EQ(ranks, c.ranks);
    }
}

// Uses the two rows of the first case above: 11 is accepted with rank 2 and 12 is held back.
// Clearing must empty the conflicts and the ranks together.
TEST(ConflictingPeriods, ConflictsAndRanksAddUpUntilCleared)
{
    CatalogTestRoot root;
    vttest::FixedClock clock(QDateTime::fromSecsSinceEpoch(kNow, Qt::UTC));
    VT::Clock::Override fixed(clock);
    VT::Catalog catalog;
    VT::ManifestRecordTable table = tableOf({{11, 5, 100, 1}, {12, 5, 200, 2}});
    catalog.resolveConflictingActivationPeriods(table);
    EXPECT_EQ(catalog.conflictRankOf(11), 2u);
    // Zero stands for no rank, which is distinct from real ones as long as the count from the
    // number of records ends at 1.
    EXPECT_EQ(catalog.conflictRankOf(12), 0u) << "a held-back revision has no rank";
    catalog.clearConflicts();
    EXPECT_TRUE(catalog.conflicts().isEmpty());
    EXPECT_TRUE(catalog.conflictRanks().isEmpty());
}

// The definition: every pair in ascending revision order, every fileset of
// the first that the second needs too.
QHash<quint32, QList<VT::ConflictEntry>> pairwiseList(const VT::ActivationSets &sets)
{
    // A revision that shares no fileset with another gets no key at all, not an empty list, and
    // the comparison with the bucketed list depends on that.
    QHash<quint32, QList<VT::ConflictEntry>> list;
    for (auto r = sets.cbegin(); r != sets.cend(); ++r)
        for (auto s = std::next(r); s != sets.cend(); ++s)
            for (auto f = r->cbegin(); f != r->cend(); ++f)
                if (s->contains(f.key())) {
                    // Both sides get an entry, with the needed revisions swapped. If 20 needs
                    // revision 7 of fileset 1 and 21 needs 8, then 20 lists (21, 7, 8) and 21
                    // lists (20, 8, 7). Equal needs are listed as well.
                    list[r.key()].append({s.key(), f.value(), s->value(f.key())});
                    list[s.key()].append({r.key(), s->value(f.key()), f.value()});
                }
    return list;
}

// Checks the bucketed list against the plain definition above. The order of the entries counts,
// since they are compared as lists.
TEST(ConflictingPeriods, BucketedListEqualsThePairwiseOneOnRandomTables)
{
    // The fixed seed gives the same tables on each run, so a reported round can be repeated.
    // Adding or moving a draw changes the tables that follow.
    QRandomGenerator random(4711);
    for (int round = 0; round < 200; ++round) {
        std::vector<Row> rows;
        // bounded() excludes its limit: 1 to 40 rows over 1 to 12 filesets, few enough for many
        // rows to share one.
        const int count = 1 + random.bounded(40);
        const quint32 filesets = 1 + random.bounded(12);
        for (int i = 0; i < count; ++i) {
            Row row{quint32(1 + random.bounded(500)), random.bounded(filesets)};
            // Zero to three dependencies. They may repeat a fileset or name the row's own, which
            // brings in the rule that the later one wins.
            for (int d = random.bounded(4); d > 0; --d)
                row.dependencies.push_back({random.bounded(filesets), 1 + random.bounded(500)});
            rows.push_back(row);
        }
        const VT::ActivationSets sets = VT::activationSetsOf(tableOf(rows));
        ASSERT_EQ(VT::conflictListOf(sets), pairwiseList(sets)) << "round " << round;
    }
}

TEST(ConflictingPeriods, ActivationSetsAndPeriods)
{
    // A later dependency of the same fileset wins, also over the record's own.
    const VT::ActivationSets sets = VT::activationSetsOf(tableOf({{20, 9, 1, 1, false, 0, 0, 0, {{1, 7}, {1, 8}, {9, 3}}}}));
    // Fileset 1 goes from 7 to 8, and the record's own entry, revision 20 for fileset 9, gives way
    // to 3.
    EXPECT_EQ(sets.value(20), (QMap<quint32, quint32>{{1, 8}, {9, 3}}));

    // The end of a period that has neither a passive nor a delete time.
    constexpr quint32 kNever = std::numeric_limits<quint32>::max();
    struct PeriodCase
    {
        quint32 download, activate, passive, remove, start, end;
    };
    // A period starts at the latest of now, download and activation, and ends at the earlier of
    // the passive and delete times that are given. In the second row the download at +5 outweighs
    // the activation at +3; in the fourth the delete at +50 comes before the passive time at +100.
    const std::vector<PeriodCase> periods = {
        {0, 0, 0, 0, kNow, kNever},
        {kNow + 5, kNow + 3, 0, 0, kNow + 5, kNever},
        {0, kNow + 9, kNow + 100, 0, kNow + 9, kNow + 100},
        {0, 0, kNow + 100, kNow + 50, kNow, kNow + 50},
        {0, 0, 0, kNow + 50, kNow, kNow + 50},
    };
    for (const PeriodCase &p : periods) {
        gpb_client::UserManifestFileset record;
        record.set_revision_id(1);
        // Unlike tableOf, this sets the zeros too, so the rows also show that a present zero
        // counts as no time.
        record.set_download_time(p.download);
        record.set_activate_time(p.activate);
        record.set_passive_time(p.passive);
        record.set_delete_time(p.remove);
        const VT::ActivationPeriod period = VT::activationPeriodOf(record, kNow);
        EXPECT_EQ(period.start, p.start);
        EXPECT_EQ(period.end, p.end);
    }
}

} // namespace
