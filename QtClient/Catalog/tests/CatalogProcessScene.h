#pragma once

#include "QtClient/Catalog/tests/FilesetFileRecords.h"
#include "QtClient/Catalog/tests/RequirementScripts.h"
#include "core/ProtobufFraming.h"
#include "testing/BinaryProtocolStandin.h"
#include "testing/ContainerFixture.h"
#include "testing/LoginManagerStandIn.h"
#include "testing/ManifestFiles.h"
#include "testing/Sandbox.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"
#include "vantrell/vt_gpb/KioskProtocol.pb.h"
#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

// The real vtcld in the sandbox against the binary-protocol stand-in as the
// management server: the client's identity from a test PKI, preferences that
// reach the stand-in every second, the stand-in's answers to the requests of
// logon, model check and status, and its store for manifests, containers and
// file forks.
namespace catalogtest {

inline QJsonObject messageAnswer(const google::protobuf::Message &message)
{
    return vttest::BinaryProtocolStandin::messageAnswer(VT::serializeMessage(message));
}

inline QJsonObject replyAnswer(const QString &code, const QByteArray &payload = {})
{
    return vttest::BinaryProtocolStandin::serverReplyAnswer(code, QJsonArray{0, int(payload.size()), 0, 0, 0}, payload);
}

inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A user manifest record of revision 1 of the fileset.
inline gpb_client::UserManifestFileset manifestRecord(quint32 revision, quint32 filesetId, quint32 association = 100,
                                                      quint32 distance = 1)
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

inline void addDependency(gpb_client::UserManifestFileset &record, quint32 revision, quint32 filesetId)
{
    gpb_client::UserFilesetDependency *d = record.add_dependencies();
    d->set_fileset_revision_id(revision);
    d->set_version(1);
    d->set_fileset_id(filesetId);
}

// Where file <id> of revision r lands in the sandbox: "/var/log/set<r>/f<id>.txt".
// Outside the sandbox only /var, /var/log and what the sandbox binds there are
// its own, so a fileset's folders stay below them.
inline QString sandboxTarget(quint32 revision, int fileId)
{
    return QStringLiteral("/var/log/set%1/f%2.txt").arg(revision).arg(fileId);
}

// Revision r of fileset r / 10 (version 1), whose files go to sandboxTarget.
inline QJsonObject sandboxFileset(quint32 revision, const QList<std::pair<int, const char *>> &files,
                                  const QJsonObject &properties = {})
{
    const QJsonArray records = filesetFileRecords(files);
    const auto folder = [](int id, int parent, const QString &name) {
        return QJsonObject{
            {QStringLiteral("folderId"), id}, {QStringLiteral("parentId"), parent}, {QStringLiteral("name"), name}};
    };
    return QJsonObject{{QStringLiteral("revisionId"), qint64(revision)},
                       {QStringLiteral("version"), 1},
                       {QStringLiteral("filesetId"), qint64(revision / 10)},
                       {QStringLiteral("properties"), properties},
                       {QStringLiteral("folders"),
                        QJsonArray{folder(201, 99, QStringLiteral("var")), folder(202, 201, QStringLiteral("log")),
                                   folder(200, 202, QStringLiteral("set%1").arg(revision))}},
                       {QStringLiteral("files"), records}};
}

class ProcessScene : public ::testing::Test
{
protected:
    static constexpr quint64 kUserId = 42;
    static constexpr int kStopTimeoutMs = 30000;

    void SetUp() override
    {
        ASSERT_TRUE(m_pki.createStandardSet()) << qPrintable(m_pki.errorString());
        ASSERT_TRUE(m_store.isValid());
        ASSERT_TRUE(m_server.start()) << qPrintable(m_server.error());
        ASSERT_TRUE(m_sandbox.installClientIdentity(m_pki.certPath(QStringLiteral("client")),
                                                    m_pki.keyPath(QStringLiteral("client")),
                                                    {m_pki.certPath(QStringLiteral("ca"))}));
        writePreferences();
    }

    // The preferences file, with more lines ("key=value\n") when given.
    void writePreferences(const QString &more = {})
    {
        const QString text = QStringLiteral("[General]\ndebugLevel=99\nserver=127.0.0.1\nprimaryPort=%1\n"
                                            "tickleInterval=1\nvtUser=desk-7\nsyncComputerName=0\n"
                                            "monitorPort=%2\nkioskPort=%3\n")
                                 .arg(m_server.port() - 2)
                                 .arg(m_monitorPort)
                                 .arg(m_kioskPort);
        ASSERT_TRUE(m_sandbox.setPreferences((text + more).toUtf8()));
    }

