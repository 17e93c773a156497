/*
 * Turns the byte stream of one kiosk connection into typed requests and writes replies and pushed
 * messages back as JSON frames. The constructor settles who is at the other end; readMessages then
 * takes frames off the socket and dispatchMessage hands each one to its handler, which answers on
 * the same socket or emits a signal for the owner. Everything sent passes through writePrinted,
 * where failures are logged and the backlog is limited. A socket error, an oversized frame or an
 * oversized backlog ends in finish, after which m_finished stops both reading and writing.
 */
#include "servers/KioskSocket.h"

#include "core/JsonHelpers.h"
#include "core/Log.h"
#include "core/PrefManager.h"
#include "core/ProtobufFraming.h"
#include "core/Sessions.h"
#include "network/KelvraRestClient.h"
#include "security/ClientFingerprint.h"
#include "servers/KioskServer.h"
#include "servers/LoopbackPeerOwner.h"
#include "servers/StatusDocuments.h"
#include "servers/StatusServer.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QGeoCoordinate>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>

#include <cmath>

using gpb_kiosk::MsgWrapper;

namespace {

// The simple request kinds: the status every fileset is given and the
// analytics counter of the kind.
struct SimpleRequestKind
{
    gpb_kiosk::MsgType type;
    gpb_kiosk::KioskFileset::Status status;
    KioskServer::AppRequest counter;
};
// onSimpleRequest looks the message type up here. A new kind needs a row here, a row in
// dispatchMessage and a case in simpleRequestFilesets, whose default branch would otherwise read
// the reinstall list.
constexpr SimpleRequestKind kSimpleRequestKinds[] = {
    {gpb_kiosk::uninstallReq, gpb_kiosk::KioskFileset::NOT_INSTALLED, KioskServer::AppRequest::Uninstall},
    {gpb_kiosk::installReq, gpb_kiosk::KioskFileset::INSTALLED, KioskServer::AppRequest::Install},
    {gpb_kiosk::reinstallReq, gpb_kiosk::KioskFileset::REINSTALL, KioskServer::AppRequest::Reinstall},
};

// The relayed GET kinds and their endpoints; %1 is the machine fingerprint.
struct RelayedGet
{
    const char *kind;
    const char *endpoint;
};
constexpr RelayedGet kRelayedGets[] = {
    {"get_general_information", "kiosk/v2/desktop/%1/information"},
    {"get_users_to_invite", "kiosk/v2/desktop/%1/users-to-invite"},
    {"get_organization_information", "api/organization_info"},
};

// The reinstall list is the default branch, so the caller must have checked that the type is one
// of the three simple kinds. The reference points into message and is valid only as long as it.
const google::protobuf::RepeatedPtrField<gpb_kiosk::KioskFileset> &simpleRequestFilesets(const MsgWrapper &message)
{
    switch (message.msgtype()) {
    case gpb_kiosk::uninstallReq:
        return message.uninstallreq().filesets();
    case gpb_kiosk::installReq:
        return message.installreq().filesets();
    default:
        return message.reinstallreq().filesets();
    }
}

} // namespace

KioskSocket::KioskSocket(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    // As a child the socket is still alive in the destructor's body and is deleted after it.
    m_socket->setParent(this);
    // A frame within the cap always fits; more is not read from the kernel
    // until the frames before it are consumed.
    m_socket->setReadBufferSize(qint64(VT::kKioskRequestMaxFrameBytes) + 4);
    // The socket looked for is the kiosk's end of the connection, so the address and port that are
    // remote to us go first, as its local side.
    const std::optional<uid_t> owner = loopbackPeerOwner(m_socket->peerAddress(), m_socket->peerPort(),
                                                         m_socket->localAddress(), m_socket->localPort());
    // The root flag follows from the uid alone, so it holds even if the account name comes back
    // empty. Without an owner both members keep their defaults: no name, not root.
    if (owner) {
        m_peerUser = VT::accountName(*owner);
        m_peerIsRoot = *owner == 0;
    }
    if (m_peerUser.isEmpty())
        VT_LOG(VT::Log::Warn, QStringLiteral("KioskServer: no local account owns the connection from port %1; its "
                                             "user names are ignored")
                                  .arg(m_socket->peerPort()));
    // Connected only after the peer is identified, so that no request is handled before m_peerUser
    // and m_peerIsRoot have their values.
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &KioskSocket::handleSocketError);
    connect(m_socket, &QIODevice::readyRead, this, &KioskSocket::readMessages);
}

