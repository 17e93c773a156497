// The real vtcld through the sandbox against the stand-in management server
// over the binary request protocol: logon, tickles at the tickle interval and
// the standing the replies give; what each answer to a check leaves of the
// connection; the policy the restrictions reply delivers; the stored
// policy's blocker script holding the worklist.
#include "core/PropertyList.h"
#include "core/ProtobufFraming.h"
#include "testing/BinaryProtocolStandin.h"
#include "testing/CatalogFileBytes.h"
#include "testing/ManifestFiles.h"
#include "testing/Sandbox.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"
#include "vantrell/vt_gpb/KioskProtocol.pb.h"
#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 30000;
// Several cycles of a loaded machine: a deadline, never a measure.
constexpr int kCycleTimeoutMs = 120000;
// Without the certificate service the client's certificate check holds the
// main thread for about 13 s before each model check.
constexpr int kCheckTimeoutMs = 20000;

QJsonObject messageAnswer(const google::protobuf::Message &message)
{
    return vttest::BinaryProtocolStandin::messageAnswer(VT::serializeMessage(message));
}

// The identities of the logged-in users, answered with no smart-filter
// matches.
QJsonObject identityAnswer()
{
    return vttest::BinaryProtocolStandin::serverReplyAnswer(QStringLiteral("FSsi"));
}

gpb_client::TickleResponse tickle(int model, bool locked, bool archived)
{
    gpb_client::TickleResponse reply;
    reply.set_last_model_version(model);
    reply.set_user_locked(locked);
    reply.set_user_archived(archived);
    return reply;
}

// Preferences that reach the stand-in every second.
QByteArray clientPreferences(const vttest::BinaryProtocolStandin &server, int debugLevel)
{
    return QStringLiteral("[General]\ndebugLevel=%1\nserver=127.0.0.1\nprimaryPort=%2\n"
                          "tickleInterval=1\nvtUser=desk-7\nsyncComputerName=0\n")
        .arg(debugLevel)
        .arg(server.port() - 2)
        .toUtf8();
}

// The client's identity from the test PKI in the sandbox's data root, and
// the preferences.
void prepareClient(vttest::Sandbox &sandbox, vttest::TestPki &pki, const vttest::BinaryProtocolStandin &server,
                   int debugLevel = 99)
{
    ASSERT_TRUE(sandbox.installClientIdentity(pki.certPath(QStringLiteral("client")),
                                              pki.keyPath(QStringLiteral("client")),
                                              {pki.certPath(QStringLiteral("ca"))}));
    ASSERT_TRUE(sandbox.setPreferences(clientPreferences(server, debugLevel)));
}

QStringList codes(const vttest::BinaryProtocolStandin &server)
{
    QStringList result;
    for (const vttest::BinaryRequestRecord &r : server.requests())
        result << r.code;
    return result;
}

// A test PKI and the stand-in server serving with it.
class VtcldServerConnection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pki.createStandardSet()) << qPrintable(pki.errorString());
        ASSERT_TRUE(server.start()) << qPrintable(server.error());
    }

    // The logon reply of an allowed client with user ID 42.
    static gpb_client::LoginResponse allowedLogin(int model)
    {
        gpb_client::LoginResponse login;
        login.set_last_user_id(42);
        login.set_user_allowed(true);
        login.set_last_model_version(model);
        return login;
    }

    QTemporaryDir dir;
    vttest::TestPki pki{dir.path()};
    vttest::BinaryProtocolStandin server{pki.certPath(QStringLiteral("server")), pki.keyPath(QStringLiteral("server"))};
};

// The server's acknowledgement of a full status.
QJsonObject fullStatusAnswer()
{
    return QJsonObject{{QStringLiteral("parts"),
                        QJsonArray{QJsonObject{{QStringLiteral("kind"), QStringLiteral("server_reply")},
                                               {QStringLiteral("code"), QStringLiteral("fsV2")},
                                               {QStringLiteral("words"), QJsonArray{0, 0, 0, 7, 0}}}}}};
}

