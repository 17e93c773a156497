// The real vtcld through the sandbox against the stand-in management server
// over the binary request protocol: logon, tickles at the tickle interval and
// the standing the replies give; the policy the restrictions reply delivers.
#include "core/ProtobufFraming.h"
#include "testing/BinaryProtocolStandin.h"
#include "testing/Sandbox.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"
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
constexpr int kCycleTimeoutMs = 60000;

QJsonObject messageAnswer(const google::protobuf::Message &message)
{
    return vttest::BinaryProtocolStandin::messageAnswer(VT::serializeMessage(message));
}

gpb_client::TickleResponse tickle(int model, bool locked, bool archived)
{
    gpb_client::TickleResponse reply;
    reply.set_last_model_version(model);
    reply.set_user_locked(locked);
    reply.set_user_archived(archived);
    return reply;
}

QStringList codes(const vttest::BinaryProtocolStandin &server)
{
    QStringList result;
    for (const vttest::BinaryRequestRecord &r : server.requests())
        result << r.code;
    return result;
}

TEST(VtcldServerConnection, LogsOnTicklesAtTheIntervalAndFollowsTheServersStanding)
{
    QTemporaryDir dir;
    vttest::TestPki pki(dir.path());
    ASSERT_TRUE(pki.createStandardSet()) << qPrintable(pki.errorString());
    vttest::BinaryProtocolStandin server(pki.certPath(QStringLiteral("server")), pki.keyPath(QStringLiteral("server")));
    ASSERT_TRUE(server.start()) << qPrintable(server.error());

    gpb_client::LoginResponse login;
    login.set_last_user_id(42);
    login.set_user_allowed(true);
    login.set_last_model_version(7);
    gpb_client::RestrictionsResponse restrictions;
    // The restrictions reply delivers a policy with one software update.
    restrictions.set_contents("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                              "<key>payloads</key><array><dict><key>bundle_id</key>"
                              "<string>com.vantrell.policy.software_update</string><key>fsId</key>"
                              "<integer>12</integer></dict></array></dict></plist>\n");
    // Allowed with a new model, then locked, then archived (repeated).
    server.setScript(
        QJsonObject{{QStringLiteral("replies"),
                     QJsonObject{{QStringLiteral("F2BL"), QJsonArray{messageAnswer(login)}},
                                 {QStringLiteral("VTgr"), QJsonArray{messageAnswer(restrictions)}},
                                 {QStringLiteral("VTtk"), QJsonArray{messageAnswer(tickle(8, false, false)),
                                                                     messageAnswer(tickle(8, true, false)),
                                                                     messageAnswer(tickle(8, false, true))}}}}});

    vttest::Sandbox sandbox;
    const QString dataRoot = sandbox.hostPath(QStringLiteral("/var/Vantrell"));
    ASSERT_TRUE(sandbox.installClientIdentity(pki.certPath(QStringLiteral("client")),
                                              pki.keyPath(QStringLiteral("client")),
                                              {pki.certPath(QStringLiteral("ca"))}));
    ASSERT_TRUE(sandbox.setPreferences(QStringLiteral("[General]\ndebugLevel=99\nserver=127.0.0.1\nprimaryPort=%1\n"
                                                      "tickleInterval=1\nvtUser=desk-7\nsyncComputerName=0\n")
                                           .arg(server.port() - 2)
                                           .toUtf8()));
    ASSERT_TRUE(sandbox.start({}));
    ASSERT_TRUE(sandbox.waitForLogLine(QStringLiteral("Login succeeded, userID is now 42."), kStartTimeoutMs))
        << sandbox.logText().toStdString();

    // The archived reply disconnects the catalog: the next check logs on
    // again, and tickles follow each logon.
    ASSERT_TRUE(vttest::waitUntil([&] { return codes(server).count(QStringLiteral("F2BL")) >= 2; }, kCycleTimeoutMs))
        << codes(server).join(',').toStdString() << sandbox.logText().toStdString();
    const QStringList seen = codes(server);
    // A new model number (7 at logon, 8 in the first tickle) brings the
    // restrictions request.
    EXPECT_EQ(seen.mid(0, 7), (QStringList{QStringLiteral("F2BL"), QStringLiteral("VTgr"), QStringLiteral("VTtk"),
                                           QStringLiteral("VTgr"), QStringLiteral("VTtk"), QStringLiteral("VTtk"),
                                           QStringLiteral("F2BL")}))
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

} // namespace
