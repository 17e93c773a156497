// The real vtcld through the sandbox against the binary-protocol stand-in:
// a verification asked for by the kiosk (the desktop application's request
// over the kiosk port) checks every installed fileset, restores what was
// changed or removed, runs the consistency check, processes the manifests
// again and sends the full status; a client the server has locked says so
// and verifies nothing.
#include "QtClient/Catalog/tests/CatalogProcessScene.h"
#include "testing/KioskDouble.h"

#include <QFile>
#include <QFileInfo>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

namespace {

using catalogtest::manifestRecord;
using catalogtest::sandboxFileset;

// Used for the manifest, the served answers and the tickle. The expected log text "VTEUM7" in the
// first test ends in the same number and has to change with it.
constexpr int kModel = 7;
// This is an upper limit for each single wait. A wait ends as soon as its condition holds, so a
// high value costs time only in a failing run.
constexpr int kTimeoutMs = 120000; // several daemon cycles on a loaded machine
const QString kStart = QStringLiteral("Start checking all files...");
const QString kDone = QStringLiteral("Done checking all files...");

class VerificationProcess : public catalogtest::ProcessScene
{
protected:
    int logCount(const QString &text) const { return int(m_sandbox.logText().count(text)); }

    // Revision 310 installed, and the verification of the daemon's first
    // cycle over.
    void install()
    {
        // Container, manifest and answers are prepared before the daemon starts, so its first
        // cycle already finds the assignment.
        offer(sandboxFileset(310, {{1, "one"}, {2, "two"}}));
        assign(kModel, {manifestRecord(310, 31)});
        serve(kModel);
        ASSERT_TRUE(m_sandbox.start({}));
        ASSERT_TRUE(waitForReport(310, 4, kTimeoutMs)) << m_sandbox.logText().toStdString();
        // The first cycle has to be over before a test counts log lines. Otherwise its "Done" line
        // could be taken for the end of the verification that the test requests.
        ASSERT_TRUE(m_sandbox.waitForLogLine(kDone, kTimeoutMs)) << m_sandbox.logText().toStdString();
        ASSERT_EQ(vttest::readFile(target(310, 1)), "one");
    }

    // The next message of the kiosk server that the predicate accepts
    // (others, such as state pushes, are passed over).
    static std::optional<gpb_kiosk::MsgWrapper>
    receiveUntil(vttest::KioskDouble &kiosk, const std::function<bool(const gpb_kiosk::MsgWrapper &)> &wanted)
    {
        // The time limit applies to each message, not to the whole loop, so passed-over messages
        // extend the wait. An empty result ends the loop before the predicate is called and tells
        // the caller that nothing more came.
        for (;;) {
            std::optional<gpb_kiosk::MsgWrapper> message = kiosk.receive(kTimeoutMs);
            if (!message || wanted(*message))
                return message;
        }
    }

    // The kiosk application's verification request, answered at once.
    static void requestVerification(vttest::KioskDouble &kiosk)
    {
        gpb_kiosk::MsgWrapper request;
        request.set_msgtype(gpb_kiosk::verifyReq);
        // The answer must carry the same ID back, which ties it to this request.
        request.mutable_verifyreq()->set_requestid(5);
        ASSERT_TRUE(kiosk.send(request));
        // The answer only confirms that the request was received. A locked client sends it too,
        // although it then verifies nothing.
        const std::optional<gpb_kiosk::MsgWrapper> answer =
            receiveUntil(kiosk, [](const gpb_kiosk::MsgWrapper &m) { return m.msgtype() == gpb_kiosk::verifyResp; });
        ASSERT_TRUE(answer) << "no answer to the verification request";
        EXPECT_EQ(answer->verifyresp().requestid(), 5);
    }