TEST_F(VtcldServerConnection, LogsOnTicklesAtTheIntervalAndFollowsTheServersStanding)
{
    const gpb_client::LoginResponse login = allowedLogin(7);
    gpb_client::RestrictionsResponse restrictions;
    // The restrictions reply delivers a policy with one software update.
    restrictions.set_contents("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                              "<key>payloads</key><array><dict><key>bundle_id</key>"
                              "<string>com.vantrell.policy.software_update</string><key>fsId</key>"
                              "<integer>12</integer></dict></array></dict></plist>\n");
    // The new model's user manifest assigns nothing.
    QTemporaryDir store;
    ASSERT_TRUE(vttest::writeManifestFile(store.filePath(QStringLiteral("M42")), vttest::userManifest(8, 42)));
    // Allowed with a new model, then locked, then archived (repeated).
    server.setScript(
        QJsonObject{{QStringLiteral("store"), store.path()},
                    {QStringLiteral("replies"),
                     QJsonObject{{QStringLiteral("F2BL"), QJsonArray{messageAnswer(login)}},
                                 {QStringLiteral("VTgr"), QJsonArray{messageAnswer(restrictions)}},
                                 {QStringLiteral("FSsi"), QJsonArray{identityAnswer()}},
                                 {QStringLiteral("fsV2"), QJsonArray{fullStatusAnswer()}},
                                 {QStringLiteral("FKCL"), QJsonArray{messageAnswer(gpb_kiosk::KioskCategoryResponse())}},
                                 {QStringLiteral("VTtk"), QJsonArray{messageAnswer(tickle(8, false, false)),
                                                                     messageAnswer(tickle(8, true, false)),
                                                                     messageAnswer(tickle(8, false, true))}}}}});

    vttest::Sandbox sandbox;
    const QString dataRoot = sandbox.hostPath(QStringLiteral("/var/Vantrell"));
    prepareClient(sandbox, pki, server);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(sandbox.start({}));
    ASSERT_TRUE(sandbox.waitForLogLine(QStringLiteral("Login succeeded, userID is now 42."), kStartTimeoutMs))
        << sandbox.logText().toStdString();

    // The archived reply disconnects the catalog: the next check logs on
    // again, and tickles follow each logon.
    ASSERT_TRUE(vttest::waitUntil([&] { return codes(server).count(QStringLiteral("F2BL")) >= 2; }, kCycleTimeoutMs))
        << codes(server).join(',').toStdString() << sandbox.logText().toStdString();
    QStringList seen = codes(server);
    // The cycle's full status goes between the checks; where depends on the
    // cycle's timing, not on the model check.
    EXPECT_TRUE(seen.contains(QStringLiteral("fsV2"))) << seen.join(',').toStdString();
    seen.removeAll(QStringLiteral("fsV2"));
    // The manifest step's download and kiosk categories are the intake's.
    EXPECT_EQ(seen.count(QStringLiteral("dlFI")), 1) << seen.join(',').toStdString();
    seen.removeAll(QStringLiteral("dlFI"));
    seen.removeAll(QStringLiteral("FKCL"));
    // The worklist pass's kiosk synchronisation asks for the download counts
    // once per tickle interval, whenever the cycle gets there.
    seen.removeAll(QStringLiteral("FSil"));
    // A new model number (7 at logon, 8 in the first tickle) brings the
    // restrictions request; the identities follow a tickle of an allowed
    // client.
    EXPECT_EQ(seen.mid(0, 8), (QStringList{QStringLiteral("F2BL"), QStringLiteral("VTgr"), QStringLiteral("VTtk"),
                                           QStringLiteral("VTgr"), QStringLiteral("FSsi"), QStringLiteral("VTtk"),
                                           QStringLiteral("VTtk"), QStringLiteral("F2BL")}))
        << seen.join(',').toStdString();
    const QString log = sandbox.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Client not allowed, doing nothing")));
    EXPECT_TRUE(log.contains(QStringLiteral("Client archived, doing nothing")));
    // The policy manager stored the delivered policy and its state record.
    EXPECT_TRUE(
        vttest::readFile(dataRoot + QStringLiteral("/policy.data")).contains("com.vantrell.policy.software_update"));
    const QByteArray states = vttest::readFile(dataRoot + QStringLiteral("/policy.state"));
    EXPECT_TRUE(states.contains("Software Update policy")) << states.constData();
    for (const vttest::BinaryRequestRecord &r : server.requests()) {
        if (r.code != QLatin1String("VTtk"))
            continue;
        gpb_client::Tickle sent;
        ASSERT_TRUE(sent.ParseFromString(r.payload.toStdString()));
        EXPECT_EQ(sent.user_id(), 42u);
        EXPECT_EQ(r.fields.value(QStringLiteral("param4")).toInt(), 42);
    }

    ASSERT_TRUE(sandbox.sendSignal(SIGTERM));
    ASSERT_TRUE(sandbox.waitForExit(kStopTimeoutMs));
    EXPECT_EQ(sandbox.exitCode(), 0);
}

