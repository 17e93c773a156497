#pragma once

#include "model/VTIUserLogin.h"
#include "servers/UserNotificationMessage.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

// A copy of s without C0 control characters and DEL.
QString deleteControlCodes(const QString &s);

class KioskServerController;
class KioskServerThread;

// The catalog's kiosk server: the desktop kiosk's requests and the answers
// sent back to its clients. Lives on the main thread and owns the kiosk
// controller; the connections live on the kiosk thread, which start()
// creates, and are reached only through queued signals.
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
    // Stops the kiosk thread (quit and wait) before the controller goes.
    ~KioskServer() override;

    KioskServerController *controller() const { return m_controller; }
    // Null until start().
    KioskServerThread *thread() const { return m_thread; }

    // Creates and starts the kiosk thread once; later calls do nothing.
    void start();

    // The user logins that the kiosks reported, read from the settings value
    // "KioskServerUserLogins" at construction.
    const std::vector<VTIUserLogin> &userLogins() const { return m_userLogins; }
    void loadUserLogins();
    // Stores the list, or removes the value when it is empty or user data
    // may not be collected.
    void saveUserLogins();
    // Logged-in users first by ascending login time, then the others by
    // descending logout time; empty when user data may not be collected.
    // Any thread: the remote commands read it from the messaging thread.
    std::vector<VTIUserLogin> sortedUserLogins() const;

    // Part of the message dispatch: counts the request for the analytics.
    static void countAppRequest(AppRequest request);

public slots:
    // Whether the server lets the client collect user data; the owner of
    // the server connection keeps it current. Until it is set, none is
    // collected.
    void setUserDataCollectionAllowed(bool allowed);
    void slotUserLogin(const QString &name);
    void slotUserLogout(const QString &name);
    // Tells every kiosk client to fetch its notifications again.
    void sendNewUserNotifications();

signals:
    void loggedInUserDataChanged();
    void geoLocationError(QGeoPositionInfoSource::Error error);
    void geoLocationUpdated(const QGeoPositionInfo &positionInfo);
    void tvSessionRequested(const QUrl &url);
    // Relays sendNewUserNotifications to the kiosk thread.
    void sendNewUserNotificationsToKiosks();
    // A kiosk asked for the notifications of its user; clientId names the
    // connection to answer with sendUserNotifications.
    void userNotificationsRequested(void *clientId, int requestId, const QString &userName);
    void userNotificationAcknowledged(int messageId, const QString &userName);
    // Relays the answer to the kiosk thread.
    void sendUserNotifications(void *clientId, int requestId, const std::vector<notifications::Message> &messages);

private:
    KioskServerController *m_controller;
    KioskServerThread *m_thread = nullptr;
    std::vector<VTIUserLogin> m_userLogins;
    std::optional<bool> m_userDataCollectionAllowed;
    // Over the logins and the collection flag, which another thread reads.
    mutable QMutex m_loginsMutex;
};
