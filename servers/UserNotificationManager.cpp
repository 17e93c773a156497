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
    : m_messaging(messagingController)
    , m_store(storePath)
    , m_currentUserId(userId)
{ }

UserNotificationManager::~UserNotificationManager() = default;

QList<UserNotification> UserNotificationManager::notificationsForUser(const QString &userName,
                                                                      const QDateTime &at) const
{
    QList<UserNotification> result;
    for (const UserNotification &n : m_messages) {
        if (!n.userName.isEmpty() && n.userName != userName)
            continue;
        if (n.expiry.isValid() && n.expiry <= at)
            continue;
        if (m_acknowledged.contains(ackKey(userName, n.id)))
            continue;
        result.append(n);
    }
    return result;
}

void UserNotificationManager::receive(const UserNotification &notification)
{
    m_messages.append(notification);
    emit messageReceived();
}

void UserNotificationManager::onUserIdChanged(quint64 userId)
{
    m_currentUserId = userId;
}

void UserNotificationManager::removeExpiredMessages()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto removed =
        m_messages.removeIf([&](const UserNotification &n) { return n.expiry.isValid() && n.expiry <= now; });
    if (removed == 0)
        return;
    VT_LOG(VT::Log::Debug,
           QStringLiteral("[UserNotificationManager] Removed %1 expired message(s) from the store").arg(removed));
    emit notificationsDeleted();
}

void UserNotificationManager::acknowledge(const QString &messageId, const QString &userName)
{
    m_acknowledged.insert(ackKey(userName, messageId));
}

} // namespace notifications