// The blocker script of the policy stored before the start runs at once;
// while it fails, the daemon keeps talking to the server but leaves its
// worklist alone, whose run would take up a change of the preferences.
TEST_F(VtcldServerConnection, TheStoredPolicysBlockerScriptRunsAtStartAndAFailureHoldsTheWorklist)
{
    // The catalog's model number: no restrictions request replaces the
    // stored policy.
    const gpb_client::LoginResponse login = allowedLogin(0);
    server.setScript(
        QJsonObject{{QStringLiteral("replies"),
                     QJsonObject{{QStringLiteral("F2BL"), QJsonArray{messageAnswer(login)}},
                                 {QStringLiteral("VTtk"), QJsonArray{messageAnswer(tickle(0, false, false))}},
                                 {QStringLiteral("FSsi"), QJsonArray{identityAnswer()}}}}});

    for (const int exitCode : {3, 0}) {
        SCOPED_TRACE(exitCode);
        vttest::Sandbox sandbox;
        const QString dataRoot = sandbox.hostPath(QStringLiteral("/var/Vantrell"));
        prepareClient(sandbox, pki, server, 101);
        if (HasFatalFailure())
            return;
        const QString script =
            QStringLiteral("#!/bin/sh\necho \"$# $1 $MODE\" >> /var/Vantrell/blocker.runs\nexit %1\n").arg(exitCode);
        VT::PlistDocument policy;
        policy.values.insert(
            QStringLiteral("payloads"),
            QVariantList{QVariantMap{
                {QStringLiteral("bundle_id"), QStringLiteral("com.vantrell.policy.blocker_script")},
                {QStringLiteral("fsId"), 5},
                {QStringLiteral("script"), script},
                {QStringLiteral("scriptExtension"), QStringLiteral("sh")},
                {QStringLiteral("arguments"), QStringList{QStringLiteral("first")}},
                {QStringLiteral("environment"), QVariantMap{{QStringLiteral("MODE"), QStringLiteral("check")}}}}});
        ASSERT_TRUE(VT::writePropertyListFile(policy, dataRoot + QStringLiteral("/policy.data"), false));

        ASSERT_TRUE(sandbox.start({}));
        ASSERT_TRUE(
            sandbox.waitForLogLine(QStringLiteral("Blocker script run, exit code = %1").arg(exitCode), kStartTimeoutMs))
            << sandbox.logText().toStdString();
        EXPECT_EQ(vttest::readFile(dataRoot + QStringLiteral("/blocker.runs")), "1 first check\n");
        const QByteArray states = vttest::readFile(dataRoot + QStringLiteral("/policy.state"));
        EXPECT_TRUE(states.contains("Blocker script")) << states.constData();

        ASSERT_TRUE(sandbox.waitForLogLine(QStringLiteral("Login succeeded, userID is now 42."), kStartTimeoutMs))
            << sandbox.logText().toStdString();
        ASSERT_TRUE(sandbox.setPreferences(clientPreferences(server, 99)));
        const int tickles = int(codes(server).count(QStringLiteral("VTtk")));
        // Three more rounds of the cycle with an allowed client.
        ASSERT_TRUE(vttest::waitUntil([&] { return codes(server).count(QStringLiteral("VTtk")) >= tickles + 3; },
                                      kCycleTimeoutMs))
            << sandbox.logText().toStdString();
        const bool preferencesTaken = sandbox.waitForLogLine(
            QStringLiteral("Change in preferences detected, notify listeners"), exitCode == 0 ? kCycleTimeoutMs : 0);
        EXPECT_EQ(preferencesTaken, exitCode == 0) << sandbox.logText().toStdString();
        // The catalog's checks took the kept verdict: the script ran once.
        EXPECT_EQ(vttest::readFile(dataRoot + QStringLiteral("/blocker.runs")), "1 first check\n");

        ASSERT_TRUE(sandbox.sendSignal(SIGTERM));
        ASSERT_TRUE(sandbox.waitForExit(kStopTimeoutMs));
        EXPECT_EQ(sandbox.exitCode(), 0);
    }
}

