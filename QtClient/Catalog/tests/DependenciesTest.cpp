/*
 * Checks how the catalog records which revision needs which, and what it derives from that.
 * Recording a manifest record fills two maps, one for each direction of the relation, and the
 * removal of a kiosk fileset reads them to decide which of its dependencies may go along. The maps
 * belong to the catalog and keep growing until they are cleared, so a test that runs several cases
 * on one catalog has to clear them in between. The property lookup and the package identifier list
 * are static functions that work without the maps.
 */
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/CatalogTestRoot.h"
#include "QtClient/Catalog/tests/ManifestRecords.h"
#include "testing/LogCapture.h"

#include <optional>

#include <gtest/gtest.h>

namespace {

using VT::ActionDependencies;
using vttest::kioskFileset;
using vttest::ManifestRecord;

// Gives each test a catalog of its own, with empty maps, on a temporary root.
class Dependencies : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_catalog.emplace();
    }
    // Leads from a revision to those it needs; dependingMap leads from a revision to those that
    // need it.
    const QHash<quint32, QSet<quint32>> &dependencyMap() const { return m_catalog->dependencyMaps().dependencyMap; }
    const QHash<quint32, QSet<quint32>> &dependingMap() const { return m_catalog->dependencyMaps().dependingMap; }

    CatalogTestRoot m_root;
    std::optional<VT::Catalog> m_catalog;
};

// Recording has to work for repeated dependencies, for none, and for a revision that is recorded a
// second time.
TEST_F(Dependencies, RecordingKeepsEachDependencyOnceAndReplacesTheOwnSet)
{
    // 200 is named twice here but ends up once in the set of 100.
    m_catalog->recordDependencies(ManifestRecord(100).dependsOn({{200}, {300}, {200}}));
    m_catalog->recordDependencies(ManifestRecord(110).dependsOn({{200}}));
    m_catalog->recordDependencies(ManifestRecord(120));

    EXPECT_EQ(dependencyMap().value(100), (QSet<quint32>{200, 300}));
    EXPECT_EQ(dependencyMap().value(110), (QSet<quint32>{200}));
    ASSERT_TRUE(dependencyMap().contains(120)) << "a record without dependencies gets an empty set";
    EXPECT_TRUE(dependencyMap().value(120).isEmpty());
    EXPECT_EQ(dependingMap().value(200), (QSet<quint32>{100, 110}));
    EXPECT_EQ(dependingMap().value(300), (QSet<quint32>{100}));
    // Only 200 and 300 are needed by someone. Recording 120, which needs nothing, adds a forward
    // entry but no reverse one.
    EXPECT_EQ(dependingMap().size(), 2);

    // Recorded again: the own set is replaced, the reverse entries stay.
    m_catalog->recordDependencies(ManifestRecord(100).dependsOn({{400}}));
    // 200 and 300 have left the set of 100, so the new record was not merged into the old one.
    EXPECT_EQ(dependencyMap().value(100), (QSet<quint32>{400}));
    EXPECT_EQ(dependingMap().value(400), (QSet<quint32>{100}));

    m_catalog->clearDependencyMaps();
    EXPECT_TRUE(dependencyMap().isEmpty());
    EXPECT_TRUE(dependingMap().isEmpty());
}

// Contrasts two ways to look up a revision: dependentsOf only reads, while dependenciesEntry
// creates what it doesn't find.
TEST_F(Dependencies, LookupsOfUnknownRevisions)
{
    m_catalog->recordDependencies(ManifestRecord(100).dependsOn({{200}}));
    // Filled beforehand to show that the result replaces what the caller passes in: an unknown
    // revision leaves the set empty, not {1, 2}.
    QSet<quint32> dependents{1, 2};
    m_catalog->dependentsOf(999, dependents);
    EXPECT_TRUE(dependents.isEmpty());
    EXPECT_EQ(dependingMap().size(), 1) << "dependentsOf leaves the maps as they are";
    EXPECT_EQ(dependencyMap().size(), 1);
    m_catalog->dependentsOf(200, dependents);
    EXPECT_EQ(dependents, (QSet<quint32>{100}));

    QSet<quint32> &entry = m_catalog->dependenciesEntry(999);
    EXPECT_TRUE(entry.isEmpty());
    EXPECT_TRUE(dependencyMap().contains(999)) << "dependenciesEntry creates the entry";
    // Written through the returned reference, so the next lookup in the map sees the 5.
    entry.insert(5);
    EXPECT_EQ(dependencyMap().value(999), (QSet<quint32>{5})) << "the entry is the live set";
}

