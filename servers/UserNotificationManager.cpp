#include "servers/UserNotificationManager.h"

#include "core/Log.h"

namespace notifications {

namespace {
QString ackKey(const QString &userName, const QString &messageId)
{
    return userName + QLatin1Char('\n') + messageId;
}
} // namespace

UserNotificationManager::UserNotificationManager(msg::MessagingControllerBase *messagingController,
                                                 const QString &storePath, quint64 userId)
    : messaging(messagingController)
    , store(storePath)
    , currentUserId(userId)
{ }

UserNotificationManager::~UserNotificationManager() = default;

QList<UserNotification> UserNotificationManager::notificationsForUser(const QString &userName,
                                                                      const QDateTime &at) const
{
    QList<UserNotification> result;
    for (const UserNotification &n : messages) {
        if (!n.userName.isEmpty() && n.userName != userName)
            continue;
        if (n.expiry.isValid() && n.expiry <= at)
            continue;
        if (acknowledged.contains(ackKey(userName, n.id)))
            continue;
        result.append(n);
    }
    return result;
}

void UserNotificationManager::receive(const UserNotification &notification)
{
    messages.append(notification);
    emit messageReceived();
}

void UserNotificationManager::onUserIdChanged(quint64 userId)
{
    currentUserId = userId;
}

void UserNotificationManager::removeExpiredMessages()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto removed =
        messages.removeIf([&](const UserNotification &n) { return n.expiry.isValid() && n.expiry <= now; });
    if (removed == 0)
        return;
    VT_LOG(VT::Log::Debug,
           QStringLiteral("[UserNotificationManager] Removed %1 expired message(s) from the store").arg(removed));
    emit notificationsDeleted();
}

void UserNotificationManager::acknowledge(const QString &messageId, const QString &userName)
{
    acknowledged.insert(ackKey(userName, messageId));
}

} // namespace notifications
