/*
 * Checks the parts of the kiosk server that need no connection: the counters for app requests, the
 * cleaning of user names, and the list of user logins. The login test runs three servers one after
 * another over the same stored settings, so the order of its blocks matters: the first writes the
 * list, the second reads it and then deletes it, the third finds nothing.
 */
#include "servers/KioskServer.h"
#include "core/AnalyticsManager.h"
#include "testing/LogCapture.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace {

TEST(KioskServer, AppRequestsAreCountedForTheAnalytics)
{
    for (int i = 0; i < 3; ++i)
        KioskServer::countAppRequest(KioskServer::AppRequest::Install);
    KioskServer::countAppRequest(KioskServer::AppRequest::Reinstall);
    // The counters belong to a process-wide instance, so these exact totals require that nothing
    // else in the process has counted app requests before.
    const QVariantMap counts = VT::AnalyticsManager::instance()->countersForTest();
    EXPECT_FLOAT_EQ(counts.value(QStringLiteral("kiosk2_install_app_requests")).toFloat(), 3);
    EXPECT_FLOAT_EQ(counts.value(QStringLiteral("kiosk2_reinstall_app_requests")).toFloat(), 1);
    EXPECT_FALSE(counts.contains(QStringLiteral("kiosk2_uninstall_app_requests")));
}

TEST(KioskServer, ControlCodesAreRemoved)
{
    // Characters 0x01 to 0x1f and 0x7f are taken out, tab and newline included. U+0080 stays, and
    // so do letters outside ASCII.
    const struct
    {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("alice"), QStringLiteral("alice")},
        {QStringLiteral("al\tice\n"), QStringLiteral("alice")},
        {QString::fromUtf8("j\x7f\x01\x1fo\u00e9\u0080"), QString::fromUtf8("jo\u00e9\u0080")},
        {QString(), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(deleteControlCodes(c.in), c.out) << qPrintable(c.in);
}

TEST(KioskServer, LoginsAreCountedCleanedAndPersistedWhileUserDataMayBeCollected)
{
    {
        KioskServer server;
        server.setUserDataCollectionAllowed(true);
        int changes = 0;
        QObject::connect(&server, &KioskServer::loggedInUserDataChanged, [&] { ++changes; });
        vttest::LogCapture log;
        server.slotUserLogin(QStringLiteral("alice"));
        server.slotUserLogin(QStringLiteral("alice"));
        server.slotUserLogout(QStringLiteral("alice"));
        server.slotUserLogout(QStringLiteral("nobody-known"));
        server.slotUserLogin(QStringLiteral("b\tob\n"));
        // Two logins and one logout of alice plus the login of bob make four; the logout of an
        // unknown user changes nothing.
        EXPECT_EQ(changes, 4);
        EXPECT_TRUE(log.contains(QStringLiteral("[deleteControlCodes] stripped control codes, result string: bob")));

        ASSERT_EQ(server.userLogins().size(), 2u);
        const VTIUserLogin &alice = server.userLogins().at(0);
        EXPECT_EQ(alice.loginCount(), 2);
        EXPECT_FALSE(alice.currentlyLoggedIn());
        EXPECT_GE(alice.logoutDate(), alice.loginDate());
        const std::vector<VTIUserLogin> sorted = server.sortedUserLogins();
        ASSERT_EQ(sorted.size(), 2u);
        EXPECT_EQ(sorted.at(0).username(), QStringLiteral("bob")); // logged in first
        EXPECT_EQ(sorted.at(1).username(), QStringLiteral("alice"));
    }
    {
        KioskServer reread; // the first saved its list when it ended
        ASSERT_EQ(reread.userLogins().size(), 2u);
        EXPECT_EQ(reread.userLogins().at(0).username(), QStringLiteral("alice"));
        EXPECT_EQ(reread.userLogins().at(0).loginCount(), 2);
        EXPECT_TRUE(reread.sortedUserLogins().empty()); // nothing said yet about user data
        // Refusing collection also removes the stored list, which is why the last server starts
        // empty.
        reread.setUserDataCollectionAllowed(false);
        EXPECT_FALSE(QSettings(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Vantrell"))
                         .contains(QStringLiteral("KioskServerUserLogins")));
    }
    KioskServer empty;
    EXPECT_TRUE(empty.userLogins().empty());
}

} // namespace