// A dependency may go unless an installed revision that is not going itself still needs it.
TEST_F(Dependencies, RemovableDependenciesOfAKioskFileset)
{
    // A table line: what is recorded, which kiosk fileset goes, what is installed, and the
    // dependencies that may go with it.
    struct Case
    {
        const char *name;
        QList<ManifestRecord> records; // whose dependencies are recorded
        gpb_kiosk::KioskFileset kiosk;
        QSet<quint32> installed;
        // In the order of the kiosk fileset, which the test compares too. The numbers are
        // revision, version and fileset.
        ActionDependencies expected;
    };
    // Revision 100 needs 200 in version 2 and 300 in version 3; b and x are further revisions that
    // need 200.
    const gpb_kiosk::KioskFileset kab = kioskFileset(100, {{200, 2}, {300, 3}});
    const auto k = ManifestRecord(100).dependsOn({{200, 2}, {300, 3}});
    const auto b = ManifestRecord(300).dependsOn({{200, 2}});
    const auto x = ManifestRecord(400).dependsOn({{200, 2}});
    // In the first case 200 is needed by 300, but 300 goes as well and so doesn't hold it. In the
    // second the installed 400 needs 200 and stays, which leaves only 300 to remove. In the third
    // 400 is recorded but not installed and has no say. In the cycle 200 is removable although 100
    // needs it, because 100 is the kiosk fileset being removed.
    const Case cases[] = {
        {"B needs A, nothing else: both", {k, b}, kab, {100, 200, 300}, {{200, 2, 20}, {300, 3, 30}}},
        {"an installed X needs A: only B", {k, b, x}, kab, {100, 200, 300, 400}, {{300, 3, 30}}},
        {"X needs A but is not installed", {k, b, x}, kab, {100, 200, 300}, {{200, 2, 20}, {300, 3, 30}}},
        {"dependencies never recorded", {}, kab, {100, 200, 300}, {{200, 2, 20}, {300, 3, 30}}},
        {"listed twice: once, in the kiosk fileset's order",
         {k},
         kioskFileset(100, {{300, 3}, {200, 2}, {300, 3}}),
         {100},
         {{300, 3, 30}, {200, 2, 20}}},
        {"a cycle: A needs K and K needs A", {ManifestRecord(100).dependsOn({{200, 2}}), ManifestRecord(200).dependsOn({{100}})},
         kioskFileset(100, {{200, 2}}), {100, 200}, {{200, 2, 20}}},
        {"the kiosk fileset depends on itself", {ManifestRecord(100).dependsOn({{100}})}, kioskFileset(100, {{100}}),
         {100}, {{100, 1, 10}}},
        {"no dependencies", {k}, kioskFileset(100), {100, 200}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the catalog; without this, x from one case would still hold 200 in a
        // later one.
        m_catalog->clearDependencyMaps();
        for (const ManifestRecord &r : c.records)
            m_catalog->recordDependencies(r);
        // An entry that no case expects, to show that the old content of the list is dropped.
        ActionDependencies removable{{1, 1, 1}};
        m_catalog->removableDependencies(c.kiosk, c.installed, removable);
        // Stops the test on a different size, because the loop reads both lists at the same index.
        ASSERT_EQ(removable.size(), c.expected.size());
        for (qsizetype i = 0; i < removable.size(); ++i) {
            EXPECT_EQ(removable.at(i), c.expected.at(i)) << i;
            // Compared by itself, so the check doesn't rest on what the equality of two
            // dependencies covers.
            EXPECT_EQ(removable.at(i).filesetId, c.expected.at(i).filesetId) << i;
        }
    }
}

// Found properties come in the order of the kiosk fileset's dependencies. A missing one is skipped
// with a warning and doesn't end the search.
TEST_F(Dependencies, PropertiesOfTheDependencies)
{
    vttest::LogCapture log(VT::Log::Debug);
    auto properties = QSharedPointer<VT::Catalog::FilesetPropertyMap>::create();
    gpb_server::FilesetProperty p300;
    p300.set_id(300);
    p300.set_version(3);
    p300.set_found(true);
    p300.set_plist_data("<plist/>");
    properties->insert(300, p300);
    gpb_server::FilesetProperty p200 = p300;
    p200.set_id(200);
    properties->insert(200, p200);

    // 250 has no entry in the map and stands between two that have, so the result must close the
    // gap.
    const gpb_kiosk::KioskFileset k = kioskFileset(100, {{300}, {250}, {200}});
    const QList<gpb_server::FilesetProperty> found = VT::Catalog::dependencyProperties(k, properties);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found.at(0).id(), 300u);
    EXPECT_EQ(found.at(0).plist_data(), "<plist/>");
    EXPECT_EQ(found.at(1).id(), 200u);
    EXPECT_EQ(log.messages(QStringLiteral("WARN")),
              QStringList{QStringLiteral("Properties for dependency revision 250 not found.")});

    EXPECT_TRUE(VT::Catalog::dependencyProperties(k, {}).isEmpty());
    // The one warning from before plus one for each of the three dependencies, since a null map is
    // accepted and treated as empty.
    EXPECT_EQ(log.messages(QStringLiteral("WARN")).size(), 4) << "without a map every dependency is missing";
}