    // The tickle's answer: the model number and the server's standing.
    static gpb_client::TickleResponse tickle(int model, bool locked = false)
    {
        gpb_client::TickleResponse reply;
        reply.set_last_model_version(model);
        reply.set_user_locked(locked);
        reply.set_user_archived(false);
        return reply;
    }

    // Logon as allowed user 42 at model 0, tickles at the model, the
    // identities (smart-filter matches), status requests acknowledged, the
    // store behind the file requests; `more` replaces or adds answers.
    void serve(int model, const QByteArray &identities = {}, const QJsonObject &more = {})
    {
        gpb_client::LoginResponse login;
        login.set_last_user_id(kUserId);
        login.set_user_allowed(true);
        login.set_last_model_version(0);
        gpb_client::TickleResponse ticklePlain = tickle(model);
        if (m_managementMode) {
            login.set_management_mode(*m_managementMode);
            ticklePlain.set_management_mode(*m_managementMode);
        }
        gpb_client::RestrictionsResponse restrictions;
        restrictions.set_contents("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                  "<key>payloads</key><array><dict><key>bundle_id</key>"
                                  "<string>com.vantrell.policy.software_update</string><key>fsId</key>"
                                  "<integer>12</integer></dict></array></dict></plist>\n");
        QJsonObject replies{{QStringLiteral("F2BL"), QJsonArray{messageAnswer(login)}},
                            {QStringLiteral("VTIL"), QJsonArray{messageAnswer(login)}},
                            {QStringLiteral("VTtk"), QJsonArray{messageAnswer(ticklePlain)}},
                            {QStringLiteral("FSsi"), QJsonArray{replyAnswer(QStringLiteral("FSsi"), identities)}},
                            {QStringLiteral("VTgr"), QJsonArray{messageAnswer(restrictions)}},
                            {QStringLiteral("ssV2"), QJsonArray{replyAnswer(QStringLiteral("ssV2"))}},
                            {QStringLiteral("fsV2"), QJsonArray{replyAnswer(QStringLiteral("fsV2"))}},
                            {QStringLiteral("FKCL"), QJsonArray{messageAnswer(gpb_kiosk::KioskCategoryResponse())}}};
        for (auto it = more.begin(); it != more.end(); ++it)
            replies.insert(it.key(), it.value());
        m_server.setScript(
            QJsonObject{{QStringLiteral("replies"), replies}, {QStringLiteral("store"), m_store.path()}});
    }

    // The user manifest of the model in the stand-in's store.
    void assign(int model, const QList<gpb_client::UserManifestFileset> &records)
    {
        ASSERT_TRUE(vttest::writeManifestFile(m_store.filePath(QStringLiteral("M%1").arg(kUserId)),
                                              vttest::userManifest(model, kUserId, records)));
    }
    // A container and its file forks in the stand-in's store.
    void offer(const QJsonObject &description) { ASSERT_TRUE(vttest::writeFilesetStore(description, m_store.path())); }

    // Starts vtcld with a login manager that knows the stand-in's sessions.
    bool startWithLogins(const vttest::LoginManagerStandIn &logins, const QStringList &arguments = {})
    {
        return m_sandbox.startProgram(QStringLiteral("sh"), logins.shellArguments(vttest::vtcldBinary(), arguments));
    }

    QString data(const QString &name) const { return m_sandbox.hostPath(QStringLiteral("/var/Vantrell/") + name); }
    QString target(quint32 revision, int fileId) const { return m_sandbox.hostPath(sandboxTarget(revision, fileId)); }

    int requestCount(const QString &code) const
    {
        int n = 0;
        for (const vttest::BinaryRequestRecord &r : m_server.requests())
            n += r.code == code ? 1 : 0;
        return n;
    }
    // Waits until the stand-in has seen `count` more tickles: more cycles of
    // the daemon have passed (a deadline, never a measure).
    bool waitForTickles(int count, int timeoutMs = 60000) const
    {
        const int until = requestCount(QStringLiteral("VTtk")) + count;
        return vttest::waitUntil([&] { return requestCount(QStringLiteral("VTtk")) >= until; }, timeoutMs, 100);
    }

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
    bool reported(quint32 revision, qint32 status) const { return reports().value(revision).contains(status); }
    bool waitForReport(quint32 revision, qint32 status, int timeoutMs = 60000) const
    {
        return vttest::waitUntil([&] { return reported(revision, status); }, timeoutMs, 100);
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
    // The management mode code that logon and tickles announce (1: inventory
    // only); none when unset.
    std::optional<quint32> m_managementMode;
    const quint16 m_kioskPort = freePort();
    const quint16 m_monitorPort = freePort();
};

} // namespace catalogtest
