// The kiosk synchronisation's requests to the management server, against
// the binary-protocol stand-in: the download counts ("FSil") asked at most
// once per tickle interval, and the kiosk offers rebuilt from the fileset
// properties ("FSpt"), with "ask again later" answers left for the next
// model check.
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/CatalogServerWorld.h"
#include "core/PropertyList.h"
#include "servers/KioskServer.h"
#include "servers/KioskServerController.h"
#include "testing/LogCapture.h"
#include "transfer/ServerConnection.h"

#include <QThread>

#include <gtest/gtest.h>

#include <optional>

namespace {

using Kfs = gpb_kiosk::KioskFileset;
using vttest::BinaryProtocolStandin;
using vttest::BinaryRequestRecord;

// Serialises the list as the payload of an FSpt reply. Requests and answers use the same message
// type, which is why the rebuild test can parse what the catalog sent with FilesetPropertiesList
// too.
QJsonObject propertiesAnswer(const gpb_server::FilesetPropertiesList &list)
{
    return vttest::BinaryProtocolStandin::replyAnswer(QStringLiteral("FSpt"), 2,
                                                      QByteArray::fromStdString(list.SerializeAsString()));
}

// The property values travel as plist XML inside the plist_data field of a protobuf message, so a
// map has to pass through this text form first.
std::string plist(const QVariantMap &values)
{
    return VT::plistToXml(VT::PlistDocument{values}, false).toStdString();
}

// Sets the version to 1, which is the number the rebuild test later finds in the request for
// revisions 5, 6 and 7.
Kfs offer(quint32 revision, quint32 filesetId, const char *title)
{
    Kfs f;
    f.set_fileset_revision_id(revision);
    f.set_fileset_id(filesetId);
    f.set_version(1);
    f.mutable_kiosk_info()->set_title(title);
    return f;
}

class KioskServerSync : public catalogtest::ServerScene
{
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp before the catalog starts, and GoogleTest then skips the
        // test body, which would use the catalog.
        ASSERT_TRUE(s_ready);
        startCatalog(9);
        catalog->setConnected(true);
    }
    void TearDown() override { catalog.reset(); }

    // Scripts the answers to one request code. The ssV2 answer always goes along, so that a status
    // message sent in the same synchronisation gets a reply as well.
    void answer(const QString &code, const QJsonArray &answers)
    {
        world().server->setScript(QJsonObject{
            {QStringLiteral("replies"),
             QJsonObject{{code, answers}, {QStringLiteral("ssV2"), QJsonArray{catalogtest::statusAnswer("ssV2")}}}}});
    }
};

TEST_F(KioskServerSync, DownloadCountsAreAskedOncePerTickleInterval)
{
    gpb_client::KioskFilesetInfoList infos;
    auto *a = infos.add_info();
    a->set_fsid(5);
    a->set_download_count(12);
    auto *b = infos.add_info();
    b->set_fsid(99); // not offered: ignored
    b->set_download_count(3);
    answer(QStringLiteral("FSil"),
           QJsonArray{BinaryProtocolStandin::messageAnswer(QByteArray::fromStdString(infos.SerializeAsString()))});
    // The offer has to be in the table before the synchronisation, because a count is kept for an
    // offered revision: 5 takes its 12, while the 3 for revision 99 is dropped.
    catalog->kioskFilesetsForTest().insert(5, offer(5, 50, "Editor"));

    catalog->syncWithKioskController(true);
    EXPECT_EQ(requestsOf(QStringLiteral("FSil")).size(), 1);
    EXPECT_EQ(catalog->kioskFilesetsForTest().value(5).download_count(), 12u);
    // The count is held twice, in the offer and in this table keyed by revision. Revision 99 must
    // not appear here either.
    EXPECT_EQ(catalog->kioskDownloadCountsForTest(), (QHash<quint32, qint32>{{5, 12}}));
    // The counts reach the kiosk with the next state; no second request yet.
    catalog->syncWithKioskController(true);
    EXPECT_EQ(requestsOf(QStringLiteral("FSil")).size(), 1);
    const gpb_kiosk::ControllerState &state = catalog->kioskServer()->controller()->state();
    ASSERT_EQ(state.fileset_size(), 1);
    EXPECT_EQ(state.fileset(0).download_count(), 12u);
}

