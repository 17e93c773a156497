// An imaging appliance's passes: the device mappings document posted to the
// appliance's local web server (an HTTPS stand-in with a test CA, reached as
// "localhost" at the port its configuration names), when it is sent again,
// that an appliance whose certificate is not trusted gets nothing, and the
// inventory settings handed on.
#include "QtClient/Catalog/tests/ActionScene.h"
#include "core/Paths.h"
#include "testing/ContainerFixture.h"
#include "testing/LogCapture.h"
#include "testing/ManifestFiles.h"
#include "testing/QtPrinters.h"
#include "testing/TestSupport.h"
#include "testing/TrustedStandinServer.h"

#include <QJsonDocument>

namespace {

using catalogtest::filesetDescription;
using vttest::ImagingBlock;
using vttest::ImagingFileset;
using vttest::RecordedRequest;
using vttest::ScriptedResponse;

const QByteArray kMappingsPath = QByteArrayLiteral("/imaging/set_mappings/");
const QByteArray kInventoryPath = QByteArrayLiteral("/imaging/set_inventory_settings/");

ImagingFileset entry(quint32 revision)
{
    // The fileset ID is the revision divided by ten, so 311 belongs to fileset 31 and 321 and 322
    // both to 32. The fs_id values in the expected documents rest on this rule.
    return ImagingFileset{revision, 1, 0, 0, false, revision / 10, QStringLiteral("fs%1").arg(revision), {}};
}

ImagingBlock device(quint64 key, const QList<quint32> &revisions, const QString &name, const QString &serial,
                    const QStringList &macs, bool locked = false)
{
    // The block is filled by position, so the order of these values must follow the members of
    // ImagingBlock. The filesets start empty and are appended in the order given, which the tests
    // rely on for the order of drivers.
    ImagingBlock block{key, {}, name, serial, macs, locked, {}};
    for (quint32 r : revisions)
        block.filesets.append(entry(r));
    return block;
}

class ImagingMappings : public catalogtest::ActionScene
{
protected:
    void SetUp() override
    {
        ActionScene::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, not from
        // this one. Without this check the lines below would go on with a scene that may be half
        // built.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_appliance.isReady()) << qPrintable(m_appliance.errorString());
        m_appliance.server().setRoute("POST", kMappingsPath, {ScriptedResponse::json(200, "{}")});
        m_appliance.server().setRoute("POST", kInventoryPath, {ScriptedResponse::json(200, "{}")});
        const QString conf = world().dir.filePath(QStringLiteral("ssl.conf"));
        // The appliance listens on a port chosen at run time, and this line of the configuration
        // is how the connection learns it. A test can send the passes to another server by writing
        // the file again.
        ASSERT_TRUE(vttest::writeFile(conf, QStringLiteral("Listen %1\n").arg(m_appliance.server().port()).toUtf8()));
        VT::ServerConnection *connection = catalog->serverConnection();
        connection->setApacheConfigPathForTest(conf);
        connection->initialize(true, 0, nullptr);
        connection->setUserIdForTest(kUserId);
        connection->setUserAllowed(true);
    }

    // An installed revision of fileset revision / 10 with the sub type.
    void install(quint32 revision, quint32 subType)
    {
        // The sub type is given only in this description, not to the container's constructor, so
        // the file written below is what makes a revision an image or a driver.
        const QJsonObject description{
            {QStringLiteral("revisionId"), qint64(revision)},
            {QStringLiteral("version"), 1},
            {QStringLiteral("filesetId"), qint64(revision / 10)},
            {QStringLiteral("properties"), QJsonObject{{QStringLiteral("subType"), qint64(subType)}}}};
        const VT::FilesetContainerPtr c =
            VT::FilesetContainerPtr::create(&*catalog, revision, 1, revision / 10, QStringLiteral("fs%1").arg(revision),
                                            QString(), VT::kStatusActive, qint64(now()));
        ASSERT_TRUE(vttest::writeFile(c->containerFolder(), vttest::makeFilesetContainer(description)));
        catalog->addRevisionForTest(c, 0);
    }

    // The imaging manifest of the next model, read as the model check reads
    // it.
    void readManifest(const QList<ImagingBlock> &blocks)
    {
        // The model goes up before it is used: the first manifest of a test carries 11, the next
        // one 12. Several manifests can thus be read in one test, each newer than the one before.
        ASSERT_TRUE(vttest::writeImagingManifestFile(VT::Paths::imagingManifestFile(), ++m_model, blocks));
        ASSERT_TRUE(catalog->processImagingManifests({VT::Paths::imagingManifestFile()}));
    }

