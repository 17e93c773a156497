#pragma once

#include "messaging/Message.h"
#include "servers/UserNotificationMessage.h"

#include <QObject>
#include <QString>

#include <vector>

namespace msg {
class MessagingControllerBase;
class Subscription;
} // namespace msg

namespace notifications {

// Receives the user notifications addressed to this client from the bus
// stream "user-notifications-stream" (durable consumer "client_<id>"),
// keeps them in the store file, answers the kiosk's requests for a user's
// messages, records acknowledgements and sweeps expired messages. Created by
// the main controller outside verify mode; lives on the main thread, where
// every store operation runs.
class UserNotificationManager : public QObject
{
    Q_OBJECT
public:
    // The messaging controller is not owned and may be null (nothing is
    // subscribed). Subscribes at once when the client id is not 0.
    UserNotificationManager(msg::MessagingControllerBase *messagingController, const QString &storePath,
                            quint64 clientId, QObject *parent = nullptr);
    ~UserNotificationManager() override;

    quint64 clientId() const { return m_clientId; }
    QString storePath() const { return m_storePath; }
    bool isSubscribedForTest() const { return m_subscription != nullptr; }

    // What the user has not acknowledged and what has not expired, in store
    // order.
    std::vector<Message> messagesForUser(const QString &userName) const;

public slots:
    // A new client id from the server: the subscription follows it.
    void setClientId(quint64 clientId);
    void onMessage(const msg::Message &message);
    void acknowledge(int messageId, const QString &userName);
    void removeExpiredMessages();

signals:
    void messageReceived();
    void notificationsDeleted();

private:
    void subscribe();

    msg::MessagingControllerBase *m_messagingController; // not owned
    QString m_storePath;
    quint64 m_clientId;
    msg::Subscription *m_subscription = nullptr; // child
};

} // namespace notifications