TEST_F(KioskServerSync, AFailedInstallOutsideTheInventoryIsStillReported)
{
    // Empty bytes are a valid serialised message with no entries, so the count request succeeds
    // and brings no counts.
    answer(QStringLiteral("FSil"), QJsonArray{BinaryProtocolStandin::messageAnswer(QByteArray())});
    catalog->kioskFilesetsForTest().insert(7, offer(7, 70, "Broken"));
    catalog->syncWithKioskController(true);
    // The request waits in the controller until the next synchronisation takes it up. Revision 7
    // is offered but never installed into the inventory, so the report cannot come from an
    // inventory record.
    gpb_kiosk::Request request;
    Kfs *failed = request.add_filesets_to_modify();
    *failed = offer(7, 70, "Broken");
    failed->set_status(Kfs::INSTALL_FAILED);
    failed->set_trigger_association_id(31);
    catalog->kioskServer()->controller()->submitRequest(request);
    catalog->syncWithKioskController(true);

    const QList<BinaryRequestRecord> sent = requestsOf(QStringLiteral("ssV2"));
    ASSERT_EQ(sent.size(), 1);
    gpb_client::FilesetStatus status;
    ASSERT_TRUE(status.ParseFromString(sent.first().payload.toStdString()));
    EXPECT_EQ(status.fs_revision_id(), 7u);
    // The kiosk's INSTALL_FAILED leaves for the server as status 8.
    EXPECT_EQ(status.status(), 8);
    // The 31 was set on the requested fileset alone; the offer in the table has no association ID.
    EXPECT_EQ(status.trigger_association_id(), 31u);
    // Reporting the failure must not create an inventory record.
    EXPECT_FALSE(catalog->inventoryRecords().contains(7));
}

TEST_F(KioskServerSync, OffersAreRebuiltFromTheirProperties)
{
    // A reference to the catalog's own table, so the checks after the update see the rebuilt
    // offers.
    auto &offers = catalog->kioskFilesetsForTest();
    // Revision 8 is not an offer itself. It is named by Editor alone, and its properties are
    // needed to work out Editor's reboot mode.
    Kfs editor = offer(5, 50, "Editor");
    auto *dependency = editor.add_dependencies();
    dependency->set_fileset_revision_id(8);
    dependency->set_version(2);
    offers.insert(5, editor);
    offers.insert(6, offer(6, 60, "Later"));
    offers.insert(7, offer(7, 70, "Gone"));
    // Marked as installed through the kiosk so that the test can see the mark go when the offer
    // goes.
    catalog->kioskInstalled().insert(7);

    gpb_server::FilesetPropertiesList list;
    // Adds an answer marked as found and returns the entry, which the list still owns, so that a
    // caller can set further flags on it.
    const auto add = [&list](quint32 id, quint32 version, const QVariantMap &values) {
        gpb_server::FilesetProperty *p = list.add_fs_property();
        p->set_id(id);
        p->set_version(version);
        p->set_found(true);
        p->set_plist_data(plist(values));
        return p;
    };
    add(5, 4,
        {{QStringLiteral("name"), QStringLiteral("Editor Pro")},
         {QStringLiteral("kioskCategoryID"), 3},
         {QStringLiteral("reboot"), true}});
    // Both flags together give Hard. Editor has reboot alone, which gives Soft, so the expected
    // Hard can come from this dependency only.
    add(8, 2, {{QStringLiteral("reboot"), true}, {QStringLiteral("rebootOption"), true}});
    add(6, 1, {})->set_askagainlater(true);
    answer(QStringLiteral("FSpt"), QJsonArray{propertiesAnswer(list)});

    vttest::LogCapture log;
    catalog->updateKioskPackageFilesets();
    const QList<BinaryRequestRecord> asked = requestsOf(QStringLiteral("FSpt"));
    ASSERT_EQ(asked.size(), 1) << qPrintable(log.text());
    gpb_server::FilesetPropertiesList wanted;
    ASSERT_TRUE(wanted.ParseFromString(asked.first().payload.toStdString()));
    QList<QPair<quint32, quint32>> ids;
    for (const auto &p : wanted.fs_property())
        ids.append({p.id(), p.version()});
    // A dependency is asked for right after the offer that names it and with the version given
    // there, hence 8 with version 2 between 5 and 6.
    EXPECT_EQ(ids, (QList<QPair<quint32, quint32>>{{5, 1}, {8, 2}, {6, 1}, {7, 1}}));

    // Revision 6 goes because its answer says to ask again later, and 7 because the answer does
    // not contain it.
    ASSERT_EQ(offers.keys(), QList<quint32>{5});
    const Kfs rebuilt = offers.value(5);
    // The version comes from the answer, 4, and replaces the 1 that was asked for.
    EXPECT_EQ(rebuilt.version(), 4u);
    EXPECT_EQ(rebuilt.kiosk_info().title(), "Editor Pro");
    EXPECT_EQ(rebuilt.kiosk_info().category_id(), 3u);
    EXPECT_EQ(rebuilt.reboot_mode(), Kfs::Hard); // the dependency's mode is the larger
    EXPECT_FALSE(rebuilt.package());
    EXPECT_FALSE(rebuilt.is_vpp());
    EXPECT_EQ(rebuilt.installability(), Kfs::Installable);
    EXPECT_FALSE(catalog->kioskInstalled().contains(7));
    // Set because of revision 6, whose properties were not ready.
    EXPECT_TRUE(catalog->kioskPropertiesPending());

    // The properties that were not ready make the next model check ask again;
    // a failed request leaves the table as it is.
    world().server->setScript(QJsonObject{{QStringLiteral("drop_connections"), 100}});
    catalog->updateKioskPackageFilesets();
    EXPECT_EQ(offers.keys(), QList<quint32>{5});
    EXPECT_FALSE(catalog->kioskPropertiesPending());
    EXPECT_TRUE(log.contains(QStringLiteral("Failed downloading fileset properties list to update kiosk filesets")));
}

} // namespace
