/*
 * Checks that names looked up by id are written into the filesets of a user manifest. manifestOf
 * builds the manifest from plain Entry rows, a fill function from VT changes it in place, and the
 * expectations read the fields back by index. The two tests hold opposite rules for an id without
 * a table entry: a name is overwritten with an empty string, while a timeslot text stays as it
 * was.
 */
#include "transfer/UserManifestNames.h"

#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Entry
{
    // nullopt leaves the proto field unset, which the timeslot test tells apart from an explicit
    // 0.
    std::optional<quint32> id;
    quint32 revisionId = 0;
    std::optional<quint32> timeslotId;
    std::optional<std::string> timeslot; // what the manifest held before
};

gpb_client::UserManifest manifestOf(const std::vector<Entry> &entries)
{
    gpb_client::UserManifest manifest;
    manifest.set_model_number(1);
    manifest.set_user_id(2);
    for (const Entry &entry : entries) {
        gpb_client::UserManifestFileset *fileset = manifest.add_filesets();
        fileset->set_revision_id(entry.revisionId);
        if (entry.id)
            fileset->set_id(*entry.id);
        if (entry.timeslotId)
            fileset->set_allowed_timeslot_id(*entry.timeslotId);
        if (entry.timeslot)
            fileset->set_allowed_timeslot(*entry.timeslot);
    }
    return manifest;
}

TEST(UserManifestNames, NamesFromTheTablesAndEmptyWithoutAnEntry)
{
    EXPECT_EQ(VT::userManifestResponseKey(), QStringLiteral("vt_model_user_manifest_response"));
    gpb_client::UserManifest manifest = manifestOf({{10u, 100}, {11u, 101}, {std::nullopt, 102}, {10u, 999}});
    // Id 11 has no table entry, so this old name must be replaced by an empty one.
    manifest.mutable_filesets(1)->set_fileset_name("stale");
    const QHash<quint32, QString> filesets{{10, QStringLiteral("Editor")}, {0, QStringLiteral("id zero")}};
    const QHash<quint32, QString> revisions{
        {100, QStringLiteral("Editor 1.0")}, {102, QStringLiteral("r102")}, {101, QStringLiteral("Caf\u00e9 2")}};
    VT::fillManifestNames(manifest, filesets, revisions);
    // Row 2 has no id and is looked up as 0, the proto default, hence "id zero"; row 3 knows
    // fileset 10 but not revision 999.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Editor", "Editor 1.0"}, {"", "Caf\xc3\xa9 2"}, {"id zero", "r102"}, {"Editor", ""}};
    ASSERT_EQ(manifest.filesets_size(), int(expected.size()));
    for (int i = 0; i < manifest.filesets_size(); ++i) {
        // Holds for the empty name too: the field has to be set, not cleared.
        EXPECT_TRUE(manifest.filesets(i).has_fileset_name()) << i;
        EXPECT_EQ(manifest.filesets(i).fileset_name(), expected[size_t(i)].first) << i;
        EXPECT_EQ(manifest.filesets(i).fileset_revision_name(), expected[size_t(i)].second) << i;
    }
}

TEST(UserManifestNames, TimeslotsOnlyWhereTheTableKnowsTheId)
{
    gpb_client::UserManifest manifest = manifestOf({
        {1u, 1, 5u, std::nullopt},
        {2u, 2, 6u, std::string("kept")},
        {3u, 3, std::nullopt, std::string("no id")},
        {4u, 4, 0u, std::nullopt},
    });
    // Row 2 has no slot id, so the table's entry for 0 must not reach it; row 3 sets 0 explicitly
    // and gets "slot zero".
    VT::fillManifestTimeslots(manifest, {{5, QStringLiteral("weekdays")}, {0, QStringLiteral("slot zero")}});
    EXPECT_EQ(manifest.filesets(0).allowed_timeslot(), "weekdays");
    EXPECT_EQ(manifest.filesets(1).allowed_timeslot(), "kept");
    EXPECT_EQ(manifest.filesets(2).allowed_timeslot(), "no id");
    EXPECT_EQ(manifest.filesets(3).allowed_timeslot(), "slot zero");
    EXPECT_FALSE(manifestOf({{1u, 1, 7u, std::nullopt}}).filesets(0).has_allowed_timeslot());
}

} // namespace
