/*
 * Serves the kiosks over local TCP from an event loop of its own. run() opens the server; a
 * pending connection becomes a KioskSocket, whose signals are passed on as signals of the thread
 * object. A new state only replaces m_state and starts a timer, and on its timeout the latest
 * state is printed once and written to the sockets in the list. When the loop ends, run() deletes
 * the sockets and resets m_tcpServer, which points to a local variable of run().
 */
#include "servers/KioskServerThread.h"

#include "core/Log.h"
#include "core/PrefManager.h"
#include "core/Sessions.h"
#include "servers/KioskSocket.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

KioskServerThread::KioskServerThread()
    : m_state(std::make_shared<const gpb_kiosk::ControllerState>())
    , m_sendTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("KioskServer"));
    m_sendTimer->setSingleShot(true);
    m_sendTimer->setInterval(kStateCoalesceMs);
    connect(m_sendTimer, &QTimer::timeout, this, &KioskServerThread::slotTimeoutSend);
    // Makes queued calls to this object's slots run in the event loop of run() and not in the
    // creating thread. The timer moves along because it is a child.
    moveToThread(this);
}

KioskServerThread::~KioskServerThread()
{
    quit();
    // Waiting here keeps the members alive until run() has finished with them, including the
    // signals sent while the sockets are deleted.
    wait();
}

void KioskServerThread::run()
{
    // Created inside run() so that the server and its connections belong to this thread and are
    // served by its event loop.
    QTcpServer server;
    m_tcpServer = &server;
    if (!startServer()) {
        m_tcpServer = nullptr;
        return;
    }
    connect(&server, &QTcpServer::newConnection, this, &KioskServerThread::slotNewConnection);
    connect(VT::PrefManager::instance(), &VT::PrefManager::preferencesChanged, this,
            &KioskServerThread::changeListeningPort);
    exec();
    disconnect(VT::PrefManager::instance(), nullptr, this, nullptr);
    // A timer may only be stopped from the thread it lives in, so this happens before run()
    // returns.
    m_sendTimer->stop();
    // The sockets are children of the server; each reports its user's end.
    const QList<KioskSocket *> sockets = m_sockets;
    // Emptied before the deletion: should a socket emit finished while it is being deleted,
    // slotKioskSocketFinished no longer finds it and schedules no second deletion.
    m_sockets.clear();
    qDeleteAll(sockets);
    server.close();
    m_tcpServer = nullptr;
    m_listeningPort.storeRelease(0);
}

bool KioskServerThread::startServer()
{
    const int port = VT::PrefManager::instance()->kioskPort;
    if (!m_tcpServer->listen(QHostAddress::LocalHost, quint16(port))) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("KioskServerThread::startServer: failed to listen on port number %1: %2")
                                   .arg(port)
                                   .arg(m_tcpServer->errorString()));
        m_listeningPort.storeRelease(0);
        return false;
    }
    // Asked from the server because for port 0 the system picks a free one.
    m_listeningPort.storeRelease(m_tcpServer->serverPort());
    return true;
}

void KioskServerThread::changeListeningPort()
{
    // The signal does not tell which preference changed, so an unchanged port must not interrupt
    // listening.
    if (!m_tcpServer || m_tcpServer->serverPort() == VT::PrefManager::instance()->kioskPort)
        return;
    // A server that is already listening cannot listen again, so it is closed first; connections
    // already accepted stay open.
    m_tcpServer->close();
    if (!startServer())
        exit(-1);
}