// The child socket is deleted after this body, so its signals are cut first and cannot reach a
// half-destroyed object. The end of the session is reported here rather than in finish, and only
// when a fileset request had set a user name.
KioskSocket::~KioskSocket()
{
    m_socket->disconnect();
    if (!m_userName.isEmpty())
        emit finishedUserSession(m_userName);
}

// Any socket error ends the connection. A normal close by the kiosk also arrives here, since Qt
// reports it as RemoteHostClosedError; it differs only in its log level.
void KioskSocket::handleSocketError(QAbstractSocket::SocketError err)
{
    if (err == QAbstractSocket::RemoteHostClosedError)
        VT_LOG(VT::Log::Debug, QStringLiteral("KioskServerThread Socket Closed by VtGUI"));
    else
        VT_LOG(VT::Log::Info, QStringLiteral("KioskServerThread Socket Error: %1").arg(m_socket->errorString()));
    finish();
}

void KioskSocket::finish()
{
    if (m_finished)
        return;
    // Set before abort and before the signal, so that a nested call, for instance from a slot of
    // finished, returns at once.
    m_finished = true;
    m_socket->disconnect(this);
    // Unlike disconnectFromHost, abort drops unsent output instead of waiting for it, which
    // matters for a kiosk that has stopped reading.
    m_socket->abort();
    emit finished(this);
}

// One readyRead may stand for several frames or for part of one, so the loop goes on until no
// complete frame is left. m_finished is tested on each round because handling a message can close
// the connection, for example when its reply exceeds the backlog limit.
void KioskSocket::readMessages()
{
    while (!m_finished) {
        if (m_socket->bytesAvailable() >= 4) {
            char prefix[4];
            // Peeking leaves the prefix in place for the frame reader below. The bytes 00 00 01 00
            // announce 256 bytes. A length above the cap is refused here, because such a frame
            // might never fit into the read buffer and the connection would wait for it forever; a
            // length equal to the cap passes.
            m_socket->peek(prefix, 4);
            const quint32 length = qFromBigEndian<quint32>(prefix);
            if (length > VT::kKioskRequestMaxFrameBytes) {
                VT_LOG(VT::Log::Warn, QStringLiteral("KioskServer: closing a kiosk connection that announced a frame "
                                                     "of %1 bytes (at most %2)")
                                          .arg(length)
                                          .arg(VT::kKioskRequestMaxFrameBytes));
                finish();
                return;
            }
        }
        MsgWrapper message;
        const int status =
            VT::readLengthPrefixedJsonMessage(m_socket, message, false, 0, VT::kKioskRequestMaxFrameBytes);
        // The rest of the frame arrives with a later readyRead, which enters this method again.
        if (status == VT::FrameIncomplete)
            return;
        if (status == VT::FrameRead)
            dispatchMessage(message);
        else
            VT_LOG(VT::Log::Fatal, QStringLiteral("Error while reading request from kiosk, status = %1").arg(status));
    }
}