    // The list holds the posts since the start of the test, so a test with several passes has to
    // compare sizes or look at the last entry.
    QList<RecordedRequest> mappingPosts() { return m_appliance.server().requestsTo(kMappingsPath); }
    QByteArray document(const QByteArray &associations) const
    {
        // The port written is one below that of the scene's server: 5001 there gives 5000 here.
        // The tests compare whole bodies byte by byte, so key order and the absence of spaces
        // count as well.
        return "{\"associations\":[" + associations + "],\"vtxserver\":{\"host\":\"127.0.0.1\",\"port\":"
               + QByteArray::number(world().server->port() - 2 + 1) + "}}";
    }

    vttest::TrustedStandinServer m_appliance;
    qint32 m_model = 10;
};

TEST_F(ImagingMappings, EachUnlockedDeviceGetsItsImageAndDriversInOneExactDocument)
{
    // An image, two drivers and an image whose path is not known.
    const std::pair<quint32, quint32> installed[] = {{311, 31}, {321, 32}, {322, 32}, {331, 42}};
    // The helper returns void and reports through fatal assertions, which end only the helper. The
    // wrapper makes such a failure end the test too.
    for (const auto &[revision, subType] : installed)
        ASSERT_NO_FATAL_FAILURE(install(revision, subType));
    // Only three of the four installed revisions get a path. Revision 331 is left out, so its
    // device appears with an empty image_path but still with fs_id 33.
    catalog->imagePaths().insert(311, QStringLiteral("/imaging/images/win11"));
    catalog->imagePaths().insert(321, QStringLiteral("/imaging/drivers/net"));
    catalog->imagePaths().insert(322, QStringLiteral("/imaging/drivers/gpu"));
    const QStringList noMacs;

    // The first key, 0x100000002, is 4294967296 + 2 and would come out as 2 if it were cut to 32
    // bits. Key 0 is written as null. Revisions 198 and 199 are not installed, yet give the image
    // path "@" and no drivers or fs_id. Keys 12 and 11 are passed in descending order to show that
    // the document sorts them.
    const struct
    {
        const char *name;
        QList<ImagingBlock> blocks;
        QByteArray associations;
        const char *fatal; // a line the pass logs at FATAL, or null
    } rows[] = {
        // The table holds a device's revisions newest first: the image read
        // first is visited last and gives the fileset ID; the drivers follow
        // in that order. A revision the appliance does not hold is ignored,
        // and MAC addresses are given once.
        {"image and drivers",
         {device(0x100000002ull, {311, 321, 322, 500}, "pc-1", "S1", {"aa:01", "bb:02", "aa:01"})},
         R"({"client_id":4294967298,"client_name":"pc-1","drivers":["/imaging/drivers/gpu","/imaging/drivers/net"],)"
         R"("fs_id":31,"image_path":"/imaging/images/win11","mac_addresses":["aa:01","bb:02"],"serial":"S1"})",
         nullptr},
        {"the appliance's own image",
         {device(7, {198}, "pc-7", "", {"cc:03"})},
         R"({"client_id":7,"client_name":"pc-7","image_path":"@","mac_addresses":["cc:03"],"serial":""})",
         nullptr},
        {"device key 0",
         {device(0, {199}, "pc-0", "S0", noMacs)},
         R"({"client_id":null,"client_name":"pc-0","image_path":"@","mac_addresses":[],"serial":"S0"})",
         nullptr},
        {"an image without a known path and a driver alone, by ascending device key",
         {device(12, {321}, "pc-12", "S12", noMacs), device(11, {331}, "pc-11", "S11", noMacs)},
         R"({"client_id":11,"client_name":"pc-11","drivers":[],"fs_id":33,"image_path":"","mac_addresses":[],)"
         R"("serial":"S11"},{"client_id":12,"client_name":"pc-12","drivers":["/imaging/drivers/net"],"fs_id":32,)"
         R"("image_path":"","mac_addresses":[],"serial":"S12"})",
         nullptr},
        {"a locked device and one of unknown revisions get none",
         {device(8, {311, 198}, "pc-8", "S8", noMacs, true), device(10, {500}, "pc-10", "S10", noMacs),
          device(7, {198}, "pc-7", "S7", noMacs)},
         R"({"client_id":7,"client_name":"pc-7","image_path":"@","mac_addresses":[],"serial":"S7"})",
         nullptr},
        {"a device without serial and MAC addresses is left out",
         {device(9, {311}, "pc-9", "", noMacs), device(7, {198}, "pc-7", "S7b", noMacs)},
         R"({"client_id":7,"client_name":"pc-7","image_path":"@","mac_addresses":[],"serial":"S7b"})",
         "Can't provide imaging details for client pc-9."},
        {"no device", {}, "", nullptr},
    };
    // The rows run one after another in the same scene, and an unchanged document is not sent
    // again. Each row must therefore differ from the one before it: the serial S7b keeps the
    // device 7 of its row from repeating the document of the locked device row, which would give
    // no post at all.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(readManifest(row.blocks));
        catalog->clearWorklist(); // the plan of the new revisions is not this test's
        vttest::LogCapture log;
        // The count is taken just before the pass, so the check below demands exactly one new
        // post, also for the row without devices, whose associations are an empty list.
        const qsizetype before = mappingPosts().size();
        catalog->processWorklist();
        const QList<RecordedRequest> posts = mappingPosts();
        ASSERT_EQ(posts.size(), before + 1) << qPrintable(log.text());
        EXPECT_EQ(posts.last().body, document(row.associations));
        EXPECT_EQ(posts.last().header("Content-Type"), QByteArray("application/json"));
        // The whole list of FATAL messages is compared, so the expected line must be the only one.
        // The device left out does not hold back the document: the other device of that row is
        // still posted.
        if (row.fatal)
            EXPECT_EQ(log.messages(QStringLiteral("FATAL")), QStringList{QString::fromUtf8(row.fatal)});
        else
            EXPECT_TRUE(log.messages(QStringLiteral("FATAL")).isEmpty()) << qPrintable(log.text());
    }
}

