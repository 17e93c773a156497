#include "servers/KioskServer.h"
#include "core/AnalyticsManager.h"

#include <gtest/gtest.h>

namespace {

TEST(KioskServer, AppRequestsAreCountedForTheAnalytics)
{
    for (int i = 0; i < 3; ++i)
        KioskServer::countAppRequest(KioskServer::AppRequest::Install);
    KioskServer::countAppRequest(KioskServer::AppRequest::Reinstall);
    const QVariantMap counts = VT::AnalyticsManager::instance()->countersForTest();
    EXPECT_FLOAT_EQ(counts.value(QStringLiteral("kiosk2_install_app_requests")).toFloat(), 3);
    EXPECT_FLOAT_EQ(counts.value(QStringLiteral("kiosk2_reinstall_app_requests")).toFloat(), 1);
    EXPECT_FALSE(counts.contains(QStringLiteral("kiosk2_uninstall_app_requests")));
}

} // namespace
