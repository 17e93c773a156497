#pragma once

#include "servers/UserNotificationManager.h"

#include <QList>
#include <QObject>
#include <QString>

// The catalog's kiosk server: the desktop kiosk's requests and the answers
// sent back to its clients. Lives on the main thread; request handling runs
// on the kiosk server's thread.
class KioskServer : public QObject
{
    Q_OBJECT
public:
    // The app requests that the analytics count.
    enum class AppRequest {
        Install,
        Uninstall,
        Reinstall
    };

    explicit KioskServer(QObject *parent = nullptr);
    ~KioskServer() override;

    // Part of the message dispatch: counts the request for the analytics.
    static void countAppRequest(AppRequest request);

    // Answers a client's request for its user notifications.
    void sendUserNotifications(int clientId, const QString &requestId,
                               const QList<notifications::UserNotification> &notifications);

    struct SentNotifications
    {
        int clientId;
        QString requestId;
        QList<notifications::UserNotification> notifications;
    };
    QList<SentNotifications> sentNotificationsForTest() const { return m_sent; }
    int newNotificationSignalsForTest() const { return m_newNotificationSignals; }

public slots:
    // Tells every kiosk client to fetch its notifications again.
    void sendNewUserNotifications();

signals:
    void userNotificationsRequested(int clientId, const QString &requestId, const QString &userName);
    void userNotificationAcknowledged(const QString &messageId, const QString &userName);

private:
    QList<SentNotifications> m_sent;
    int m_newNotificationSignals = 0;
};
