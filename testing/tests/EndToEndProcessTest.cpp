// The real vtcld through the sandbox against the scenario's management side:
// the client logs on, takes its manifest, downloads, verifies and activates
// the filesets into the sandbox's private /srv, reports their statuses and
// uploads its inventory; a second manifest state (one fileset updated, one
// withdrawn) converges as well.
#include "QtClient/FilesetContainer/tests/ActivationWorld.h"
#include "testing/Sandbox.h"
#include "testing/ScenarioStandin.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 30000;
// Several cycles of a loaded machine: a deadline, never a measure.
constexpr int kConvergeTimeoutMs = 100000;

class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the sandbox needs root";
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_standin.start()) << qPrintable(m_standin.error());
        m_sandbox.addPrivateFolder(vttest::ScenarioStandin::privateFolder());
        ASSERT_TRUE(m_standin.prepareClient(m_sandbox.root()));
    }

    void TearDown() override
    {
        if (m_sandbox.pid() > 0) {
            m_sandbox.sendSignal(SIGTERM);
            m_sandbox.waitForExit(kStopTimeoutMs);
        }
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
        QStringList expected{QStringLiteral("/bin"), QStringLiteral("/bin/latest"), QStringLiteral("/bin/tool"),
                             QStringLiteral("/conf"), QStringLiteral("/conf/app.conf"), QStringLiteral("/setup.log")};
        if (state == 1)
            expected << QStringLiteral("/setup.sh");
        else
            expected << QStringLiteral("/conf/extra.conf");
        expected.sort();
        EXPECT_EQ(names.join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')));
    }

    QTemporaryDir m_dir;
    vttest::ScenarioStandin m_standin{m_dir.path()};
    vttest::Sandbox m_sandbox;
};

TEST_F(EndToEnd, TheClientInstallsItsFilesetsAndConvergesOnTheNextManifest)
{
    ASSERT_TRUE(m_sandbox.start({}));
    ASSERT_TRUE(m_sandbox.waitForLogLine(QStringLiteral("Login succeeded, userID is now 42."), kStartTimeoutMs))
        << m_sandbox.logText().toStdString();
    waitForConvergence();
    if (HasFatalFailure())
        return;
    expectInstalled(1);
    EXPECT_EQ(vttest::readFile(target() + QStringLiteral("/setup.log")), "setup ran\n")
        << m_sandbox.logText().toStdString();
    const vttest::ScenarioRecord first = m_standin.record();
    EXPECT_EQ(first.scriptCodes.value(104).value(0, -1), 0) << qPrintable(m_standin.summary());
    ASSERT_TRUE(vttest::waitUntil([&] { return m_standin.record().inventoryUploads >= 1; }, kConvergeTimeoutMs))
        << qPrintable(m_standin.summary());

    const int uploadsBefore = m_standin.record().inventoryUploads;
    ASSERT_TRUE(m_standin.setManifestState(2)) << qPrintable(m_standin.error());
    waitForConvergence();
    if (HasFatalFailure())
        return;
    expectInstalled(2);
    ASSERT_TRUE(vttest::waitUntil([&] { return m_standin.record().inventoryUploads > uploadsBefore; },
                                  kConvergeTimeoutMs))
        << qPrintable(m_standin.summary());

    ASSERT_TRUE(m_sandbox.sendSignal(SIGTERM));
    ASSERT_TRUE(m_sandbox.waitForExit(kStopTimeoutMs));
    EXPECT_EQ(m_sandbox.exitCode(), 0);
}

} // namespace
