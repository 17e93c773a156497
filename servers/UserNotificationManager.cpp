/*
 * Turns bus messages into stored notifications for one client id. A message must pass the checks
 * of expiry date, recipient list and uuid in that order, and it is announced only once the file
 * has been saved. No store is held between calls: each operation opens one on the same path and
 * drops it on return, so the file itself is the shared state. A new client id changes the
 * subscription and leaves the stored messages alone.
 */
#include "servers/UserNotificationManager.h"

#include "core/BusNames.h"
#include "core/JsonHelpers.h"
#include "core/Log.h"
#include "messaging/MessagingControllerBase.h"
#include "messaging/Subscription.h"
#include "servers/UserNotificationStore.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace notifications {

namespace {
const QString kUuid = QStringLiteral("uuid");
const QString kExpiresAt = QStringLiteral("expires_at");
const QString kDeviceIds = QStringLiteral("device_ids");
} // namespace

UserNotificationManager::UserNotificationManager(msg::MessagingControllerBase *messagingController,
                                                 const QString &storePath, quint64 clientId, QObject *parent)
    : QObject(parent)
    , m_messagingController(messagingController)
    , m_storePath(storePath)
    , m_clientId(clientId)
{
    qRegisterMetaType<Message>("notifications::Message");
    subscribe();
}

UserNotificationManager::~UserNotificationManager() = default;

void UserNotificationManager::subscribe()
{
    // An id of 0 ends an existing subscription and creates none.
    if (m_clientId == 0) {
        delete m_subscription;
        m_subscription = nullptr;
        VT_LOG(VT::Log::Debug,
               QStringLiteral("[UserNotificationManager] Client is not part of a model, not subscribing to a stream"));
        return;
    }
    if (!m_messagingController)
        return;
    // The consumer name follows the id, for example "client_42" for client 42.
    auto *subscription = new msg::Subscription(VT::Bus::kUserNotificationsStream,
                                               QStringLiteral("client_%1").arg(m_clientId).toUtf8(), msg::Subject());
    // Connected before subscribing, so that a message delivered right away has a receiver.
    connect(subscription, &msg::Subscription::messageReceived, this, &UserNotificationManager::onMessage);
    m_messagingController->subscribeTo(subscription);
    // A QObject can only get a parent that lives in its own thread, so the move comes before
    // setParent().
    subscription->moveToThread(thread());
    subscription->setParent(this);
    delete m_subscription;
    m_subscription = subscription;
}

void UserNotificationManager::setClientId(quint64 clientId)
{
    if (clientId == m_clientId)
        return;
    m_clientId = clientId;
    subscribe();
}

void UserNotificationManager::onMessage(const msg::Message &message)
{
    QJsonObject object = VT::payloadJsonObject(message.data);
    // Empty when the field is missing; the duplicate check below is then skipped and the message
    // is stored each time it arrives.
    const QString uuid = object.value(kUuid).toString();
    if (!object.contains(kExpiresAt)) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("[UserNotificationManager] Ignoring invalid message: Field 'expires_at' is missing"));
        return;
    }
    const QString expiresText = object.value(kExpiresAt).toString();
    const QDateTime expiresAt = QDateTime::fromString(expiresText, Qt::ISODate);
    if (!expiresAt.isValid()) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("[UserNotificationManager] Ignoring invalid message: Field 'expires_at' is invalid"));
        return;
    }
    bool addressed = false;
    // For client 42 the list [7, 42] matches, but [7, "42"] does not. The sign test keeps a
    // negative id from matching a huge unsigned one after the cast.
    for (const QJsonValue &id : object.value(kDeviceIds).toArray()) {
        // An id given as text addresses nobody.
        if (id.isDouble() && quint64(id.toInteger()) == m_clientId && id.toInteger() >= 0) {
            addressed = true;
            break;
        }
    }
    if (!addressed) {
        VT_LOG(VT::Log::Debug,
               QStringLiteral("[UserNotificationManager] Client is not in the list of recipients, ignoring message"));
        return;
    }
    // Taken out before storing, so the recipient list appears neither in the file nor in what
    // messagesForUser() returns.
    object.remove(kDeviceIds);
    UserNotificationStore store(m_storePath);
    if (!uuid.isEmpty() && store.contains(uuid)) {
        VT_LOG(VT::Log::Debug,
               QStringLiteral("[UserNotificationManager] Store already contains message with UUID=%1").arg(uuid));
        return;
    }
    const int id = store.add(object, uuid, expiresAt);
    // A failed save ends here without a signal, and the store's destructor does not try again
    // because save() has cleared the change flag.
    if (!store.save())
        return;
    VT_LOG(VT::Log::Info,
           QStringLiteral("[UserNotificationManager] Message saved to the store, expiration date=%1, UUID=%2, ID=%3")
               .arg(expiresText, uuid)
               .arg(id));
    emit messageReceived();
}

std::vector<Message> UserNotificationManager::messagesForUser(const QString &userName) const
{
    const UserNotificationStore store(m_storePath);
    return store.messagesForUser(userName, QDateTime::currentDateTimeUtc());
}

void UserNotificationManager::acknowledge(int messageId, const QString &userName)
{
    // No explicit save is needed: the store's destructor writes the file if the acknowledgement
    // changed a record.
    UserNotificationStore store(m_storePath);
    store.acknowledge(messageId, userName);
}

void UserNotificationManager::removeExpiredMessages()
{
    UserNotificationStore store(m_storePath);
    const int removed = store.removeExpired(QDateTime::currentDateTimeUtc());
    // Saved before the signal, because a receiver that asks for messages makes the file be read
    // again.
    store.save();
    if (removed > 0)
        emit notificationsDeleted();
    VT_LOG(VT::Log::Debug,
           QStringLiteral("[UserNotificationManager] Removed %1 expired message(s) from the store").arg(removed));
}

} // namespace notifications
