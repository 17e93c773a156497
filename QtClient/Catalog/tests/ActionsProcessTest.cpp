// The real vtcld through the sandbox against the binary-protocol stand-in,
// which serves the manifests, containers and file forks of its store:
// assigned filesets are checked, downloaded and activated into the sandbox,
// real requirement scripts decide what is installed, two revisions that need
// each other both end active, a reboot with nobody logged in is asked of the
// system (which the sandbox refuses), and a termination request ends the
// worklist after the running action.
#include "QtClient/Catalog/tests/CatalogProcessScene.h"

#include <QFileInfo>
#include <QSet>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using catalogtest::addDependency;
using catalogtest::manifestRecord;
using catalogtest::requirementScriptExiting;
using catalogtest::sandboxFileset;

constexpr int kModel = 7;
constexpr int kInstallTimeoutMs = 120000; // several daemon cycles on a loaded machine

class ActionsProcess : public catalogtest::ProcessScene
{
protected:
    int logCount(const QString &text) const { return int(m_sandbox.logText().count(text)); }

    // "<revision> <action type>" of each worklist entry of a "-s" report.
    static QStringList worklist(const QString &report)
    {
        QStringList entries;
        const QRegularExpression entry(QStringLiteral("^\\d+\\. .*revision ID (\\d+), version \\d+ - \\((\\w+) "),
                                       QRegularExpression::MultilineOption);
        const qsizetype from = report.indexOf(QStringLiteral("Worklist:"));
        if (from < 0)
            return {QStringLiteral("no worklist in: ") + report};
        for (const QRegularExpressionMatch &m : entry.globalMatch(report.mid(from)))
            entries.append(m.captured(1) + QLatin1Char(' ') + m.captured(2));
        return entries;
    }
};

// Whether the statuses appear in this order among the reports.
bool inOrder(const QList<qint32> &reports, const QList<qint32> &wanted)
{
    qsizetype at = 0;
    for (qint32 w : wanted) {
        at = reports.indexOf(w, at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}

TEST_F(ActionsProcess, AssignedFilesetsAreInstalledAsTheirRequirementScriptsDecide)
{
    offer(sandboxFileset(310, {{1, "one"}, {2, "two"}}));
    // 210: skipped, its dependency 430 still installed.
    offer(sandboxFileset(410, {{4, "skipped"}}, requirementScriptExiting(210)));
    offer(sandboxFileset(430, {{43, "dependency"}}));
    // 220: reported, never tried again; 1: 95, tried again later.
    offer(sandboxFileset(510, {{5, "never"}}, requirementScriptExiting(220)));
    offer(sandboxFileset(610, {{6, "later"}}, requirementScriptExiting(1)));
    gpb_client::UserManifestFileset skipped = manifestRecord(410, 41);
    addDependency(skipped, 430, 43);
    assign(kModel, {manifestRecord(310, 31), skipped, manifestRecord(510, 51), manifestRecord(610, 61)});
    serve(kModel);

    ASSERT_TRUE(m_sandbox.start({}));
    for (const auto &[revision, status] :
         QList<std::pair<quint32, qint32>>{{310, 4}, {430, 4}, {410, 210}, {510, 220}, {610, 95}})
        ASSERT_TRUE(waitForReport(revision, status, kInstallTimeoutMs)) << revision << ":" << status << "\n"
                                                                        << m_sandbox.logText().toStdString();
    // More passes go by: nothing of 510 runs again.
    ASSERT_TRUE(waitForTickles(2));
    stop();

    const QMap<quint32, QList<qint32>> sent = reports();
    EXPECT_TRUE(inOrder(sent.value(310), {1024, 3, 4})) << ::testing::PrintToString(sent.value(310));
    EXPECT_EQ(vttest::readFile(target(310, 1)), "one");
    EXPECT_EQ(vttest::readFile(target(310, 2)), "two");

    EXPECT_FALSE(QFileInfo::exists(target(410, 4)));
    EXPECT_FALSE(sent.value(410).contains(4));
    EXPECT_EQ(vttest::readFile(target(430, 43)), "dependency");

    // Reported (by the check and by the outcome, the same status) and never
    // tried again by the worklist; the verification's obsolete-fileset check
    // runs requirement scripts of its own.
    EXPECT_EQ(QSet<qint32>(sent.value(510).cbegin(), sent.value(510).cend()), QSet<qint32>{220});
    EXPECT_EQ(logCount(QStringLiteral("Requirements of Fileset fs510, ID 51, revision ID 510 failed with error 220")),
              1);
    EXPECT_FALSE(QFileInfo::exists(target(510, 5)));

    EXPECT_FALSE(QFileInfo::exists(target(610, 6)));
    EXPECT_EQ(sent.value(610).last(), 95);

    // 610's actions wait for their retry; the others are done.
    EXPECT_EQ(worklist(statusReport()),
              (QStringList{QStringLiteral("610 checkRequirements"), QStringLiteral("610 downloadFiles"),
                           QStringLiteral("610 activateFiles")}));
}

TEST_F(ActionsProcess, TwoRevisionsNeedingEachOtherBothEndActiveAndThePassesGoIdle)
{
    offer(sandboxFileset(710, {{7, "seven"}}));
    offer(sandboxFileset(730, {{73, "seventy-three"}}));
    gpb_client::UserManifestFileset first = manifestRecord(710, 71);
    addDependency(first, 730, 73);
    gpb_client::UserManifestFileset second = manifestRecord(730, 73);
    addDependency(second, 710, 71);
    assign(kModel, {first, second});
    serve(kModel);

    ASSERT_TRUE(m_sandbox.start({}));
    ASSERT_TRUE(waitForReport(710, 4, kInstallTimeoutMs)) << m_sandbox.logText().toStdString();
    ASSERT_TRUE(waitForReport(730, 4, kInstallTimeoutMs)) << m_sandbox.logText().toStdString();
    ASSERT_TRUE(m_sandbox.waitForLogLine(QStringLiteral("Installation(s) Completed."), kInstallTimeoutMs));
    // Idle: further cycles run no action and report nothing.
    ASSERT_TRUE(waitForTickles(1));
    const int started = logCount(QStringLiteral("Processing: start action"));
    const int statuses = requestCount(QStringLiteral("ssV2"));
    ASSERT_TRUE(waitForTickles(2));
    EXPECT_EQ(logCount(QStringLiteral("Processing: start action")), started);
    EXPECT_EQ(requestCount(QStringLiteral("ssV2")), statuses);
    stop();

    EXPECT_EQ(vttest::readFile(target(710, 7)), "seven");
    EXPECT_EQ(vttest::readFile(target(730, 73)), "seventy-three");
    EXPECT_EQ(logCount(QStringLiteral("Installation(s) Completed.")), 1);
}

TEST_F(ActionsProcess, ARebootWithNobodyLoggedInIsAskedOfTheSystemOncePerPass)
{
    vttest::LoginManagerStandIn nobody;
    ASSERT_TRUE(nobody.isValid());
    if (!vttest::LoginManagerStandIn::available())
        GTEST_SKIP() << "no private mount namespace for the login manager's state";
    offer(sandboxFileset(310, {{1, "needs reboot"}}, QJsonObject{{QStringLiteral("reboot"), true}}));
    assign(kModel, {manifestRecord(310, 31)});
    serve(kModel);

    ASSERT_TRUE(startWithLogins(nobody));
    ASSERT_TRUE(m_sandbox.waitForLogLine(QStringLiteral("Attempted to reboot but failed with error code: -1"),
                                         kInstallTimeoutMs))
        << m_sandbox.logText().toStdString();
    stop();

    EXPECT_EQ(vttest::readFile(target(310, 1)), "needs reboot");
    const QString log = m_sandbox.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("[checkForLoggedInUsers] Setting hasLoggedOut to true")));
    EXPECT_TRUE(log.contains(QStringLiteral("needs reboot and no users are logged, will reboot now")));
    // Every request reaches the system once; the refused reboot is asked
    // again by a later pass, never twice in one.
    const int requests = int(log.count(QStringLiteral("Requesting reboot, there are 1 rebooting filesets")));
    EXPECT_GE(requests, 1);
    EXPECT_EQ(int(log.count(QStringLiteral("[rebootNow] Initiating system reboot - Authentication required: 0"))),
              requests);
    EXPECT_LT(log.indexOf(QStringLiteral("will reboot now")), log.indexOf(QStringLiteral("Requesting reboot")));
}

