#include "servers/KioskServer.h"
#include "servers/UserNotificationManager.h"

#include <gtest/gtest.h>

namespace {

using notifications::UserNotification;
using notifications::UserNotificationManager;

TEST(UserNotificationManager, GivesAUsersLiveUnacknowledgedNotifications)
{
    UserNotificationManager manager(nullptr, QStringLiteral("/tmp/none"), 7);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    manager.receive({QStringLiteral("a"), QStringLiteral("alice"), now.addSecs(3600), {}, {}});
    manager.receive({QStringLiteral("b"), QString(), QDateTime(), {}, {}});
    manager.receive({QStringLiteral("c"), QStringLiteral("bob"), now.addSecs(3600), {}, {}});
    manager.receive({QStringLiteral("d"), QStringLiteral("alice"), now.addSecs(-1), {}, {}});

    auto ids = [&](const QString &user) {
        QStringList list;
        for (const UserNotification &n : manager.notificationsForUser(user, now))
            list << n.id;
        return list.join(QLatin1Char(','));
    };
    EXPECT_EQ(ids(QStringLiteral("alice")), QStringLiteral("a,b"));
    manager.acknowledge(QStringLiteral("b"), QStringLiteral("alice"));
    EXPECT_EQ(ids(QStringLiteral("alice")), QStringLiteral("a"));
    EXPECT_EQ(ids(QStringLiteral("bob")), QStringLiteral("b,c"));
}

TEST(UserNotificationManager, RemovingExpiredMessagesSignalsOnlyWhenSomeWent)
{
    UserNotificationManager manager(nullptr, QString(), 7);
    int deleted = 0;
    QObject::connect(&manager, &UserNotificationManager::notificationsDeleted, [&] { ++deleted; });
    manager.receive({QStringLiteral("live"), QString(), QDateTime::currentDateTimeUtc().addSecs(3600), {}, {}});
    manager.removeExpiredMessages();
    EXPECT_EQ(deleted, 0);
    manager.receive({QStringLiteral("old"), QString(), QDateTime::currentDateTimeUtc().addSecs(-10), {}, {}});
    manager.removeExpiredMessages();
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(manager.notificationsForUser(QString(), QDateTime::currentDateTimeUtc().addSecs(-100)).size(), 1);
}

} // namespace
