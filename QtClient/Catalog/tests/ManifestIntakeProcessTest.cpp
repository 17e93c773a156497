// The real vtcld through the sandbox against the binary-protocol stand-in:
// a new model's manifests, served from the stand-in's store, become actions
// and status reports, the user manifest is kept under its model and the old
// ones go, smart-filter manifests follow their matches, the restrictions
// become the policy; a manifest of another user fails the intake; an imaging
// client plans from its imaging manifest.
#include "core/ProtobufFraming.h"
#include "testing/BinaryProtocolStandin.h"
#include "testing/ManifestFiles.h"
#include "testing/Sandbox.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"
#include "vantrell/vt_gpb/KioskProtocol.pb.h"
#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QDataStream>
#include <QFile>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 30000;
constexpr int kIntakeTimeoutMs = 60000;
constexpr quint64 kUserId = 42;
constexpr quint32 kHour = 3600; // seconds

QJsonObject messageAnswer(const google::protobuf::Message &message)
{
    return vttest::BinaryProtocolStandin::messageAnswer(VT::serializeMessage(message));
}

QJsonObject replyAnswer(const QString &code, const QByteArray &payload = {})
{
    return vttest::BinaryProtocolStandin::serverReplyAnswer(code, QJsonArray{0, int(payload.size()), 0, 0, 0},
                                                            payload);
}

// One smart-filter match (16-byte form) with the given ucgID.
QByteArray oneMatch(quint32 smartFilterId, quint64 ucgId)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint32(1) << smartFilterId << ucgId << quint32(1700000000);
    return bytes;
}

gpb_client::UserManifestFileset record(quint32 revision, quint32 filesetId, quint32 association, quint32 distance)
{
    gpb_client::UserManifestFileset f;
    f.set_revision_id(revision);
    f.set_version(1);
    f.set_id(filesetId);
    f.set_association_id(association);
    f.set_distance_to_target(distance);
    f.set_fileset_name("fs" + std::to_string(revision));
    return f;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class ManifestIntakeProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pki.createStandardSet()) << qPrintable(m_pki.errorString());
        ASSERT_TRUE(m_store.isValid());
        ASSERT_TRUE(m_server.start()) << qPrintable(m_server.error());
        ASSERT_TRUE(m_sandbox.installClientIdentity(m_pki.certPath(QStringLiteral("client")),
                                                    m_pki.keyPath(QStringLiteral("client")),
                                                    {m_pki.certPath(QStringLiteral("ca"))}));
        ASSERT_TRUE(m_sandbox.setPreferences(QStringLiteral("[General]\ndebugLevel=99\nserver=127.0.0.1\nprimaryPort=%1\n"
                                                            "tickleInterval=1\nvtUser=desk-7\nsyncComputerName=0\n"
                                                            "monitorPort=%2\nkioskPort=%3\n")
                                                 .arg(m_server.port() - 2)
                                                 .arg(freePort())
                                                 .arg(freePort())
                                                 .toUtf8()));
    }

    void serve(int model, const QByteArray &identities, const QJsonObject &more = {})
    {
        gpb_client::LoginResponse login;
        login.set_last_user_id(kUserId);
        login.set_user_allowed(true);
        login.set_last_model_version(0);
        gpb_client::TickleResponse tickle;
        tickle.set_last_model_version(model);
        tickle.set_user_locked(false);
        tickle.set_user_archived(false);
        gpb_client::RestrictionsResponse restrictions;
        restrictions.set_contents("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                  "<key>payloads</key><array><dict><key>bundle_id</key>"
                                  "<string>com.vantrell.policy.software_update</string><key>fsId</key>"
                                  "<integer>12</integer></dict></array></dict></plist>\n");
        QJsonObject replies{{QStringLiteral("F2BL"), QJsonArray{messageAnswer(login)}},
                            {QStringLiteral("VTIL"), QJsonArray{messageAnswer(login)}},
                            {QStringLiteral("VTtk"), QJsonArray{messageAnswer(tickle)}},
                            {QStringLiteral("FSsi"), QJsonArray{replyAnswer(QStringLiteral("FSsi"), identities)}},
                            {QStringLiteral("VTgr"), QJsonArray{messageAnswer(restrictions)}},
                            {QStringLiteral("ssV2"), QJsonArray{replyAnswer(QStringLiteral("ssV2"))}},
                            {QStringLiteral("fsV2"), QJsonArray{replyAnswer(QStringLiteral("fsV2"))}},
                            {QStringLiteral("FKCL"), QJsonArray{messageAnswer(gpb_kiosk::KioskCategoryResponse())}}};
        for (auto it = more.begin(); it != more.end(); ++it)
            replies.insert(it.key(), it.value());
        m_server.setScript(QJsonObject{{QStringLiteral("replies"), replies}, {QStringLiteral("store"), m_store.path()}});
    }

    QString data(const QString &name) const { return m_sandbox.hostPath(QStringLiteral("/var/Vantrell/") + name); }

    // Revision to the statuses reported for it, in order.
    QMap<quint32, QList<qint32>> reports() const
    {
        QMap<quint32, QList<qint32>> out;
        for (const vttest::BinaryRequestRecord &r : m_server.requests()) {
            if (r.code != QLatin1String("ssV2"))
                continue;
            gpb_client::FilesetStatus status;
            if (status.ParseFromString(r.payload.toStdString()))
                out[status.fs_revision_id()].append(status.status());
        }
        return out;
    }

    void stop()
    {
        ASSERT_TRUE(m_sandbox.sendSignal(SIGTERM));
        ASSERT_TRUE(m_sandbox.waitForExit(kStopTimeoutMs));
        EXPECT_EQ(m_sandbox.exitCode(), 0);
    }

    // The "-s" report of the stopped daemon's catalog.
    QString statusReport()
    {
        vttest::Sandbox tool(m_sandbox);
        const vttest::ToolRun run = vttest::finishRun(tool, tool.start({QStringLiteral("-s")}), 30000);
        EXPECT_TRUE(run.finished);
        return QString::fromLocal8Bit(run.out);
    }

    QTemporaryDir m_dir;
    vttest::TestPki m_pki{m_dir.path()};
    QTemporaryDir m_store;
    vttest::BinaryProtocolStandin m_server{m_pki.certPath(QStringLiteral("server")),
                                           m_pki.keyPath(QStringLiteral("server"))};
    vttest::Sandbox m_sandbox;
};

