// The real vtcld through the sandbox against the scenario's management side,
// in a network namespace of the test's own (the client's bus and REST ports
// are fixed): the client enrols, logs on, takes its manifest, downloads,
// verifies and activates the filesets into the sandbox's private /srv,
// reports their statuses (over the bus once it is up, as its other requests of
// the binary protocol), uploads its inventory and answers a remote command
// over the bus; a second manifest state (one fileset updated, one withdrawn)
// converges as well, also when the management side or the bus restarts, a
// download is cut part-way, or the daemon is killed during an activation.
#include "QtClient/FilesetContainer/tests/ActivationWorld.h"
#include "testing/Sandbox.h"
#include "testing/ScenarioStandin.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

#include <unistd.h>

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 30000;
// Several cycles of a loaded machine: a deadline, never a measure.
constexpr int kConvergeTimeoutMs = 100000;
constexpr int kRemoteCommandMs = 3000;
// The whole test, run in its own network namespace: two manifests and a fault.
constexpr int kChildTimeoutMs = 240000;

class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the sandbox needs root";
        m_handedOver = vttest::handedToPrivateNetworkChild(kChildTimeoutMs);
        if (m_handedOver)
            return;
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_standin.start()) << qPrintable(m_standin.error());
        m_sandbox.addPrivateFolder(vttest::ScenarioStandin::privateFolder());
        ASSERT_TRUE(m_standin.prepareClient(m_sandbox.root()));
    }

    void TearDown() override
    {
        for (vttest::Sandbox *run : {&m_sandbox, m_restarted.get()}) {
            if (!m_handedOver && run && run->pid() > 0) {
                run->sendSignal(SIGTERM);
                run->waitForExit(kStopTimeoutMs);
            }
        }
    }

    // The daemon on the first manifest: started, logged on, converged.
    void convergeOnTheFirstManifest()
    {
        ASSERT_TRUE(m_sandbox.start({}));
        ASSERT_TRUE(m_sandbox.waitForLogLine(QStringLiteral("Login succeeded, userID is now 42."), kStartTimeoutMs))
            << m_sandbox.logText().toStdString();
        waitForConvergence();
        if (HasFatalFailure())
            return;
        expectInstalled(1);
    }

    // The second manifest, from now on; the client converges on it and
    // uploads its inventory again.
    void convergeOnTheSecondManifest(const std::function<void()> &meanwhile = {})
    {
        const int uploadsBefore = m_standin.record().inventoryUploads;
        m_busStatusesBefore = m_standin.record().busRequests.value(QStringLiteral("ssV2"));
        m_statusesBefore = received(QStringLiteral("ssV2"));
        ASSERT_TRUE(m_standin.setManifestState(2)) << qPrintable(m_standin.error());
        if (meanwhile)
            meanwhile();
        if (HasFatalFailure())
            return;
        waitForConvergence();
        if (HasFatalFailure())
            return;
        expectInstalled(2);
        ASSERT_TRUE(
            vttest::waitUntil([&] { return m_standin.record().inventoryUploads > uploadsBefore; }, kConvergeTimeoutMs))
            << qPrintable(m_standin.summary());
    }

    // Requests of the code the binary protocol's server received, whichever
    // way they came.
    int received(const QString &code)
    {
        int count = 0;
        for (const vttest::BinaryRequestRecord &r : m_standin.binary().requests())
            count += r.code == code ? 1 : 0;
        return count;
    }

    // The fileset statuses of the last convergence on the second manifest
    // came over the bus, each once (the server's record has no other).
    void expectStatusesOverTheBus()
    {
        const int overBus = m_standin.record().busRequests.value(QStringLiteral("ssV2")) - m_busStatusesBefore;
        EXPECT_GT(overBus, 0) << qPrintable(m_standin.summary()) << "\n" << m_sandbox.logText().toStdString();
        EXPECT_EQ(received(QStringLiteral("ssV2")) - m_statusesBefore, overBus) << qPrintable(m_standin.summary());
    }

    void expectRemoteCommandAnswered()
    {
        // The client answers once its bus connection is up and subscribed.
        const qsizetype before = m_standin.record().remoteAnswers.size();
        ASSERT_TRUE(vttest::waitUntil([&] { return m_standin.askStatus(kRemoteCommandMs); }, kConvergeTimeoutMs))
            << m_sandbox.logText().toStdString();
        const QList<QByteArray> answers = m_standin.record().remoteAnswers;
        ASSERT_EQ(answers.size(), before + 1);
        EXPECT_FALSE(QJsonDocument::fromJson(answers.last()).object().isEmpty()) << answers.last().constData();
    }

    void stopDaemon(vttest::Sandbox &run)
    {
        ASSERT_TRUE(run.sendSignal(SIGTERM));
        ASSERT_TRUE(run.waitForExit(kStopTimeoutMs));
        EXPECT_EQ(run.exitCode(), 0);
        expectDataRootClosed();
    }

    QString target() const { return m_sandbox.hostPath(vttest::ScenarioStandin::targetFolder()); }

    void waitForConvergence()
    {
        ASSERT_TRUE(vttest::waitUntil([&] { return m_standin.converged(); }, kConvergeTimeoutMs))
            << qPrintable(m_standin.summary()) << "\n"
            << m_sandbox.logText().toStdString();
    }

    // Every file and folder of the state's filesets is in the sandbox as its
    // container describes, the withdrawn ones' files are gone, and no
    // half-written file is left below the target folder.
    void expectInstalled(int state)
    {
        const QMap<int, QString> folders{{200, QStringLiteral("/srv")},
                                         {201, QStringLiteral("/srv/vt-scenario")},
                                         {202, QStringLiteral("/srv/vt-scenario/bin")},
                                         {203, QStringLiteral("/srv/vt-scenario/conf")}};
        for (const vttest::ScenarioStandin::Fileset &f : m_standin.filesets(state)) {
            SCOPED_TRACE(f.name.toStdString());
            containertest::expectTreeBelow(m_sandbox.root(), f.description, folders);
        }
        QDirIterator all(target(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
        QStringList names;
        while (all.hasNext())
            names << all.next().mid(target().size());
        names.sort();
        QStringList expected{QStringLiteral("/bin"),  QStringLiteral("/bin/latest"),    QStringLiteral("/bin/tool"),
                             QStringLiteral("/conf"), QStringLiteral("/conf/app.conf"), QStringLiteral("/setup.log")};
        if (state == 1)
            expected << QStringLiteral("/setup.sh");
        else
            expected << QStringLiteral("/conf/extra.conf");
        expected.sort();
        EXPECT_EQ(names.join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')));
    }

    // Once the daemon has stopped, nothing in its data root is left half
    // done: no download, unpacking or catalog change.
    void expectDataRootClosed()
    {
        const QString dataRoot = m_sandbox.hostPath(QStringLiteral("/var/Vantrell"));
        QDirIterator data(dataRoot, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (data.hasNext()) {
            const QString path = data.next();
            for (const char *suffix : {".tmp", ".unpacking", ".journal"})
                EXPECT_FALSE(path.endsWith(QLatin1String(suffix))) << qPrintable(path);
            EXPECT_FALSE(path.startsWith(dataRoot + QStringLiteral("/tmp_data/"))) << qPrintable(path);
        }
    }

    int m_busStatusesBefore = 0;
    int m_statusesBefore = 0;
    bool m_handedOver = false;
    QTemporaryDir m_dir;
    vttest::ScenarioStandin m_standin{m_dir.path(), true};
    vttest::Sandbox m_sandbox;
    std::unique_ptr<vttest::Sandbox> m_restarted; // on m_sandbox's folders
};

TEST_F(EndToEnd, TheClientInstallsItsFilesetsAndConvergesOnTheNextManifest)
{
    if (m_handedOver)
        return;
    convergeOnTheFirstManifest();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(vttest::readFile(target() + QStringLiteral("/setup.log")), "setup ran\n")
        << m_sandbox.logText().toStdString();
    const vttest::ScenarioRecord first = m_standin.record();
    EXPECT_EQ(first.scriptCodes.value(104).value(0, -1), 0) << qPrintable(m_standin.summary());
    EXPECT_GE(first.enrolments, 1);
    ASSERT_TRUE(vttest::waitUntil([&] { return m_standin.record().inventoryUploads >= 1; }, kConvergeTimeoutMs))
        << qPrintable(m_standin.summary());
    expectRemoteCommandAnswered();
    convergeOnTheSecondManifest();
    if (HasFatalFailure())
        return;
    expectStatusesOverTheBus();
    // The full statuses and the tickles travel the bus as well once it is up.
    for (const char *code : {"fsV2", "VTtk"})
        EXPECT_GT(m_standin.record().busRequests.value(QLatin1String(code)), 0) << code << "\n"
                                                                                << qPrintable(m_standin.summary());
    stopDaemon(m_sandbox);
}

TEST_F(EndToEnd, TheManagementSideRestartsAndTheClientConverges)
{
    if (m_handedOver)
        return;
    convergeOnTheFirstManifest();
    if (HasFatalFailure())
        return;
    const int logons = m_standin.record().logons;
    // The new manifest comes from a server that goes away for a while.
    convergeOnTheSecondManifest([&] {
        m_standin.stop();
        QThread::sleep(3);
        ASSERT_TRUE(m_standin.restart()) << qPrintable(m_standin.error());
    });
    if (HasFatalFailure())
        return;
    EXPECT_GT(m_standin.record().logons, logons) << qPrintable(m_standin.summary());
    stopDaemon(m_sandbox);
}

TEST_F(EndToEnd, TheBusRestartsAndTheClientAnswersAgain)
{
    if (m_handedOver)
        return;
    convergeOnTheFirstManifest();
    if (HasFatalFailure())
        return;
    expectRemoteCommandAnswered();
    ASSERT_TRUE(m_standin.restartBus()) << qPrintable(m_standin.error());
    expectRemoteCommandAnswered();
    // Its requests go back to the bus.
    convergeOnTheSecondManifest();
    if (HasFatalFailure())
        return;
    expectStatusesOverTheBus();
    stopDaemon(m_sandbox);
}

TEST_F(EndToEnd, ADownloadCutPartWayIsFetchedAgain)
{
    if (m_handedOver)
        return;
    convergeOnTheFirstManifest();
    if (HasFatalFailure())
        return;
    const auto downloads = [&] {
        qsizetype count = 0;
        for (const vttest::BinaryRequestRecord &r : m_standin.binary().requests())
            count += r.code == QLatin1String("dLAF") ? 1 : 0;
        return count;
    };
    const qsizetype before = downloads();
    // The updated fileset's first download of its files ends after 10 of
    // their 20 bytes (the first file whole, the second cut); the next one is
    // whole.
    convergeOnTheSecondManifest([&] { m_standin.cutNextDownload(10); });
    if (HasFatalFailure())
        return;
    EXPECT_GE(downloads(), before + 2) << qPrintable(m_standin.summary());
    stopDaemon(m_sandbox);
}

TEST_F(EndToEnd, TheDaemonKilledDuringAnActivationConvergesWhenStartedAgain)
{
    if (m_handedOver)
        return;
    // The Setup script holds its activation for long enough to be killed in.
    m_standin.setSetupScriptPause(4);
    ASSERT_TRUE(m_standin.setManifestState(1));
    ASSERT_TRUE(m_sandbox.start({}));
    ASSERT_TRUE(m_sandbox.waitForLogLine(
        QStringLiteral("Running all executables in Fileset ID 13, revision ID 104, state=Activation Scripts"),
        kConvergeTimeoutMs))
        << m_sandbox.logText().toStdString();
    ASSERT_TRUE(m_sandbox.sendSignal(SIGKILL));
    ASSERT_TRUE(m_sandbox.waitForExit(kStopTimeoutMs));
    EXPECT_NE(m_standin.record().lastStatus(104), 4) << qPrintable(m_standin.summary());

    m_restarted = std::make_unique<vttest::Sandbox>(m_sandbox);
    m_restarted->addPrivateFolder(vttest::ScenarioStandin::privateFolder());
    ASSERT_TRUE(m_restarted->start({}));
    ASSERT_TRUE(vttest::waitUntil([&] { return m_standin.converged(); }, kConvergeTimeoutMs))
        << qPrintable(m_standin.summary()) << "\n"
        << m_restarted->logText().toStdString();
    expectInstalled(1);
    convergeOnTheSecondManifest();
    if (HasFatalFailure())
        return;
    stopDaemon(*m_restarted);
}

} // namespace
