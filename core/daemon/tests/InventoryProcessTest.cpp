// The real vtcld through the sandbox with the stand-in management server and
// the stand-in inventory service: the inventory goes out after start, the
// reply's custom-field definitions run their scanners, and SIGTERM ends the
// daemon promptly with one last upload while a long custom-field script runs,
// leaving no script behind.
#include "core/ProtobufFraming.h"
#include "testing/BinaryProtocolStandin.h"
#include "testing/InventoryServiceStandin.h"
#include "testing/ManifestFiles.h"
#include "testing/Sandbox.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"
#include "vantrell/vt_gpb/KioskProtocol.pb.h"
#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kUploadTimeoutMs = 90000;
// The script's own wait is 120 s; a prompt stop is far below it.
constexpr int kPromptStopMs = 20000;

QJsonObject messageAnswer(const google::protobuf::Message &message)
{
    return vttest::BinaryProtocolStandin::messageAnswer(VT::serializeMessage(message));
}

QVariantMap field(const char *name, const char *type, int provider, const QString &script = QString())
{
    QVariantMap definition = {{QStringLiteral("field_name"), QString::fromLatin1(name)},
                              {QStringLiteral("display_name"), QString::fromLatin1(name)},
                              {QStringLiteral("data_type"), QString::fromLatin1(type)},
                              {QStringLiteral("provider"), provider}};
    if (!script.isNull())
        definition.insert(
            QStringLiteral("metadata"),
            QVariantMap{{QStringLiteral("macos"), QVariantMap{{QStringLiteral("source"), script},
                                                              {QStringLiteral("extension"), "sh"},
                                                              {QStringLiteral("must_exit_zero"), true}}}});
    return definition;
}

// The stand-ins and a sandbox whose daemon logs on with inventory settings
// that name the inventory stand-in.
class VtcldInventory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pki.createStandardSet()) << qPrintable(pki.errorString());
        ASSERT_TRUE(server.start()) << qPrintable(server.error());
        ASSERT_TRUE(inventory.isReady()) << qPrintable(inventory.errorString());
        ASSERT_TRUE(sandbox.installClientIdentity(pki.certPath(QStringLiteral("client")),
                                                  pki.keyPath(QStringLiteral("client")),
                                                  {pki.certPath(QStringLiteral("ca")), inventory.caPath()}));
        ASSERT_TRUE(sandbox.setPreferences(QStringLiteral("[General]\ndebugLevel=99\nserver=127.0.0.1\nprimaryPort=%1\n"
                                                          "tickleInterval=1\nvtUser=desk-7\nsyncComputerName=0\n")
                                               .arg(server.port() - 2)
                                               .toUtf8()));

        gpb_server::DjangoServerData settings;
        settings.set_host("127.0.0.1");
        settings.set_server_ssl_port(inventory.port());
        settings.set_shared_secret("inventory-secret");
        gpb_client::LoginResponse login;
        login.set_last_user_id(42);
        login.set_user_allowed(true);
        login.set_last_model_version(7);
        *login.mutable_inventory_settings() = settings;
        gpb_client::TickleResponse tickle;
        tickle.set_last_model_version(7);
        tickle.set_user_locked(false);
        *tickle.mutable_inventory_settings() = settings;
        // The identities are answered with no smart-filter matches.
        const QJsonObject identityAnswer = vttest::BinaryProtocolStandin::serverReplyAnswer(QStringLiteral("FSsi"));
        // The model's user manifest assigns nothing.
        ASSERT_TRUE(vttest::writeManifestFile(dir.filePath(QStringLiteral("store/M42")), vttest::userManifest(7, 42)));
        server.setScript(QJsonObject{
            {QStringLiteral("store"), dir.filePath(QStringLiteral("store"))},
            {QStringLiteral("replies"),
             QJsonObject{{QStringLiteral("F2BL"), QJsonArray{messageAnswer(login)}},
                         {QStringLiteral("VTIL"), QJsonArray{messageAnswer(login)}},
                         {QStringLiteral("VTtk"), QJsonArray{messageAnswer(tickle)}},
                         {QStringLiteral("FSsi"), QJsonArray{identityAnswer}},
                         {QStringLiteral("FKCL"), QJsonArray{messageAnswer(gpb_kiosk::KioskCategoryResponse())}}}}});
    }

    QString dataRoot() const { return sandbox.hostPath(QStringLiteral("/var/Vantrell")); }
    int patchCount()
    {
        int count = 0;
        for (const vttest::RecordedRequest &request : inventory.standin().http().requests())
            count += request.method == "PATCH" ? 1 : 0;
        return count;
    }

    QTemporaryDir dir;
    vttest::TestPki pki{dir.path()};
    vttest::BinaryProtocolStandin server{pki.certPath(QStringLiteral("server")), pki.keyPath(QStringLiteral("server"))};
    vttest::InventoryServiceStandin inventory;
    vttest::Sandbox sandbox;
};