// A log-on with user ID 0 empties the catalog the daemon started with; the
// next log-on with a user ID connects, tickles and sends the identities in
// the same check.
TEST_F(VtcldServerConnection, AUserIdOfZeroEmptiesTheCatalogAndANewOneConnectsAtOnce)
{
    gpb_client::LoginResponse nobody;
    nobody.set_last_user_id(0);
    nobody.set_user_allowed(false);
    nobody.set_last_model_version(0);
    server.setScript(QJsonObject{
        {QStringLiteral("replies"),
         QJsonObject{{QStringLiteral("F2BL"), QJsonArray{messageAnswer(nobody), messageAnswer(allowedLogin(0))}},
                     {QStringLiteral("VTtk"), QJsonArray{messageAnswer(tickle(0, false, false))}},
                     {QStringLiteral("FSsi"), QJsonArray{identityAnswer()}}}}});

    namespace cf = vttest::catalogfile;
    vttest::Sandbox sandbox;
    const QString dataRoot = sandbox.hostPath(QStringLiteral("/var/Vantrell"));
    prepareClient(sandbox, pki, server);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(QDir().mkpath(dataRoot));
    const QString catalogFile = dataRoot + QStringLiteral("/theCatalog");
    ASSERT_TRUE(vttest::writeFile(catalogFile, cf::header({.modelNumber = 9, .userIdLow = 41, .inventoryCount = 1})
                                                   + cf::fileset({.revisionId = 5, .version = 1, .status = 4,
                                                                  .filesetId = 3})
                                                   + cf::emptyLists()));
    ASSERT_TRUE(sandbox.start({}));
    ASSERT_TRUE(sandbox.waitForLogLine(QStringLiteral("Reset Catalog, new user or differentID 0"), kStartTimeoutMs))
        << sandbox.logText().toStdString();
    ASSERT_TRUE(vttest::waitUntil([&] { return codes(server).contains(QStringLiteral("FSsi")); }, kCycleTimeoutMs))
        << codes(server).join(',').toStdString() << sandbox.logText().toStdString();
    // The server's model (0) differs from the one the connection started
    // with (9, the file's): the restrictions come first.
    EXPECT_EQ(codes(server).mid(0, 5),
              (QStringList{QStringLiteral("F2BL"), QStringLiteral("F2BL"), QStringLiteral("VTgr"),
                           QStringLiteral("VTtk"), QStringLiteral("FSsi")}));
    const QString log = sandbox.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Connected to server but got null user ID")));
    EXPECT_TRUE(log.contains(QStringLiteral("Reset Catalog, new user or differentID 42")));
    EXPECT_TRUE(log.contains(QStringLiteral("Forcing connected status")));

    ASSERT_TRUE(sandbox.sendSignal(SIGTERM));
    ASSERT_TRUE(sandbox.waitForExit(kStopTimeoutMs));
    EXPECT_EQ(sandbox.exitCode(), 0);
    // The catalog is empty and works for the new user ID: the 88-byte file.
    EXPECT_EQ(vttest::readFile(catalogFile).toHex(), (cf::header({.userIdLow = 42}) + cf::emptyLists()).toHex());
    EXPECT_FALSE(QFile::exists(catalogFile + QStringLiteral(".journal")));
}

