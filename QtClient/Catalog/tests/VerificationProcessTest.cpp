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

#include <gtest/gtest.h>

namespace {

using catalogtest::manifestRecord;
using catalogtest::sandboxFileset;

constexpr int kModel = 7;
constexpr int kTimeoutMs = 60000;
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
        offer(sandboxFileset(310, {{1, "one"}, {2, "two"}}));
        assign(kModel, {manifestRecord(310, 31)});
        serve(kModel);
        ASSERT_TRUE(m_sandbox.start({}));
        ASSERT_TRUE(waitForReport(310, 4, kTimeoutMs)) << m_sandbox.logText().toStdString();
        ASSERT_TRUE(m_sandbox.waitForLogLine(kDone, kTimeoutMs)) << m_sandbox.logText().toStdString();
        ASSERT_EQ(vttest::readFile(target(310, 1)), "one");
    }

    // The kiosk application's verification request, answered at once.
    void requestVerification()
    {
        vttest::KioskDouble kiosk;
        ASSERT_TRUE(kiosk.connectTo(m_kioskPort));
        gpb_kiosk::MsgWrapper request;
        request.set_msgtype(gpb_kiosk::verifyReq);
        request.mutable_verifyreq()->set_requestid(5);
        ASSERT_TRUE(kiosk.send(request));
        for (;;) {
            const std::optional<gpb_kiosk::MsgWrapper> answer = kiosk.receive();
            ASSERT_TRUE(answer) << "no answer to the verification request";
            if (answer->msgtype() != gpb_kiosk::verifyResp)
                continue; // state pushes of the kiosk server
            EXPECT_EQ(answer->verifyresp().requestid(), 5);
            return;
        }
    }
};

TEST_F(VerificationProcess, ARequestedVerificationRestoresFilesReprocessesTheManifestsAndSendsTheFullStatus)
{
    install();
    if (HasFatalFailure())
        return;
    const int starts = logCount(kStart);
    const int dones = logCount(kDone);
    const int fullStatuses = requestCount(QStringLiteral("fsV2"));
    ASSERT_TRUE(vttest::writeFile(target(310, 1), "changed by hand"));
    ASSERT_TRUE(QFile::remove(target(310, 2)));

    requestVerification();
    ASSERT_TRUE(vttest::waitUntil([&] { return logCount(kDone) > dones; }, kTimeoutMs, 100))
        << m_sandbox.logText().toStdString();
    ASSERT_TRUE(
        vttest::waitUntil([&] { return requestCount(QStringLiteral("fsV2")) > fullStatuses; }, kTimeoutMs, 100));
    stop();

    EXPECT_EQ(vttest::readFile(target(310, 1)), "one");
    EXPECT_EQ(vttest::readFile(target(310, 2)), "two");
    // The requested run, in its order.
    const QString log = m_sandbox.logText();
    qsizetype at = -1;
    for (int i = 0; i <= starts; ++i)
        at = log.indexOf(kStart, at + 1);
    ASSERT_GE(at, 0);
    for (const QString &step : {QStringLiteral("verifyAllFilesAndFolders of Fileset ID 31, revision ID 310"),
                                QStringLiteral("Consistency check: no downloading / activating inconsistent filesets "
                                               "found [OK]"),
                                QStringLiteral("[processManifestFiles] Manifest files: /var/Vantrell/VTEUM7"), kDone}) {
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
    serve(kModel, {},
          QJsonObject{{QStringLiteral("VTtk"), QJsonArray{catalogtest::messageAnswer(tickle(kModel, true))}}});
    // The second tickle since: the daemon has read the first answer.
    ASSERT_TRUE(waitForTickles(2));
    const int starts = logCount(kStart);
    ASSERT_TRUE(QFile::remove(target(310, 2)));

    requestVerification();
    ASSERT_TRUE(m_sandbox.waitForLogLine(
        QStringLiteral("Can't start checking all files, because this client is locked"), kTimeoutMs))
        << m_sandbox.logText().toStdString();
    stop();

    EXPECT_EQ(logCount(kStart), starts);
    EXPECT_FALSE(QFileInfo::exists(target(310, 2)));
    EXPECT_EQ(vttest::readFile(target(310, 1)), "one");
}

} // namespace
