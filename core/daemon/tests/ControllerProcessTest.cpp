// The real vtcld through the sandbox: the "-s" report and the metrics push
// that only ENABLE_MONITORING switches on.
#include "core/MetricsPushClient_p.h"
#include "testing/PushGateway.h"
#include "testing/Sandbox.h"
#include "testing/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Upper bounds only: the waits are for a log line and for the process exit, so a quick machine
// does not spend this time.
constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 30000;
// Ten push periods of 200 ms: long enough for a push that would happen.
constexpr int kQuietObservationMs = 2000;

TEST(VtcldStatusReport, AFreshMachinePrintsTheEmptyReport)
{
    // Goes through the real program, so it also covers the path from main to the report, and
    // expects the same text as an empty catalog gives.
    const vttest::ToolRun run = vttest::runTool({QStringLiteral("-s")});
    ASSERT_TRUE(run.finished) << run.err.toStdString();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.toStdString(),
              "\n**************************\n**Vantrell Client Status**\n**************************\n"
              "User ID: 0\nCurrent Model Number: 0\n\nFilesets in Inventory:\n\n"
              "Filesets not meeting requirements:\n\n\nWorklist:\n\n");
    EXPECT_EQ(run.err, "");
}

// Looks for a metrics group with the job "vtcld" and this machine's host name as instance. An
// answer that is empty or not JSON turns into empty objects and arrays, so the result is then
// false and the function can be polled before anything was pushed.
bool hasVtcldGroup(const vttest::PushGateway &gateway)
{
    const QJsonObject answer = QJsonDocument::fromJson(gateway.get(QStringLiteral("/api/v1/metrics"))).object();
    const QString instance = QString::fromStdString(Monitoring::machineHostName());
    for (const QJsonValue &group : answer.value(QStringLiteral("data")).toArray()) {
        const QJsonObject labels = group.toObject().value(QStringLiteral("labels")).toObject();
        if (labels.value(QStringLiteral("job")).toString() == QLatin1String("vtcld")
            && labels.value(QStringLiteral("instance")).toString() == instance)
            return true;
    }
    return false;
}

TEST(VtcldMetrics, PushedToTheGatewayOnlyWithEnableMonitoring)
{
    // One gateway serves both runs, and a pushgateway keeps a group after its sender has gone. The
    // run without monitoring therefore has to come first, or it would find the group of the other
    // run.
    vttest::PushGateway gateway;
    ASSERT_TRUE(gateway.start()) << gateway.error().toStdString();

    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        vttest::Sandbox sandbox;
        ASSERT_TRUE(sandbox.setPreferences("[General]\ndebugLevel=99\n"));
        sandbox.setEnvironment(QStringLiteral("PUSHGATEWAY_HOST"), gateway.address());
        // Milliseconds; the quiet observation time is chosen to span ten of these periods.
        sandbox.setEnvironment(QStringLiteral("PUSHGATEWAY_PUSHING_INTERVAL"), QStringLiteral("200"));
        if (enabled)
            sandbox.setEnvironment(QStringLiteral("ENABLE_MONITORING"), QString()); // presence is enough
        ASSERT_TRUE(sandbox.start({}));
        // Waiting for this line makes sure that the service is up before the push is looked for,
        // so that a missing push is not just a slow start.
        ASSERT_TRUE(sandbox.waitForLogLine(QStringLiteral("Using period of 3600000 ms for the user notifications"),
                                           kStartTimeoutMs))
            << sandbox.logText().toStdString();
        if (enabled) {
            EXPECT_TRUE(vttest::processEventsUntil([&] { return hasVtcldGroup(gateway); }));
        } else {
            // The condition is never true, so this handles events for the full 2000 ms. Absence
            // can only be shown by waiting the whole time, while the branch above may stop at the
            // first hit.
            vttest::processEventsUntil([] { return false; }, kQuietObservationMs);
            EXPECT_FALSE(hasVtcldGroup(gateway));
        }
        // SIGTERM has to lead to an orderly end with exit code 0, with and without monitoring.
        ASSERT_TRUE(sandbox.sendSignal(SIGTERM));
        ASSERT_TRUE(sandbox.waitForExit(kStopTimeoutMs));
        EXPECT_EQ(sandbox.exitCode(), 0);
    }
}

TEST(VtcldCycle, TheServiceCyclesAndSendsTheLastInventoryAtItsEnd)
{
    vttest::Sandbox sandbox;
    ASSERT_TRUE(sandbox.setPreferences("[General]\ndebugLevel=99\n"));
    ASSERT_TRUE(sandbox.start({QStringLiteral("-load")}));
    // The signal is sent only after the main controller has reported its period, so the shutdown
    // under test is that of a running service.
    ASSERT_TRUE(sandbox.waitForLogLine(QStringLiteral("[MainController] Using period of"), kStartTimeoutMs))
        << sandbox.logText().toStdString();
    ASSERT_TRUE(sandbox.sendSignal(SIGTERM));
    ASSERT_TRUE(sandbox.waitForExit(kStopTimeoutMs));
    EXPECT_EQ(sandbox.exitCode(), 0);
    // Looked up after the exit, since the message belongs to the shutdown itself.
    EXPECT_TRUE(sandbox.logText().contains(
        QStringLiteral("The client is about to exit: sending remaining data to inventory...")))
        << sandbox.logText().toStdString();
}

} // namespace