TEST_F(ImagingMappings, AnUnchangedDocumentIsNotResentUntilTheApplianceRefusedIt)
{
    // This replaces the route of SetUp: the first post is answered with 500, the next with 200.
    m_appliance.server().setRoute(
        "POST", kMappingsPath,
        {ScriptedResponse::json(500, R"({"detail":"busy"})"), ScriptedResponse::json(200, "{}")});
    ASSERT_NO_FATAL_FAILURE(readManifest({device(7, {198}, "pc-7", "S7", {})}));
    vttest::LogCapture log;
    catalog->processWorklist();
    ASSERT_EQ(mappingPosts().size(), 1);
    EXPECT_EQ(log.count("Could not update Imaging mapping on appliance - imaging will not work : "), 1);

    // No new manifest is read before this pass. The document is sent again only because the
    // refusal kept it from counting as delivered.
    catalog->processWorklist(); // accepted now
    catalog->processWorklist();
    catalog->processWorklist();
    const QList<RecordedRequest> posts = mappingPosts();
    // Four passes give two posts: one refused, one accepted, and none from the last two.
    ASSERT_EQ(posts.size(), 2);
    EXPECT_EQ(posts[1].body, posts[0].body);

    // One added MAC address is enough to change the document, and so to send it again after a
    // delivery.
    ASSERT_NO_FATAL_FAILURE(readManifest({device(7, {198}, "pc-7", "S7", {"dd:04"})}));
    catalog->processWorklist();
    ASSERT_EQ(mappingPosts().size(), 3);
    EXPECT_TRUE(mappingPosts().last().body.contains("dd:04"));
    // The capture has covered every pass of the test, so a count still at 1 means that only the
    // refused post was logged as a failure.
    EXPECT_EQ(log.count("Could not update Imaging mapping"), 1);
}

TEST_F(ImagingMappings, AnApplianceThatCannotBeReachedGetsTheDocumentAgain)
{
    ASSERT_NO_FATAL_FAILURE(readManifest({device(7, {198}, "pc-7", "S7", {})}));
    // The count is far larger than what one pass should use up, so any further attempts in it are
    // dropped as well. Setting it to 0 below makes the server reachable again.
    m_appliance.server().dropConnections(1000);
    vttest::LogCapture log;
    catalog->processWorklist();
    EXPECT_EQ(log.count("Could not update Imaging mapping on appliance - imaging will not work : "), 1);
    EXPECT_TRUE(mappingPosts().isEmpty());

    m_appliance.server().dropConnections(0);
    // The manifest has not changed since the failed pass, so the post that arrives now is the same
    // document waiting for its delivery.
    catalog->processWorklist();
    EXPECT_EQ(mappingPosts().size(), 1);
}