void KioskServerThread::slotNewConnection()
{
    QTcpSocket *connection = m_tcpServer->nextPendingConnection();
    if (!connection)
        return;
    auto *socket = new KioskSocket(connection, m_tcpServer);
    m_sockets.append(socket);
    connect(socket, &KioskSocket::finished, this, &KioskServerThread::slotKioskSocketFinished);
    connect(socket, &KioskSocket::requestReceived, this, &KioskServerThread::requestReceived);
    connect(socket, &KioskSocket::loggedInUserChanged, this, &KioskServerThread::userLogin);
    connect(socket, &KioskSocket::finishedUserSession, this, &KioskServerThread::userLogout);
    connect(socket, &KioskSocket::geoLocationError, this, &KioskServerThread::geoLocationError);
    connect(socket, &KioskSocket::geoLocationUpdated, this, &KioskServerThread::geoLocationUpdated);
    connect(socket, &KioskSocket::userNotificationsRequested, this, &KioskServerThread::userNotificationsRequested);
    connect(socket, &KioskSocket::userNotificationAcknowledged, this, &KioskServerThread::userNotificationAcknowledged);
    // A new client gets the current state at once and need not wait for the next change. The
    // signals are connected first, so none emitted during this write is lost.
    socket->sendControllerState(*m_state);
}

void KioskServerThread::slotKioskSocketFinished(KioskSocket *socket)
{
    // Called from a signal of the socket itself, so the deletion is deferred; a second finished
    // finds nothing to remove.
    if (m_sockets.removeOne(socket))
        socket->deleteLater();
}

void KioskServerThread::slotUpdateState(const KioskStatePtr &st)
{
    if (!st)
        return;
    m_state = st;
    // A running timer is not restarted, so a steady flow of changes cannot put off the send. Ten
    // states within one interval lead to one send with the tenth.
    if (!m_sendTimer->isActive())
        m_sendTimer->start();
}

void KioskServerThread::slotTimeoutSend()
{
    // A write may close its socket, which leaves the list.
    const QList<KioskSocket *> sockets = m_sockets;
    if (sockets.isEmpty())
        return;
    // Printed once: every socket gets the same bytes.
    if (!KioskSocket::printControllerState(*m_state, m_json))
        return;
    // Wraps the bytes of m_json without a copy, so the array is valid only until m_json is next
    // written; whoever keeps it longer needs a deep copy.
    const QByteArray json = QByteArray::fromRawData(m_json.data(), qsizetype(m_json.size()));
    for (KioskSocket *socket : sockets)
        socket->sendPrintedControllerState(json);
}

void KioskServerThread::geoLocationReq()
{
    const QList<KioskSocket *> sockets = m_sockets;
    for (KioskSocket *socket : sockets)
        socket->sendGeoLocationRequest();
}

void KioskServerThread::sendNewUserNotifications()
{
    const QList<KioskSocket *> sockets = m_sockets;
    for (KioskSocket *socket : sockets)
        socket->sendNewUserNotifications();
}

void KioskServerThread::sendUserNotifications(void *clientId, int requestId,
                                              const std::vector<notifications::Message> &messages)
{
    for (KioskSocket *socket : std::as_const(m_sockets)) {
        // The id is only compared and never dereferenced, since the client may have disconnected
        // before the answer came.
        if (static_cast<void *>(socket) == clientId) {
            socket->sendUserNotifications(requestId, messages);
            return;
        }
    }
    VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] No such client, not sending user notifications response")
                               .arg(QLatin1String("sendUserNotifications")));
}

void KioskServerThread::startTVSession(const QUrl &url)
{
    const QString function = QStringLiteral("startTVSession");
    if (!VT::PrefManager::instance()->vncManaged) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] Remote access to this device is disabled").arg(function));
        return;
    }
    const QString user = VT::activeGraphicalSessionUser();
    if (!user.isEmpty()) {
        for (KioskSocket *socket : std::as_const(m_sockets)) {
            if (socket->isUser(user)) {
                if (socket->sendStartTvSessionRequest(url.toString()))
                    return;
                // Only the first socket of the active user is tried; if its send fails, the
                // request ends in the log message below.
                break;
            }
        }
    }
    VT_LOG(VT::Log::Info, QStringLiteral("[%1] No active users, ignoring request").arg(function));
}