TEST_F(ActionsProcess, ATerminationRequestSavesAndStopsAfterTheRunningAction)
{
    // The requirement script says it runs, then waits for the test.
    const QString started = QStringLiteral("/var/log/check-started");
    const QString go = QStringLiteral("/var/log/check-go");
    const std::string script = "#!/bin/sh\ntouch " + started.toStdString() + "\nwhile [ ! -e " + go.toStdString()
                               + " ]; do sleep 0.1; done\nexit 0\n";
    offer(sandboxFileset(310, {{1, "one"}}, catalogtest::requirementScript(script)));
    assign(kModel, {manifestRecord(310, 31)});
    serve(kModel);

    ASSERT_TRUE(m_sandbox.start({}));
    ASSERT_TRUE(
        vttest::waitUntil([&] { return QFileInfo::exists(m_sandbox.hostPath(started)); }, kInstallTimeoutMs, 100))
        << m_sandbox.logText().toStdString();
    ASSERT_TRUE(m_sandbox.sendSignal(SIGTERM));
    ASSERT_TRUE(vttest::writeFile(m_sandbox.hostPath(go), "go"));
    ASSERT_TRUE(m_sandbox.waitForExit(kStopTimeoutMs));
    EXPECT_EQ(m_sandbox.exitCode(), 0);

    const QString log = m_sandbox.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("[processWorklist] About to Quit: stop processing the WorkList")))
        << qPrintable(log);
    EXPECT_FALSE(QFileInfo::exists(target(310, 1)));
    // Saved after the requirement check: the download and the activation
    // wait for the next run.
    EXPECT_EQ(worklist(statusReport()),
              (QStringList{QStringLiteral("310 downloadFiles"), QStringLiteral("310 activateFiles")}));
}

} // namespace