TEST_F(VtcldInventory, UploadsAfterStartAndOnSigtermWhileACustomFieldScriptRuns)
{
    ASSERT_TRUE(vttest::writeFile(dataRoot() + QStringLiteral("/custom.ini"), "[General]\nasset_tag=A-7\n"));
    // The daemon's fingerprint names its uploads; the tool stores it first.
    vttest::Sandbox tool(sandbox);
    const vttest::ToolRun printed = vttest::finishRun(tool, tool.start({QStringLiteral("-fingerprint")}), 30000);
    const QString device = QString::fromUtf8(printed.out).trimmed();
    ASSERT_EQ(device.size(), 40) << printed.out.constData() << printed.err.constData();

    // The first reply brings a command-line field and a script field whose
    // script outlives the test unless it is ended.
    const QVariantList definitions = {field("asset_tag", "string", 2),
                                      field("slow", "string", 1, QStringLiteral("#!/bin/sh\nsleep 300.5\n"))};
    using Standin = vttest::InventoryServiceStandin;
    inventory.scriptUploads(
        device, {Standin::answer(200, {{QStringLiteral("definitions"), definitions}}), Standin::answer(200)});

    ASSERT_TRUE(sandbox.start({}));
    ASSERT_TRUE(sandbox.waitForLogLine(QStringLiteral("Login succeeded, userID is now 42."), kStartTimeoutMs))
        << sandbox.logText().toStdString();
    ASSERT_TRUE(vttest::waitUntil([&] { return inventory.uploads(device).size() >= 1; }, kUploadTimeoutMs))
        << sandbox.logText().toStdString();
    const QVariantMap first = inventory.uploadBodies(device).at(0);
    EXPECT_EQ(first.value(QStringLiteral("device_id")).toString(), device);
    ASSERT_TRUE(vttest::waitUntil([] { return !vttest::processesWithArgument("300.5").isEmpty(); }, kStartTimeoutMs))
        << sandbox.logText().toStdString();
    // The manager waits for the script before it sends the command-line values.
    const QList<QVariantMap> beforeStop = inventory.uploadBodies(device);
    for (const QVariantMap &body : beforeStop)
        EXPECT_FALSE(body.contains(QStringLiteral("CustomFields")));

    QElapsedTimer stopping;
    stopping.start();
    ASSERT_TRUE(sandbox.sendSignal(SIGTERM));
    ASSERT_TRUE(sandbox.waitForExit(kPromptStopMs)) << sandbox.logText().toStdString();
    EXPECT_LT(stopping.elapsed(), kPromptStopMs);
    EXPECT_EQ(sandbox.exitCode(), 0);
    EXPECT_TRUE(vttest::waitUntil([] { return vttest::processesWithArgument("300.5").isEmpty(); }, 5000));

    // The last upload, made on the way out, carries what was still pending.
    const QList<QVariantMap> bodies = inventory.uploadBodies(device);
    ASSERT_EQ(bodies.size(), beforeStop.size() + 1) << sandbox.logText().toStdString();
    const QVariantMap custom = bodies.last().value(QStringLiteral("CustomFields")).toMap();
    EXPECT_EQ(custom.value(QStringLiteral("asset_tag")).toMap().value(QStringLiteral("value")),
              QVariant(QStringLiteral("A-7")));
    EXPECT_FALSE(custom.contains(QStringLiteral("slow")));
    EXPECT_TRUE(sandbox.logText().contains(QStringLiteral("Data sent to inventory successfully.")));
}

TEST_F(VtcldInventory, InImagingModeItNeverScansNorUploads)
{
    ASSERT_TRUE(sandbox.start({QStringLiteral("--imaging")}));
    ASSERT_TRUE(sandbox.waitForLogLine(QStringLiteral("Login succeeded, userID is now 42."), kStartTimeoutMs))
        << sandbox.logText().toStdString();
    // The inventory settings arrived with the logon; a daemon that scanned
    // would have sent within a few seconds (0.75 to 1.25 tickle intervals,
    // at least 2.25 s, after its scanners).
    QThread::sleep(8);
    ASSERT_TRUE(sandbox.sendSignal(SIGTERM));
    ASSERT_TRUE(sandbox.waitForExit(kPromptStopMs)) << sandbox.logText().toStdString();
    EXPECT_EQ(patchCount(), 0);
    const QString log = sandbox.logText();
    EXPECT_FALSE(log.contains(QStringLiteral("InventoryManager::runScanners"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Sending data to inventory"))) << log.toStdString();
}

} // namespace