TEST_F(ImagingMappings, AnApplianceWithoutATrustedCertificateIsNotSentTheDocument)
{
    QTemporaryDir dir;
    // A second key set in a directory of its own gives a server certificate that was not issued by
    // the CA of the fixture's appliance.
    vttest::TestPki otherPki(dir.filePath(QStringLiteral("pki")));
    ASSERT_TRUE(otherPki.createStandardSet()) << qPrintable(otherPki.errorString());
    vttest::StandinHttpsServer::Options options;
    options.certificatePath = otherPki.certPath(QStringLiteral("server"));
    options.keyPath = otherPki.keyPath(QStringLiteral("server"));
    vttest::StandinHttpsServer impostor(options);
    ASSERT_TRUE(impostor.isListening());
    // The route would accept the document, so an empty request list can only come from the
    // connection being refused before anything is sent.
    impostor.setRoute("POST", kMappingsPath, {ScriptedResponse::json(200, "{}")});
    // The configuration now names this server's port instead of the appliance's. It has to be
    // rewritten before the pass that looks for the appliance.
    ASSERT_TRUE(vttest::writeFile(world().dir.filePath(QStringLiteral("ssl.conf")),
                                  QStringLiteral("Listen %1\n").arg(impostor.port()).toUtf8()));
    ASSERT_NO_FATAL_FAILURE(readManifest({device(7, {198}, "pc-7", "S7", {})}));
    vttest::LogCapture log;
    catalog->processWorklist();
    EXPECT_TRUE(impostor.requests().isEmpty()) << qPrintable(log.text());
    EXPECT_EQ(log.count("Could not update Imaging mapping on appliance - imaging will not work : "), 1);
}

TEST_F(ImagingMappings, ChangedInventorySettingsAreHandedOnOnce)
{
    catalog->processWorklist();
    EXPECT_TRUE(m_appliance.server().requestsTo(kInventoryPath).isEmpty()) << "none known yet";

    gpb_server::DjangoServerData settings;
    settings.set_host("inventory.test");
    settings.set_server_ssl_port(8443);
    settings.set_shared_secret("shared-1");
    catalog->serverConnection()->setInventorySettings(settings); // the connection hands them on itself
    // Counted after the settings were handed over, so that the connection's own posts are left
    // out. The two passes together must then add exactly one.
    const qsizetype pushed = m_appliance.server().requestsTo(kInventoryPath).size();
    catalog->processWorklist();
    catalog->processWorklist();
    const QList<RecordedRequest> posts = m_appliance.server().requestsTo(kInventoryPath);
    ASSERT_EQ(posts.size(), pushed + 1);
    // The secret set as shared_secret in the message is expected under the key shared_key in the
    // posted JSON.
    EXPECT_EQ(QJsonDocument::fromJson(posts.last().body).object().value(QStringLiteral("shared_key")).toString(),
              QStringLiteral("shared-1"));
}

TEST_F(ImagingMappings, ADriverActivatedInAPassIsInThatPassesDocument)
{
    // Revision 401 is served but not installed, so reading the manifest must plan its download and
    // activation. For that reason the worklist is not cleared here, unlike in the table test.
    serve(filesetDescription(401, {{1, "driver"}}, QJsonObject{{QStringLiteral("subType"), 32}}));
    ASSERT_NO_FATAL_FAILURE(readManifest({device(5, {401}, "pc-5", "S5", {})}));
    ASSERT_FALSE(catalog->worklist().isEmpty());
    // The only pass has to activate the driver first and build the document afterwards. In the
    // opposite order the post would lack the driver's path.
    catalog->processWorklist();
    EXPECT_TRUE(catalog->worklist().isEmpty());
    // The path is set by the activation, so it is read from the catalog and put into the expected
    // text. value() gives an empty string for an unknown revision, which the next line rules out.
    const QString path = catalog->imagePaths().value(401);
    ASSERT_FALSE(path.isEmpty());
    ASSERT_EQ(mappingPosts().size(), 1);
    EXPECT_EQ(mappingPosts()[0].body, document(R"({"client_id":5,"client_name":"pc-5","drivers":[")" + path.toUtf8()
                                               + R"("],"fs_id":40,"image_path":"","mac_addresses":[],"serial":"S5"})"));
}

} // namespace
