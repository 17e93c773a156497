// The kiosk synchronisation's requests to the management server, against
// the binary-protocol stand-in: the download counts ("FSil") asked at most
// once per tickle interval.
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/CatalogServerWorld.h"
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

catalogtest::World *g_world = nullptr;

Kfs offer(quint32 revision, quint32 filesetId, const char *title)
{
    Kfs f;
    f.set_fileset_revision_id(revision);
    f.set_fileset_id(filesetId);
    f.set_version(1);
    f.mutable_kiosk_info()->set_title(title);
    return f;
}

class KioskServerSync : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_world = new catalogtest::World;
        s_ready = g_world->make();
    }
    static void TearDownTestSuite()
    {
        delete g_world;
        g_world = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_ready);
        m_first = g_world->server->requests().size();
        catalog.emplace(VT::Catalog::Access::ReadWrite);
        catalog->setUserIdForTest(9);
        catalog->serverConnection()->setUserIdForTest(9);
        catalog->serverConnection()->setUserAllowed(true);
        catalog->setConnected(true);
    }
    void TearDown() override { catalog.reset(); }

    void answer(const QString &code, const QJsonArray &answers)
    {
        g_world->server->setScript(QJsonObject{
            {QStringLiteral("replies"),
             QJsonObject{{code, answers}, {QStringLiteral("ssV2"), QJsonArray{catalogtest::statusAnswer("ssV2")}}}}});
    }
    QList<BinaryRequestRecord> requestsOf(const QString &code) const
    {
        QList<BinaryRequestRecord> found;
        const QList<BinaryRequestRecord> all = g_world->server->requests();
        for (qsizetype i = m_first; i < all.size(); ++i)
            if (all[i].code == code)
                found.append(all[i]);
        return found;
    }

    catalogtest::NoSleeper m_sleeper;
    VT::TransferSleeper::Override m_sleeps{m_sleeper};
    std::optional<VT::Catalog> catalog;
    qsizetype m_first = 0;
    static bool s_ready;
};
bool KioskServerSync::s_ready = false;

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
    catalog->kioskFilesetsForTest().insert(5, offer(5, 50, "Editor"));

    catalog->syncWithKioskController(true);
    EXPECT_EQ(requestsOf(QStringLiteral("FSil")).size(), 1);
    EXPECT_EQ(catalog->kioskFilesetsForTest().value(5).download_count(), 12u);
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
    answer(QStringLiteral("FSil"), QJsonArray{BinaryProtocolStandin::messageAnswer(QByteArray())});
    catalog->kioskFilesetsForTest().insert(7, offer(7, 70, "Broken"));
    catalog->syncWithKioskController(true);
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
    EXPECT_EQ(status.status(), 8);
    EXPECT_EQ(status.trigger_association_id(), 31u);
    EXPECT_FALSE(catalog->inventoryRecords().contains(7));
}

} // namespace
