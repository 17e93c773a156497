// The analytics counts posted through the inventory service's REST client to
// the stand-in management server over real TLS.
#include "core/daemon/InventoryAnalyticsPoster.h"

#include "core/AnalyticsManager.h"
#include "network/InventoryClient.h"
#include "testing/TrustedStandinServer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Counts events in an analytics manager and checks what its poster sends to a local TLS server.
// The tests call onSendTimer() themselves instead of waiting for a period, and look at the
// recorded requests as soon as it returns, so the post must be finished by then. A successful
// answer empties the counters; a failed one leaves them for the next call.
class InventoryAnalyticsPosterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standin.isReady()) << qPrintable(standin.errorString());
        // The client is a process-wide instance, so each test has to point it at the port of its
        // own server.
        InventoryClient::instance()->configure(QStringLiteral("127.0.0.1"), standin.server().port(),
                                               QStringLiteral("inventory-secret"), false);
        // The callback supplies the identifier that becomes the last part of the request path,
        // matching kPath.
        manager = VT::AnalyticsManager::createForTest(std::make_unique<VT::InventoryAnalyticsPoster>(
            InventoryClient::instance(), [] { return QStringLiteral("0123abcd"); }));
    }

    // Declared before the manager, so it is destroyed after it and the server outlives the object
    // that posts to it.
    vttest::TrustedStandinServer standin;
    std::unique_ptr<VT::AnalyticsManager> manager;
};

const QByteArray kPath = QByteArrayLiteral("/inv/api/v1/analytics/0123abcd/");

} // namespace

TEST_F(InventoryAnalyticsPosterTest, TheCountsArePostedAsOneJsonObjectAndThenCleared)
{
    standin.server().setRoute("POST", kPath, {vttest::ScriptedResponse::json(200, "{}")});
    manager->onSendTimer(); // nothing counted: no request at all
    EXPECT_TRUE(standin.server().requests().isEmpty());

    for (int i = 0; i < 3; ++i)
        manager->increment(QStringLiteral("kiosk2_install_app_requests"), 1);
    manager->increment(QStringLiteral("kiosk2_reinstall_app_requests"), 1);
    manager->onSendTimer();

    ASSERT_EQ(standin.server().requests().size(), 1);
    const vttest::RecordedRequest got = standin.server().requests().first();
    EXPECT_EQ(got.path, kPath);
    EXPECT_EQ(got.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(got.header("Authorization"), QByteArray("inventory-secret").toBase64());
    const QJsonObject body = QJsonDocument::fromJson(got.body).object();
    // Three increments of one counter and one of another give two entries, 3 and 1, not four.
    EXPECT_EQ(body.size(), 2);
    EXPECT_EQ(body.value(QStringLiteral("kiosk2_install_app_requests")).toDouble(), 3.0);
    EXPECT_EQ(body.value(QStringLiteral("kiosk2_reinstall_app_requests")).toDouble(), 1.0);
    EXPECT_TRUE(manager->countersForTest().isEmpty());
}

TEST_F(InventoryAnalyticsPosterTest, AFailedPostKeepsTheCountsForTheNextPeriod)
{
    // The answers are used in order: the first post gets the 500, the second the 200.
    standin.server().setRoute(
        "POST", kPath,
        {vttest::ScriptedResponse::json(500, "{\"detail\":\"down\"}"), vttest::ScriptedResponse::json(200, "{}")});
    manager->increment(QStringLiteral("kiosk2_install_app_requests"), 1);
    manager->onSendTimer();
    EXPECT_EQ(manager->countersForTest().value(QStringLiteral("kiosk2_install_app_requests")).toFloat(), 1.0f);

    manager->increment(QStringLiteral("kiosk2_install_app_requests"), 1);
    manager->increment(QStringLiteral("kiosk2_uninstall_app_requests"), 1);
    manager->onSendTimer();
    const QList<vttest::RecordedRequest> requests = standin.server().requests();
    ASSERT_EQ(requests.size(), 2);
    const QJsonObject body = QJsonDocument::fromJson(requests[1].body).object();
    // The 1 kept from the failed post plus the 1 counted since make 2, sent in a single request.
    EXPECT_EQ(body.value(QStringLiteral("kiosk2_install_app_requests")).toDouble(), 2.0);
    EXPECT_EQ(body.value(QStringLiteral("kiosk2_uninstall_app_requests")).toDouble(), 1.0);
    EXPECT_TRUE(manager->countersForTest().isEmpty());
}