// Looks the type up in a table built once. The lambdas capture nothing, so they convert to plain
// function pointers and get the socket as an argument. A type without a row is logged and dropped,
// and the connection stays open.
void KioskSocket::dispatchMessage(const MsgWrapper &message)
{
    using Handler = void (*)(KioskSocket &, const MsgWrapper &);
    struct Kind
    {
        gpb_kiosk::MsgType type;
        Handler handle;
    };
    static const Kind kKinds[] = {
        {gpb_kiosk::filesetReq, [](KioskSocket &s, const MsgWrapper &m) { s.onFilesetRequest(m.filesetreq()); }},
        {gpb_kiosk::geoLocationResp,
         [](KioskSocket &s, const MsgWrapper &m) { s.onGeoLocationResp(m.geolocationresp()); }},
        {gpb_kiosk::uninstallReq, [](KioskSocket &s, const MsgWrapper &m) { s.onSimpleRequest(m); }},
        {gpb_kiosk::installReq, [](KioskSocket &s, const MsgWrapper &m) { s.onSimpleRequest(m); }},
        {gpb_kiosk::reinstallReq, [](KioskSocket &s, const MsgWrapper &m) { s.onSimpleRequest(m); }},
        {gpb_kiosk::getUserNotificationsReq,
         [](KioskSocket &s, const MsgWrapper &m) { s.onGetUserNotificationsRequest(m.getusernotificationsreq()); }},
        {gpb_kiosk::ackUserNotificationReq,
         [](KioskSocket &s, const MsgWrapper &m) { s.onAckUserNotificationRequest(m.ackusernotificationreq()); }},
        {gpb_kiosk::clientStatusReq,
         [](KioskSocket &s, const MsgWrapper &m) { s.sendClientStatus(m.clientstatusreq()); }},
        {gpb_kiosk::verifyReq, [](KioskSocket &s, const MsgWrapper &m) { s.sendVerifyResponse(m.verifyreq()); }},
        {gpb_kiosk::httpGetReq, [](KioskSocket &s, const MsgWrapper &m) { s.onHttpGetRequest(m.httpgetreq()); }},
    };
    for (const Kind &kind : kKinds) {
        if (kind.type == message.msgtype()) {
            kind.handle(*this, message);
            return;
        }
    }
    VT_LOG(VT::Log::Warn, QStringLiteral("KioskServer received unexpected message type: %1").arg(message.msgtype()));
}

// Rewrites an uninstall, install or reinstall message as a fileset request and sends it through
// onFilesetRequest, so that it gets the same user check and the same signal. An installReq with
// two filesets becomes one Request with two entries, both INSTALLED, whatever status the kiosk had
// put in them.
void KioskSocket::onSimpleRequest(const MsgWrapper &message)
{
    for (const SimpleRequestKind &kind : kSimpleRequestKinds) {
        if (kind.type != message.msgtype())
            continue;
        gpb_kiosk::Request request;
        request.set_logged_in_user_name(m_userName.toStdString());
        for (const gpb_kiosk::KioskFileset &fileset : simpleRequestFilesets(message)) {
            gpb_kiosk::KioskFileset *copy = request.add_filesets_to_modify();
            *copy = fileset;
            // Must follow the copy, which would overwrite it.
            copy->set_status(kind.status);
        }
        onFilesetRequest(request);
        KioskServer::countAppRequest(kind.counter);
        return;
    }
}

// Replaces the claimed name with the accepted one before the request leaves this object, so
// receivers of requestReceived see the name settled here. From a root peer an empty name stays
// empty and clears a user set earlier.
void KioskSocket::onFilesetRequest(const gpb_kiosk::Request &request)
{
    gpb_kiosk::Request accepted = request;
    // A request without a name keeps the connection's verified user.
    const QString user = !m_peerIsRoot && request.logged_in_user_name().empty()
                             ? m_peerUser
                             : acceptedUserName(request.logged_in_user_name());
    // A connection without a verified user cannot report a logout.
    if (!m_peerIsRoot && m_peerUser.isEmpty())
        accepted.clear_has_logged_out();
    accepted.set_logged_in_user_name(user.toStdString());
    // Emitted ahead of requestReceived, so listeners know the user before the request arrives, and
    // only on a change: a non-root peer verified as "kiosk1" triggers it with its first request
    // and not again.
    if (user != m_userName) {
        m_userName = user;
        emit loggedInUserChanged(user);
    }
    emit requestReceived(accepted);
}

