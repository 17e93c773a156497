// The paths that other active or waiting revisions still own, answered from
// the catalog's table, against the plain walk over the inventory.
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/OwnedPathTable.h"
#include "QtClient/Catalog/tests/CatalogTestRoot.h"
#include "testing/CatalogPathScene.h"
#include "testing/LogCapture.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

using VT::Catalog;
using vttest::CatalogPathScene;

TEST(OwnedPathTable, SharedAndExclusivePaths)
{
    VT::OwnedPathTable table;
    table.setOwner(1, {QStringLiteral("/a"), QStringLiteral("/shared")});
    table.setOwner(2, {QStringLiteral("/b"), QStringLiteral("/shared")});
    table.setOwner(3, {});
    const auto paths = [&](quint32 excluded, QSet<QString> start = {}) {
        table.addPaths(start, excluded);
        return start;
    };
    EXPECT_EQ(paths(0), (QSet<QString>{"/a", "/b", "/shared"}));
    EXPECT_EQ(paths(1), (QSet<QString>{"/b", "/shared"}));
    EXPECT_EQ(paths(3), (QSet<QString>{"/a", "/b", "/shared"}));
    // What the caller had stays, even a path only the excluded one owns.
    EXPECT_EQ(paths(1, {"/a", "/x"}), (QSet<QString>{"/a", "/b", "/shared", "/x"}));

    table.setOwner(1, {QStringLiteral("/c")}); // replaces its paths
    EXPECT_EQ(paths(2), (QSet<QString>{"/c"}));
    table.removeOwner(2);
    table.removeOwner(9);
    EXPECT_EQ(paths(0), (QSet<QString>{"/c"}));
    EXPECT_EQ(table.pathCount(), 1);
    EXPECT_TRUE(table.isOwner(3));
    EXPECT_FALSE(table.isOwner(2));
}

// 5,000 revisions of 100 files each; the sets agree before and after the
// revisions change in every way that matters, and an unchanged catalog
// reads no container again.
TEST(OwnedPaths, SameSetsAsTheWalkOverTheInventory)
{
    constexpr int kFilesets = 5000;
    CatalogTestRoot root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(CatalogPathScene::writeContainers(root.path(QString()), kFilesets, 100));
    Catalog catalog;
    CatalogPathScene::fill(catalog, kFilesets);

    // 0 none; 3 active, sharing with the active 4; 19 active, alone in its
    // folder; 200 waiting, alone in its folder; 21 waiting in a day; 7
    // deleted; 9999 unknown.
    const QList<quint32> excluded{0, 3, 19, 200, 21, 7, 9999};
    const auto compare = [&](const char *when) {
        for (quint32 e : excluded) {
            SCOPED_TRACE(testing::Message() << when << ", excluding " << e);
            QSet<QString> table;
            catalog.getAllWaitingAndActivepaths(table, e);
            const QSet<QString> walk = CatalogPathScene::walk(catalog, e);
            EXPECT_TRUE(table == walk) << table.size() << " paths from the table, " << walk.size() << " walked";
        }
    };
    compare("at first");
    {
        QSet<QString> all;
        catalog.getAllWaitingAndActivepaths(all, 0);
        // 3,000 owners (active or due), sharing by pairs except every tenth.
        EXPECT_GT(all.size(), 150000);
        QSet<QString> without200;
        catalog.getAllWaitingAndActivepaths(without200, 200);
        EXPECT_EQ(all.size() - without200.size(), 100);
    }

    // No change: no container is looked at again.
    {
        vttest::LogCapture log(VT::Log::Debug);
        QSet<QString> again;
        catalog.getAllWaitingAndActivepaths(again, 0);
        EXPECT_EQ(log.count(QStringLiteral("getActiveFilePathSet")), 0);
        EXPECT_TRUE(log.contains(QStringLiteral("Catalog::getAllWaitingAndActivepaths( 0 ), finished, found %1 paths.")
                                     .arg(again.size())));
    }

    const quint32 now = quint32(QDateTime::currentSecsSinceEpoch());
    catalog.container(4)->setStatus(VT::kStatusPassive); // active to passive: 3 still owns the paths
    catalog.container(8)->setStatus(VT::kStatusPassive);
    catalog.container(9)->setStatus(VT::kStatusPassive); // with 8 passive, the pair's paths go
    catalog.container(12)->setStatus(VT::kStatusActive); // deleted to active
    catalog.container(26)->setActiveFlag(true);          // active without a status change
    catalog.forgetRevision(13);                          // active, leaves the inventory
    catalog.removeAction(catalog.findAction(VT::ActionRecord::ActivateFiles, 30)); // no longer waiting
    catalog.addAction(std::make_shared<VT::ActionContainer>(                       // waiting from now on
        now - 1, VT::ActionRecord::ActivateFiles, 31, 1, 100031, QString(), QString(), VT::ActionDependencies{},
        false, 0, 0, 0, std::string()));
    // A new container object for an active revision.
    const VT::FilesetContainerPtr old = catalog.container(14);
    catalog.inventoryRecords().insert(
        14, VT::FilesetContainerPtr::create(&catalog, 14, 1, 100014, old->name(), QString(), VT::kStatusActive, 0));
    compare("after the changes");

    // What the caller had in the set stays.
    QSet<QString> start{QStringLiteral("/elsewhere")};
    catalog.getAllWaitingAndActivepaths(start, 0);
    QSet<QString> expected = CatalogPathScene::walk(catalog, 0);
    expected.insert(QStringLiteral("/elsewhere"));
    EXPECT_TRUE(start == expected);
}

} // namespace