// The list travels as a serialized message inside the properties of a fileset.
TEST_F(Dependencies, PackageIdentifierList)
{
    gpb_installer::InstallerInfoList list;
    gpb_installer::InstallerInfo *info = list.add_installer_info_list();
    info->set_unique_identifier("com.example.tool");
    info->set_pkg_name("tool.pkg");
    const QByteArray bytes = QByteArray::fromStdString(list.SerializeAsString());

    vttest::LogCapture log(VT::Log::Debug);
    const gpb_installer::InstallerInfoList read =
        VT::Catalog::packageIdentifierList({{QStringLiteral("patchInstallerInfoList"), bytes}});
    ASSERT_EQ(read.installer_info_list_size(), 1);
    EXPECT_EQ(read.installer_info_list(0).unique_identifier(), "com.example.tool");
    EXPECT_TRUE(log.contains(QStringLiteral("Checking package identifier list: ")));

    // A missing key, an empty value and bytes that don't parse all give an empty list, so a caller
    // can't tell them apart by the result.
    for (const QVariantMap &properties :
         {QVariantMap{}, QVariantMap{{QStringLiteral("patchInstallerInfoList"), QByteArray()}},
          QVariantMap{{QStringLiteral("patchInstallerInfoList"), QByteArray("\xff\xff\xff", 3)}}})
        EXPECT_EQ(VT::Catalog::packageIdentifierList(properties).installer_info_list_size(), 0);
}

// Compares the dump line by line. One pair is enough, and it keeps the expectation free of the
// order in which a QHash lists its entries.
TEST_F(Dependencies, DumpOfBothMaps)
{
    m_catalog->recordDependencies(ManifestRecord(100).dependsOn({{200}}));
    // Opened after the recording, so that only the dump is captured.
    vttest::LogCapture log(VT::Log::Debug);
    m_catalog->dumpDependencyMaps();
    EXPECT_EQ(log.messages(QStringLiteral("DEBUG")),
              (QStringList{QStringLiteral("************ Dependency Map: BEGIN **************** "),
                           QStringLiteral("[100] --> (200)"),
                           QStringLiteral("************ Dependency Map: END   **************** "),
                           QStringLiteral("************ Depending Map : BEGIN **************** "),
                           QStringLiteral("[200] --> (100)"),
                           QStringLiteral("************ Depending Map : END   **************** ")}));
}

} // namespace