bool KioskSocket::writeMessage(const MsgWrapper &message)
{
    // Spares the printing on a closed connection. writePrinted repeats the test for callers that
    // bring JSON already printed.
    if (m_finished)
        return false;
    return writePrinted(VT::jsonOfMessage(message), int(message.msgtype()));
}

// An empty json stands for a message that could not be printed; it is logged and answered with
// false, just like a failed write.
bool KioskSocket::writePrinted(const std::optional<QByteArray> &json, int messageType)
{
    if (m_finished)
        return false;
    const bool ok = json && VT::writeJsonBytesNoWait(*json, m_socket);
    if (!ok)
        VT_LOG(VT::Log::Fatal, QStringLiteral("KioskSocketUtil: Failed to write message: msgType=%1").arg(messageType));
    // Tested after the write, so a single message may carry the backlog past the limit before the
    // connection closes, and the result can be true although it has just been closed. Callers
    // further up, readMessages among them, still use this object after finish, so a slot of
    // finished must not delete it on the spot.
    if (m_socket->bytesToWrite() > kMaxUnsentBytes) {
        VT_LOG(VT::Log::Warn, QStringLiteral("KioskServer: closing a kiosk connection that left %1 bytes unread")
                                  .arg(m_socket->bytesToWrite()));
        finish();
    }
    return ok;
}

bool KioskSocket::sendControllerState(const gpb_kiosk::ControllerState &state)
{
    std::string json;
    // The empty value goes through writePrinted so that the failure is logged with its message
    // type.
    if (!printControllerState(state, json))
        return writePrinted(std::nullopt, int(gpb_kiosk::controllerState));
    // fromRawData borrows the string's memory without copying, so json has to stay alive and
    // unchanged until the write returns.
    return writePrinted(QByteArray::fromRawData(json.data(), qsizetype(json.size())), int(gpb_kiosk::controllerState));
}

bool KioskSocket::printControllerState(const gpb_kiosk::ControllerState &state, std::string &json)
{
    MsgWrapper message;
    message.set_msgtype(gpb_kiosk::controllerState);
    // The envelope borrows the state for the printing, which only reads it,
    // and gives it back before it goes: the state is never copied.
    message.unsafe_arena_set_allocated_controllerstate(const_cast<gpb_kiosk::ControllerState *>(&state));
    const bool printed = VT::printJsonOfMessage(message, json);
    // Without this release the envelope's destructor would delete the caller's state, so no return
    // may be added between lending and releasing it.
    message.unsafe_arena_release_controllerstate();
    return printed;
}

bool KioskSocket::sendPrintedControllerState(const QByteArray &json)
{
    return writePrinted(json, int(gpb_kiosk::controllerState));
}

bool KioskSocket::sendGeoLocationRequest()
{
    MsgWrapper message;
    message.set_msgtype(gpb_kiosk::geoLocationReq);
    // Calling the mutable accessor marks the empty sub-message as present; it has no fields to
    // set. sendNewUserNotifications does the same.
    message.mutable_geolocationreq();
    return writeMessage(message);
}

bool KioskSocket::sendStartTvSessionRequest(const QString &url)
{
    MsgWrapper message;
    message.set_msgtype(gpb_kiosk::startTvSessionRequest);
    message.mutable_starttvsessionreq()->set_url(url.toStdString());
    return writeMessage(message);
}

bool KioskSocket::sendNewUserNotifications()
{
    MsgWrapper message;
    message.set_msgtype(gpb_kiosk::newUserNotifications);
    message.mutable_newusernotifications();
    return writeMessage(message);
}