    vttest::KioskDouble m_kiosk;
};

TEST_F(VerificationProcess, ARequestedVerificationRestoresFilesReprocessesTheManifestsAndSendsTheFullStatus)
{
    install();
    // A failed ASSERT in install() leaves only that function, so the test has to stop itself.
    if (HasFatalFailure())
        return;
    // These three counts separate the requested run from what the daemon did in its first cycle.
    const int starts = logCount(kStart);
    const int dones = logCount(kDone);
    const int fullStatuses = requestCount(QStringLiteral("fsV2"));
    // One file is changed and the other removed, so both kinds of damage have to be found and
    // repaired in the same run.
    ASSERT_TRUE(vttest::writeFile(target(310, 1), "changed by hand"));
    ASSERT_TRUE(QFile::remove(target(310, 2)));

    ASSERT_TRUE(m_kiosk.connectTo(m_kioskPort));
    requestVerification(m_kiosk);
    ASSERT_TRUE(vttest::waitUntil([&] { return logCount(kDone) > dones; }, kTimeoutMs, 100))
        << m_sandbox.logText().toStdString();
    // The full status is waited for separately, as the "Done" line alone doesn't show that it has
    // been sent.
    ASSERT_TRUE(
        vttest::waitUntil([&] { return requestCount(QStringLiteral("fsV2")) > fullStatuses; }, kTimeoutMs, 100));
    stop();

    EXPECT_EQ(vttest::readFile(target(310, 1)), "one");
    EXPECT_EQ(vttest::readFile(target(310, 2)), "two");
    // The requested run, in its order.
    const QString log = m_sandbox.logText();
    // Finds the first "Start" line after those already counted. With starts = 1 the loop runs
    // twice and ends at the second occurrence, the beginning of the requested run.
    qsizetype at = -1;
    for (int i = 0; i <= starts; ++i)
        at = log.indexOf(kStart, at + 1);
    ASSERT_GE(at, 0);
    for (const QString &step : {QStringLiteral("verifyAllFilesAndFolders of Fileset ID 31, revision ID 310"),
                                QStringLiteral("Consistency check: no downloading / activating inconsistent filesets "
                                               "found [OK]"),
                                QStringLiteral("[processManifestFiles] Manifest files: /var/Vantrell/VTEUM7"), kDone}) {
        // Each step is searched for from the position of the one before, so a line that comes too
        // early isn't accepted. If a step is missing, next is -1 and qMax keeps the old position,
        // which lets the remaining steps still be checked.
        const qsizetype next = log.indexOf(step, at);
        EXPECT_GT(next, at) << qPrintable(step);
        at = qMax(at, next);
    }
}

TEST_F(VerificationProcess, ALockedClientLogsAndVerifiesNothing)
{
    install();
    if (HasFatalFailure())
        return;
    // The kiosk connects before the lock is served, so that it is there to receive the state
    // message about it.
    ASSERT_TRUE(m_kiosk.connectTo(m_kioskPort));
    serve(kModel, {},
          QJsonObject{{QStringLiteral("VTtk"), QJsonArray{catalogtest::messageAnswer(tickle(kModel, true))}}});
    // The kiosk is told of the lock once the daemon has taken it.
    ASSERT_TRUE(receiveUntil(m_kiosk, [](const gpb_kiosk::MsgWrapper &m) {
        return m.msgtype() == gpb_kiosk::controllerState && m.controllerstate().locked_status();
    })) << m_sandbox.logText().toStdString();
    // Counted only after the lock has arrived, because a cycle before it could still have started
    // a verification. The file is removed after the lock for the same reason: an ordinary run
    // could have restored it.
    const int starts = logCount(kStart);
    ASSERT_TRUE(QFile::remove(target(310, 2)));

    requestVerification(m_kiosk);
    ASSERT_TRUE(m_sandbox.waitForLogLine(
        QStringLiteral("Can't start checking all files, because this client is locked"), kTimeoutMs))
        << m_sandbox.logText().toStdString();
    stop();

    EXPECT_EQ(logCount(kStart), starts);
    EXPECT_FALSE(QFileInfo::exists(target(310, 2)));
    EXPECT_EQ(vttest::readFile(target(310, 1)), "one");
}

// Critical filesets are still repaired on such a client, while the others are neither installed
// nor verified.
TEST_F(VerificationProcess, AnInventoryOnlyClientVerifiesOnlyItsCriticalFilesets)
{
    // Set before the daemon is started, so the mode applies from its first cycle.
    m_managementMode = 1;
    offer(sandboxFileset(310, {{1, "critical"}}, QJsonObject{{QStringLiteral("isCritical"), true}}));
    offer(sandboxFileset(320, {{2, "ordinary"}}));
    // Both are critical assignments, and so planned; only 310's container
    // says it is critical.
    QList<gpb_client::UserManifestFileset> records{manifestRecord(310, 31), manifestRecord(320, 32)};
    for (gpb_client::UserManifestFileset &r : records)
        r.set_critical_level(1);
    assign(kModel, records);
    serve(kModel);
    ASSERT_TRUE(m_sandbox.start({}));
    ASSERT_TRUE(waitForReport(310, 4, kTimeoutMs)) << m_sandbox.logText().toStdString();
    // Revision 320 gets as far as status 23 instead of 4, and its file never appears in the target
    // folder, as the end of the test checks.
    ASSERT_TRUE(waitForReport(320, 23, kTimeoutMs)) << m_sandbox.logText().toStdString();
    const int dones = logCount(kDone);
    ASSERT_TRUE(QFile::remove(target(310, 1)));

    ASSERT_TRUE(m_kiosk.connectTo(m_kioskPort));
    requestVerification(m_kiosk);
    ASSERT_TRUE(vttest::waitUntil([&] { return logCount(kDone) > dones; }, kTimeoutMs, 100))
        << m_sandbox.logText().toStdString();
    stop();

    EXPECT_EQ(vttest::readFile(target(310, 1)), "critical");
    EXPECT_FALSE(QFileInfo::exists(target(320, 2)));
    const QString log = m_sandbox.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("[checkAllFilesets] Inventory Only Client: skipping non critical "
                                            "Fileset ID 32, revision ID 320")));
    EXPECT_FALSE(log.contains(QStringLiteral("verifyAllFilesAndFolders of Fileset ID 32, revision ID 320")));
}

TEST_F(VerificationProcess, TwoDiskFullFilesetsAreListedInOneLine)
{
    // The margin is the largest signed 64-bit number, 2^63 - 1. No disk has that much free space,
    // so both filesets run into the disk-full status without the test having to fill anything.
    writePreferences(QStringLiteral("freeSpaceMargin=9223372036854775807\n"));
    offer(sandboxFileset(310, {{1, "one"}}));
    offer(sandboxFileset(320, {{2, "two"}}));
    assign(kModel, {manifestRecord(310, 31), manifestRecord(320, 32)});
    serve(kModel);
    ASSERT_TRUE(m_sandbox.start({}));
    // The expected text spans a line break and contains both IDs, so two separate messages with
    // one ID each would not match.
    ASSERT_TRUE(m_sandbox.waitForLogLine(QStringLiteral("\"Disk Full!\" status check: filesets have status \"Disk "
                                                        "Full!\" and will be reactivated. IDs of reactivated "
                                                        "filesets:\n310, 320"),
                                         kTimeoutMs))
        << m_sandbox.logText().toStdString();
    stop();
    // Status 9 is the disk-full status, and the file check below shows that nothing of 310 was put
    // in place.
    EXPECT_TRUE(reported(310, 9));
    EXPECT_TRUE(reported(320, 9));
    EXPECT_FALSE(QFileInfo::exists(target(310, 1)));
}

} // namespace