TEST_F(ManifestIntakeProcess, ANewModelBecomesActionsAndReportsAndKeepsItsManifest)
{
    const quint32 now = quint32(QDateTime::currentSecsSinceEpoch());
    // 12 loses against 11 (another association, same fileset): 24. 20
    // comes later than the revision 7 it needs, which is in place by then
    // under 7's own times: 137.
    const gpb_client::UserManifestFileset needed = record(7, 1, 300, 0);
    gpb_client::UserManifestFileset dependent = record(20, 9, 400, 2);
    dependent.set_activate_time(now + 48 * kHour);
    gpb_client::UserFilesetDependency *d = dependent.add_dependencies();
    d->set_fileset_revision_id(7);
    d->set_version(1);
    d->set_fileset_id(1);
    const gpb_client::UserManifest user = vttest::userManifest(
        7, kUserId, {record(11, 2, 100, 1), record(12, 2, 200, 2), needed, dependent});
    ASSERT_TRUE(vttest::writeManifestFile(m_store.filePath(QStringLiteral("M42")), user));
    ASSERT_TRUE(vttest::writeManifestFile(m_store.filePath(QStringLiteral("S17")),
                                          vttest::userManifest(7, 999, {record(31, 3, 500, 1)})));
    for (int model : {3, 4, 5, 6})
        ASSERT_TRUE(vttest::writeManifestFile(data(QStringLiteral("VTEUM%1").arg(model)),
                                              vttest::userManifest(model, kUserId)));
    ASSERT_TRUE(vttest::writeFile(data(QStringLiteral("ESF23M")), "no longer matched"));
    serve(7, oneMatch(5, 17));

    ASSERT_TRUE(m_sandbox.start({}));
    ASSERT_TRUE(vttest::waitUntil([&] { return QFile::exists(data(QStringLiteral("VTEUM7"))); }, kIntakeTimeoutMs))
        << m_sandbox.logText().toStdString();
    ASSERT_TRUE(vttest::waitUntil([&] { return reports().contains(20); }, kIntakeTimeoutMs))
        << m_sandbox.logText().toStdString();
    stop();

    const QMap<quint32, QList<qint32>> sent = reports();
    EXPECT_EQ(sent.value(12).value(0), 24);
    EXPECT_EQ(sent.value(20).value(0), 137);
    EXPECT_FALSE(QFile::exists(data(QStringLiteral("newUserManifest"))));
    for (const char *kept : {"VTEUM7", "VTEUM6", "ESF17M"})
        EXPECT_TRUE(QFile::exists(data(QLatin1String(kept)))) << kept;
    for (const char *gone : {"VTEUM5", "VTEUM4", "VTEUM3", "ESF23M"})
        EXPECT_FALSE(QFile::exists(data(QLatin1String(gone)))) << gone;
    EXPECT_TRUE(vttest::readFile(data(QStringLiteral("policy.data"))).contains("com.vantrell.policy.software_update"));

    const QString report = statusReport();
    EXPECT_TRUE(report.contains(QStringLiteral("Current Model Number: 7"))) << qPrintable(report);
    for (quint32 revision : {11u, 7u, 31u})
        EXPECT_TRUE(report.contains(QStringLiteral("revision ID:%1,").arg(revision))) << revision;
    for (quint32 revision : {12u, 20u})
        EXPECT_FALSE(report.contains(QStringLiteral("revision ID:%1,").arg(revision))) << revision;
}