// requestId goes back unchanged so that the kiosk can match the answer to its request. An empty
// list still produces an answer, one without notifications.
bool KioskSocket::sendUserNotifications(int requestId, const std::vector<notifications::Message> &messages)
{
    MsgWrapper message;
    message.set_msgtype(gpb_kiosk::getUserNotificationsResp);
    gpb_kiosk::GetUserNotificationsResp *answer = message.mutable_getusernotificationsresp();
    answer->set_requestid(requestId);
    for (const notifications::Message &stored : messages) {
        gpb_kiosk::UserNotification *notification = answer->add_notifications();
        notification->set_messageid(stored.messageId);
        // The stored JSON travels as text inside a string field, not as a nested object, so the
        // kiosk has to parse it separately.
        notification->set_jsonmessage(QJsonDocument(stored.json).toJson(QJsonDocument::Indented).toStdString());
    }
    return writeMessage(message);
}

// The status document is built afresh for each request and embedded as a JSON string beside the
// echoed request id.
void KioskSocket::sendClientStatus(const gpb_kiosk::ClientStatusReq &request)
{
    const QByteArray json = VT::variantToJsonBytes(VT::buildStatusDocument(VT::StatusServer::instance()));
    MsgWrapper message;
    message.set_msgtype(gpb_kiosk::clientStatusResp);
    message.mutable_clientstatusresp()->set_requestid(request.requestid());
    message.mutable_clientstatusresp()->set_clientstatusjson(json.toStdString());
    writeMessage(message);
}

// Only raises the shared flag and replies at once. The reply carries the request id and no
// outcome, so it acknowledges the request rather than reporting a result.
void KioskSocket::sendVerifyResponse(const gpb_kiosk::VerifyReq &request)
{
    VT::PrefManager::instance()->verifyRequested = true;
    MsgWrapper message;
    message.set_msgtype(gpb_kiosk::verifyResp);
    message.mutable_verifyresp()->set_requestid(request.requestid());
    writeMessage(message);
}

// The kiosk names a kind and the endpoint comes from kRelayedGets, so it cannot choose a path of
// its own. An unknown kind is logged and gets no reply.
void KioskSocket::onHttpGetRequest(const gpb_kiosk::HttpGetReq &request)
{
    const QString kind = QString::fromStdString(request.kind());
    const RelayedGet *relayed = nullptr;
    for (const RelayedGet &row : kRelayedGets)
        if (kind == QLatin1String(row.kind))
            relayed = &row;
    if (!relayed) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Unknown request received from Kiosk: %1").arg(kind));
        return;
    }
    QString endpoint = QLatin1String(relayed->endpoint);
    // The organization endpoint has no placeholder, and QString::arg warns when there is nothing
    // to replace.
    if (endpoint.contains(QLatin1String("%1")))
        endpoint = endpoint.arg(RestClient::encodeComponent(VT::ClientFingerprint::instance()->fingerprint()));
    // Copied because the continuation may run after request, a reference into the caller's
    // message, is gone.
    const int requestId = request.requestid();
    QThread *caller = QThread::currentThread();
    // The socket is the context: when it is gone, the answer is dropped.
    KelvraRestClient::instance()->getAsync(endpoint, this, [this, requestId, caller](const NetworkReply &reply) {
        // A QTcpSocket may be used only on its own thread, so an answer arriving on another one is
        // dropped instead of written.
        if (QThread::currentThread() != caller) {
            VT_LOG(VT::Log::Fatal,
                   QStringLiteral("[KioskServer] This continuation must be called from the same thread as the "
                                  "initial call"));
            return;
        }
        MsgWrapper message;
        message.set_msgtype(gpb_kiosk::httpGetResp);
        gpb_kiosk::HttpGetResp *resp = message.mutable_httpgetresp();
        resp->set_requestid(requestId);
        const QString error = reply.errorMessage();
        // Either sign of failure is enough. The kiosk gets the error or the body, not both.
        if (!error.isEmpty() || reply.networkError != 0) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("[KioskServer] Request failed: %1\n%2")
                                       .arg(error, QString::fromUtf8(VT::variantToJsonBytes(reply.json))));
            resp->set_error(error.toStdString());
        } else {
            resp->set_body(reply.body.toStdString());
        }
        writeMessage(message);
    });
}

