#pragma once

#include "servers/KioskServerController.h"
#include "servers/UserNotificationMessage.h"
#include "vt_gpb/KioskMetaTypes.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QList>
#include <QThread>
#include <QUrl>

#include <string>
#include <vector>

class KioskSocket;
class QTcpServer;
class QTimer;

// The kiosk thread ("KioskServer"): listens on the loopback interface on the
// preference "kioskPort", owns every kiosk connection and the last
// controller state, and pushes that state to the kiosks. The object is moved
// to its own thread, so its slots run there; the other side reaches it only
// through queued signals.
class KioskServerThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int kStateCoalesceMs = 500;

    KioskServerThread();
    // Stops the thread with quit and wait.
    ~KioskServerThread() override;

    // The port listened on, 0 while not listening. Any thread.
    quint16 listeningPort() const { return m_listeningPort.loadAcquire(); }

public slots:
    // Keeps the shared state (no copy) and starts the coalescing delay.
    void slotUpdateState(const KioskStatePtr &st);
    void geoLocationReq();
    void startTVSession(const QUrl &url);
    void sendNewUserNotifications();
    // The answer to a kiosk's request; clientId is the requesting socket,
    // which may have gone meanwhile.
    void sendUserNotifications(void *clientId, int requestId, const std::vector<notifications::Message> &messages);
    void slotNewConnection();
    void slotKioskSocketFinished(KioskSocket *socket);
    void changeListeningPort();
    void slotTimeoutSend();

signals:
    void requestReceived(const gpb_kiosk::Request &request);
    void userLogin(const QString &userName);
    void userLogout(const QString &userName);
    void geoLocationError(QGeoPositionInfoSource::Error error);
    void geoLocationUpdated(const QGeoPositionInfo &positionInfo);
    void userNotificationsRequested(void *clientId, int requestId, const QString &userName);
    void userNotificationAcknowledged(int messageId, const QString &userName);

protected:
    void run() override;

private:
    bool startServer();

    KioskStatePtr m_state;
    // The printed state, kept so that its capacity serves the next push.
    std::string m_json;
    QTcpServer *m_tcpServer = nullptr;
    QList<KioskSocket *> m_sockets;
    QTimer *m_sendTimer;
    QAtomicInteger<quint16> m_listeningPort = 0;
};
