#include "servers/StatusServer.h"

#include "core/Log.h"
#include "core/Singleton.h"

#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace VT {

namespace {

// The status listener of imaging mode. Lives on the "StatusServer" thread.
// Requests are answered by the status request executor; a connection that
// reaches this listener alone is closed.
class StatusListener : public QObject
{
    Q_OBJECT

public:
    explicit StatusListener(int port_)
        : port(port_)
    { }

    void start()
    {
        server = new QTcpServer(this);
        if (!server->listen(QHostAddress::Any, static_cast<quint16>(port))) {
            VT_LOG(Log::Fatal,
                   QStringLiteral("[StatusServer] cannot listen on port %1: %2").arg(port).arg(server->errorString()));
            return;
        }
        QObject::connect(server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server->nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                socket->disconnectFromHost();
            }
        });
    }

private:
    const int port;
    QTcpServer *server = nullptr;
};

} // namespace

StatusServer *StatusServer::instance()
{
    static StatusServer server;
    moveSingletonToMainThread(&server);
    return &server;
}

StatusServer::StatusServer() = default;

StatusServer::~StatusServer()
{
    stopThread();
}

void StatusServer::setStatusText(const QString &value)
{
    QMutexLocker lock(&mutex);
    text = value;
}

void StatusServer::setStatusDetail(const QString &value)
{
    QMutexLocker lock(&mutex);
    detail = value;
}

QString StatusServer::statusText() const
{
    QMutexLocker lock(&mutex);
    return text;
}

QString StatusServer::statusDetail() const
{
    QMutexLocker lock(&mutex);
    return detail;
}

void StatusServer::setProgressMax(qint32 steps)
{
    QMutexLocker lock(&mutex);
    m_progressMax = steps;
}

void StatusServer::setProgressCurrent(qint32 steps)
{
    QMutexLocker lock(&mutex);
    m_progressCurrent = steps;
}

void StatusServer::incrementProgress()
{
    QMutexLocker lock(&mutex);
    ++m_progressCurrent;
}

qint32 StatusServer::progressMax() const
{
    QMutexLocker lock(&mutex);
    return m_progressMax;
}

qint32 StatusServer::progressCurrent() const
{
    QMutexLocker lock(&mutex);
    return m_progressCurrent;
}

double StatusServer::progressFraction() const
{
    QMutexLocker lock(&mutex);
    return m_progressMax == 0 ? 0.0 : double(m_progressCurrent) / double(m_progressMax);
}

void StatusServer::setClientLocked(bool locked)
{
    QMutexLocker lock(&mutex);
    m_clientLocked = locked;
}

void StatusServer::setClientLoggedOn(bool loggedOn)
{
    QMutexLocker lock(&mutex);
    m_clientLoggedOn = loggedOn;
}

bool StatusServer::isClientLocked() const
{
    QMutexLocker lock(&mutex);
    return m_clientLocked;
}

bool StatusServer::isClientLoggedOn() const
{
    QMutexLocker lock(&mutex);
    return m_clientLoggedOn;
}

void StatusServer::stopThread()
{
    if (!thread)
        return;
    thread->quit();
    if (!thread->wait(kStopWaitMs)) {
        VT_LOG(Log::Fatal, QStringLiteral("[StatusServer] the status thread did not stop in time"));
        thread->terminate();
        thread->wait();
    }
    delete thread;
    thread = nullptr;
}

void StatusServer::restart(int port)
{
    stopThread();
    listenPort = port;
    thread = new QThread;
    thread->setObjectName(QStringLiteral("StatusServer"));
    if (port != 0) {
        auto *listener = new StatusListener(port);
        listener->moveToThread(thread);
        connect(thread, &QThread::started, listener, [listener] { listener->start(); });
        connect(thread, &QThread::finished, listener, &QObject::deleteLater);
    }
    thread->start();
}

} // namespace VT

#include "StatusServer.moc"