// Each response ends in exactly one signal: geoLocationError for a reported error or a missing
// coordinate, otherwise geoLocationUpdated.
void KioskSocket::onGeoLocationResp(const gpb_kiosk::GeoLocationResp &resp)
{
    VT_LOG(VT::Log::Debug,
           QStringLiteral("[%1] Geo location update message received (error=%2).")
               .arg(QStringLiteral("void KioskSocket::onGeoLocationResp(const gpb_kiosk::GeoLocationResp&)"),
                    resp.error() == gpb_kiosk::geoLocationNoError ? QStringLiteral("no") : QStringLiteral("yes")));
    switch (resp.error()) {
    case gpb_kiosk::geoLocationNoError:
        break;
    case gpb_kiosk::geoLocationAccessError:
        emit geoLocationError(QGeoPositionInfoSource::AccessError);
        return;
    case gpb_kiosk::geoLocationClosedError:
        emit geoLocationError(QGeoPositionInfoSource::ClosedError);
        return;
    default:
        emit geoLocationError(QGeoPositionInfoSource::UnknownSourceError);
        return;
    }
    // Altitude is required along with the other two, because the coordinate below is built from
    // all three.
    if (!resp.has_latitude() || !resp.has_longitude() || !resp.has_altitude()) {
        emit geoLocationError(QGeoPositionInfoSource::UnknownSourceError);
        return;
    }
    // The timestamp counts milliseconds, so 1500 means one and a half seconds after the epoch.
    // Without one the QDateTime is invalid, and the position's isValid is then false too.
    QGeoPositionInfo info(QGeoCoordinate(resp.latitude(), resp.longitude(), resp.altitude()),
                          resp.has_timestamp() ? QDateTime::fromMSecsSinceEpoch(resp.timestamp(), Qt::UTC)
                                               : QDateTime());
    // An absent or NaN accuracy leaves the attribute unset, so receivers can tell with
    // hasAttribute that it is unknown.
    if (resp.has_horizontalaccuracy() && !std::isnan(resp.horizontalaccuracy()))
        info.setAttribute(QGeoPositionInfo::HorizontalAccuracy, resp.horizontalaccuracy());
    if (resp.has_verticalaccuracy() && !std::isnan(resp.verticalaccuracy()))
        info.setAttribute(QGeoPositionInfo::VerticalAccuracy, resp.verticalaccuracy());
    emit geoLocationUpdated(info);
}

// For a non-root peer the result is m_peerUser whether or not the claim matches; the comparison
// only decides about the log line. A peer verified as "kiosk1" that claims "kiosk2" is treated as
// "kiosk1". The result may be empty, which callers needing a user must check.
QString KioskSocket::acceptedUserName(const std::string &claimed) const
{
    const QString name = QString::fromStdString(claimed);
    if (m_peerIsRoot || name == m_peerUser)
        return name;
    VT_LOG(VT::Log::Warn, QStringLiteral("KioskServer: ignoring the user name %1 that a kiosk of %2 sent")
                              .arg(name, m_peerUser.isEmpty() ? QStringLiteral("no local account") : m_peerUser));
    return m_peerUser;
}

void KioskSocket::onGetUserNotificationsRequest(const gpb_kiosk::GetUserNotificationsReq &request)
{
    if (!request.has_username()) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] Missing username, ignoring request")
                                   .arg(QLatin1String("onGetUserNotificationsRequest")));
        return;
    }
    const QString user = acceptedUserName(request.username());
    // The socket's pointer and the request id travel with the signal so that the answer can be led
    // back to sendUserNotifications on this connection.
    if (!user.isEmpty())
        emit userNotificationsRequested(this, request.requestid(), user);
}

// An empty name is not refused outright: for a non-root peer the verified user takes its place and
// the acknowledgement counts, while from a root peer it stays empty and nothing is emitted.
void KioskSocket::onAckUserNotificationRequest(const gpb_kiosk::AckUserNotificationReq &request)
{
    const QString user = acceptedUserName(request.username());
    if (!user.isEmpty())
        emit userNotificationAcknowledged(request.messageid(), user);
}
