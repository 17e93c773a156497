#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

namespace msg {
class MessagingControllerBase;
}

namespace notifications {

// One notification for the desktop user.
struct UserNotification
{
    QString id;
    QString userName; // empty: for every user
    QDateTime expiry; // invalid: never expires
    QString title;
    QString body;
};

// Keeps the user notifications of this client and hands them to the kiosk.
// Created by the main controller without parent; lives on the main thread.
class UserNotificationManager : public QObject
{
    Q_OBJECT
public:
    // The messaging controller is not owned.
    UserNotificationManager(msg::MessagingControllerBase *messagingController, const QString &storePath,
                            quint64 userId);
    ~UserNotificationManager() override;

    quint64 userId() const { return m_currentUserId; }
    QString storePath() const { return m_store; }

    // The notifications of a user that have not expired at the given time
    // and that the user has not acknowledged.
    QList<UserNotification> notificationsForUser(const QString &userName, const QDateTime &at) const;

    // A notification has arrived.
    void receive(const UserNotification &notification);

public slots:
    // A new user ID of the client: from now on notifications for it arrive.
    void onUserIdChanged(quint64 userId);
    void removeExpiredMessages();
    void acknowledge(const QString &messageId, const QString &userName);

signals:
    void messageReceived();
    void notificationsDeleted();

private:
    msg::MessagingControllerBase *m_messaging;
    QString m_store;
    quint64 m_currentUserId;
    QList<UserNotification> m_messages;
    QSet<QString> m_acknowledged; // "user\nmessage id"
};

} // namespace notifications