// Each answer the server gives a check leaves the catalog connected or not
// as it should: a lost tickle, an archived or a failed identity call makes
// the next check log on again; a client that may not take updates stays
// connected and sends no identities. None of it resets the catalog.
TEST_F(VtcldServerConnection, EachTickleOutcomeAndAFailedIdentityCallLeaveTheCatalogAsTheyShould)
{
    const QJsonObject ok = messageAnswer(tickle(0, false, false));
    const QJsonObject lost{{QStringLiteral("close_without_reply"), true}};
    // Two records announced in the 8 bytes of one short record.
    const QByteArray overstated = QByteArray::fromHex("000000020000000100000002");
    const QJsonObject identitiesOverstated = vttest::BinaryProtocolStandin::serverReplyAnswer(
        QStringLiteral("FSsi"), QJsonArray{0, int(overstated.size())}, overstated);
    // Each code takes its answers in turn; the last one repeats.
    server.setScript(
        QJsonObject{{QStringLiteral("replies"),
                     QJsonObject{{QStringLiteral("F2BL"), QJsonArray{messageAnswer(allowedLogin(0))}},
                                 {QStringLiteral("VTtk"), QJsonArray{messageAnswer(tickle(0, true, false)), ok, lost,
                                                                     messageAnswer(tickle(0, false, true)), ok}},
                                 {QStringLiteral("FSsi"), QJsonArray{lost, identitiesOverstated, identityAnswer()}},
                                 {QStringLiteral("fsV2"), QJsonArray{fullStatusAnswer()}}}}});

    namespace cf = vttest::catalogfile;
    vttest::Sandbox sandbox;
    const QString dataRoot = sandbox.hostPath(QStringLiteral("/var/Vantrell"));
    prepareClient(sandbox, pki, server);
    if (HasFatalFailure())
        return;
    // The catalog already works for the user ID the server gives.
    ASSERT_TRUE(QDir().mkpath(dataRoot));
    const QString catalogFile = dataRoot + QStringLiteral("/theCatalog");
    ASSERT_TRUE(vttest::writeFile(catalogFile, cf::header({.userIdLow = 42}) + cf::emptyLists()));
    ASSERT_TRUE(sandbox.start({}));

    const QStringList checks{QStringLiteral("F2BL"), QStringLiteral("VTtk"), QStringLiteral("FSsi")};
    const auto seen = [&] {
        QStringList result = codes(server);
        result.removeIf([&](const QString &code) { return !checks.contains(code); });
        return result;
    };
    // One check per line, with what its answers leave.
    const QStringList expected =
        QStringList{QStringLiteral("F2BL"), QStringLiteral("VTtk"), // not allowed: stays connected
                    QStringLiteral("VTtk"), QStringLiteral("FSsi"), // identity call lost
                    QStringLiteral("F2BL"), QStringLiteral("VTtk"), // tickle lost
                    QStringLiteral("F2BL"), QStringLiteral("VTtk"), // archived
                    QStringLiteral("F2BL"), QStringLiteral("VTtk"), QStringLiteral("FSsi"), // matches overstated
                    QStringLiteral("F2BL"), QStringLiteral("VTtk"), QStringLiteral("FSsi"), // connected
                    QStringLiteral("VTtk")};
    ASSERT_TRUE(vttest::waitUntil([&] { return seen().size() >= expected.size(); }, 7 * kCheckTimeoutMs))
        << seen().join(',').toStdString() << sandbox.logText().toStdString();
    EXPECT_EQ(seen().mid(0, expected.size()), expected) << sandbox.logText().toStdString();

    const QString log = sandbox.logText();
    EXPECT_EQ(log.count(QStringLiteral("Error sending Tickle to Server, reset connection")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Client archived, doing nothing")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Client not allowed, doing nothing")), 1);
    EXPECT_EQ(log.count(QStringLiteral("WARN: identity call failed, aborting from check for new model")), 2);
    EXPECT_FALSE(log.contains(QStringLiteral("Reset Catalog"))) << log.toStdString();

    ASSERT_TRUE(sandbox.sendSignal(SIGTERM));
    ASSERT_TRUE(sandbox.waitForExit(kStopTimeoutMs));
    EXPECT_EQ(sandbox.exitCode(), 0);
    EXPECT_EQ(vttest::readFile(catalogFile).toHex(), (cf::header({.userIdLow = 42}) + cf::emptyLists()).toHex());
}