TEST_F(ManifestIntakeProcess, AManifestOfAnotherUserIsDeletedAndTheIntakeFails)
{
    ASSERT_TRUE(vttest::writeManifestFile(m_store.filePath(QStringLiteral("M42")),
                                          vttest::userManifest(7, 815, {record(11, 2, 100, 1)})));
    serve(7, {});
    ASSERT_TRUE(m_sandbox.start({}));
    ASSERT_TRUE(m_sandbox.waitForLogLine(
        QStringLiteral("[updateWorklistFromManifests] Could not process manifest file, disconnecting"), kIntakeTimeoutMs))
        << m_sandbox.logText().toStdString();
    stop();
    const QString log = m_sandbox.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("user ID = 42, ID in Manifest = 815. Manifest deleted, update the model to "
                                            "get this client working")));
    EXPECT_FALSE(QFile::exists(data(QStringLiteral("VTEUM7"))));
    EXPECT_FALSE(statusReport().contains(QStringLiteral("revision ID:11,")));
}

TEST_F(ManifestIntakeProcess, AnImagingClientPlansFromItsImagingManifest)
{
    ASSERT_TRUE(vttest::writeImagingManifestFile(
        m_store.filePath(QStringLiteral("I42")), 7,
        {{99,
          {{198, 1, 0, 0, false, 19, QStringLiteral("appliance")},
           {199, 1, 0, 0, false, 19, QStringLiteral("appliance")},
           {401, 1, 0, 0, true, 40, QStringLiteral("Driver Pack")}},
          QStringLiteral("one"),
          QStringLiteral("two"),
          {},
          false}}));
    serve(7, {});
    ASSERT_TRUE(m_sandbox.start({QStringLiteral("--imaging")}));
    ASSERT_TRUE(vttest::waitUntil([&] { return QFile::exists(data(QStringLiteral("VTIM7"))); }, kIntakeTimeoutMs))
        << m_sandbox.logText().toStdString();
    stop();
    const QString report = statusReport();
    // Planned, the revision is listed among the actions; once the worklist
    // pass has tried it (its container is not served here), among the
    // statuses. 198 and 199 are in neither list.
    const auto listed = [&report](int revision) {
        return report.contains(QRegularExpression(QStringLiteral("revision ID[: ]%1,").arg(revision)));
    };
    EXPECT_TRUE(listed(401)) << qPrintable(report);
    EXPECT_FALSE(listed(198)) << qPrintable(report);
    EXPECT_FALSE(listed(199)) << qPrintable(report);
    EXPECT_FALSE(m_sandbox.logText().contains(QStringLiteral("Invalid Imaging Manifest file found")));
}

} // namespace
