#pragma once

#include "servers/UserNotificationMessage.h"
#include "vt_gpb/KioskMetaTypes.h"

#include <QAbstractSocket>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QTcpSocket;

// One kiosk connection on the kiosk thread: reads length-prefixed JSON
// frames (gpb_kiosk::MsgWrapper), dispatches them by kind and writes the
// replies. Its parent is the kiosk thread's QTcpServer.
//
// The desktop user of the connection is the owner of the peer socket as the
// kernel reports it when the connection is accepted; the names a kiosk
// claims in its requests count only from a root-owned peer.
class KioskSocket : public QObject
{
    Q_OBJECT
public:
    // A connection whose unsent output grows above this is closed, so that a
    // kiosk that stops reading cannot grow the daemon's memory.
    static constexpr qint64 kMaxUnsentBytes = qint64(64) << 20; // 64 MiB

    // Takes the socket over (re-parents it).
    KioskSocket(QTcpSocket *socket, QObject *parent);
    ~KioskSocket() override;

    bool isUser(const QString &name) const { return m_userName == name; }
    QString userName() const { return m_userName; }
    // The kernel's owner of the peer; empty when none was found.
    QString verifiedUserName() const { return m_peerUser; }

    bool sendControllerState(const gpb_kiosk::ControllerState &state);
    // The controller-state message printed once for every socket (see
    // printControllerState).
    bool sendPrintedControllerState(const QByteArray &json);
    // The controller-state message as the kiosk reads it, into json (whose
    // capacity a caller may keep for the next one); false, logged and json
    // empty when the state does not convert.
    static bool printControllerState(const gpb_kiosk::ControllerState &state, std::string &json);
    bool sendGeoLocationRequest();
    bool sendStartTvSessionRequest(const QString &url);
    bool sendNewUserNotifications();
    bool sendUserNotifications(int requestId, const std::vector<notifications::Message> &messages);

public slots:
    void handleSocketError(QAbstractSocket::SocketError err);
    void readMessages();

signals:
    void requestReceived(const gpb_kiosk::Request &request);
    void loggedInUserChanged(const QString &userName);
    void finished(KioskSocket *socket);
    void finishedUserSession(const QString &userName);
    void geoLocationError(QGeoPositionInfoSource::Error error);
    void geoLocationUpdated(const QGeoPositionInfo &positionInfo);
    void userNotificationsRequested(void *clientId, int requestId, const QString &userName);
    void userNotificationAcknowledged(int messageId, const QString &userName);

private:
    void dispatchMessage(const gpb_kiosk::MsgWrapper &message);
    void onFilesetRequest(const gpb_kiosk::Request &request);
    void onSimpleRequest(const gpb_kiosk::MsgWrapper &message);
    void sendClientStatus(const gpb_kiosk::ClientStatusReq &request);
    void sendVerifyResponse(const gpb_kiosk::VerifyReq &request);
    void onHttpGetRequest(const gpb_kiosk::HttpGetReq &request);
    void onGeoLocationResp(const gpb_kiosk::GeoLocationResp &resp);
    void onGetUserNotificationsRequest(const gpb_kiosk::GetUserNotificationsReq &request);
    void onAckUserNotificationRequest(const gpb_kiosk::AckUserNotificationReq &request);
    bool writeMessage(const gpb_kiosk::MsgWrapper &message);
    bool writePrinted(const std::optional<QByteArray> &json, int messageType);
    // The claimed name from a root-owned peer, else the verified user (a
    // differing claim is logged).
    QString acceptedUserName(const std::string &claimed) const;
    // Closes the connection and reports it finished, once.
    void finish();

    QTcpSocket *m_socket;
    QString m_userName;
    QString m_peerUser;
    bool m_peerIsRoot = false;
    bool m_finished = false;
};