// A full status the server acknowledges counts as a connection, also when
// the log-on gave no user ID: the checks after it send no tickle without
// one, and change nothing.
TEST_F(VtcldServerConnection, ConnectedWithoutAUserIdTheChecksSendNoTickle)
{
    gpb_client::LoginResponse nobody;
    nobody.set_last_user_id(0);
    nobody.set_user_allowed(false);
    nobody.set_last_model_version(0);
    server.setScript(
        QJsonObject{{QStringLiteral("replies"),
                     QJsonObject{{QStringLiteral("F2BL"), QJsonArray{messageAnswer(nobody)}},
                                 {QStringLiteral("VTtk"), QJsonArray{messageAnswer(tickle(0, false, false))}},
                                 {QStringLiteral("fsV2"), QJsonArray{fullStatusAnswer()}}}}});
    vttest::Sandbox sandbox;
    prepareClient(sandbox, pki, server);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(sandbox.start({}));
    ASSERT_TRUE(sandbox.waitForLogLine(QStringLiteral("Connected to server but got null user ID"), kStartTimeoutMs))
        << sandbox.logText().toStdString();
    // A change of the preferences runs the express scanners, whose end runs
    // the first verification with its full status outside the cycle.
    ASSERT_TRUE(sandbox.setPreferences(clientPreferences(server, 101)));
    ASSERT_TRUE(vttest::waitUntil([&] { return codes(server).contains(QStringLiteral("fsV2")); }, kCycleTimeoutMs))
        << codes(server).join(',').toStdString() << sandbox.logText().toStdString();
    const QString line = QStringLiteral("No User Id yet, tickle could not be sent");
    ASSERT_TRUE(sandbox.waitForLogLine(line, kCycleTimeoutMs)) << sandbox.logText().toStdString();
    const qsizetype logons = codes(server).count(QStringLiteral("F2BL"));
    ASSERT_TRUE(vttest::waitUntil([&] { return sandbox.logText().count(line) >= 3; }, 3 * kCheckTimeoutMs))
        << sandbox.logText().toStdString();
    EXPECT_EQ(codes(server).count(QStringLiteral("F2BL")), logons);
    EXPECT_FALSE(codes(server).contains(QStringLiteral("VTtk"))) << codes(server).join(',').toStdString();

    ASSERT_TRUE(sandbox.sendSignal(SIGTERM));
    ASSERT_TRUE(sandbox.waitForExit(kStopTimeoutMs));
    EXPECT_EQ(sandbox.exitCode(), 0);
}

} // namespace
