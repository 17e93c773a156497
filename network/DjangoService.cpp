/*
 * Keeps a REST client's picture of its server fresh from a second thread. The constructor makes a
 * worker, moves it to a heartbeat thread and wires two signals to it: one starts its timer, the
 * other asks for a check right after a settings change. A check goes out through sendHealthCheck,
 * and its reply comes back to setServiceHealthStatus in the worker's thread, which stores the
 * result under stateMutex. The getters take the same mutex and return copies, so other threads can
 * call them while the heartbeat runs.
 */
#include "network/DjangoService.h"

#include "core/Log.h"
#include "core/ProtobufFraming.h"
#include "core/Singleton.h"

#include <QBasicTimer>
#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QTimerEvent>

namespace VT {

namespace {

// Sends the health checks of one service from the heartbeat thread. Sends
// nothing before start.
class HeartBeatWorker : public QObject
{
    Q_OBJECT

public:
    explicit HeartBeatWorker(DjangoService *service)
        : service(service)
    { }

    void start()
    {
        // The timer must be running before the first check, because sendHealthCheck does nothing
        // while it is inactive. A repeated start restarts the same timer instead of adding a
        // second one.
        heartBeatTimer.start(DjangoService::kHeartBeatIntervalMs, Qt::CoarseTimer, this);
        sendHealthCheck();
    }

    void sendHealthCheck()
    {
        // A configuration change can arrive before start. The inactive timer turns it into a no-op
        // here, and the first check then uses the settings in force at that time.
        if (heartBeatTimer.isActive())
            service->sendHealthCheck(this);
    }

protected:
    void timerEvent(QTimerEvent *event) override
    {
        if (event->timerId() == heartBeatTimer.timerId())
            sendHealthCheck();
    }

private:
    DjangoService *const service;
    QBasicTimer heartBeatTimer;
};

} // namespace

DjangoService *DjangoService::instance()
{
    static DjangoService service(QStringLiteral("localhost"), kDefaultPort);
    moveSingletonToMainThread(&service);
    return &service;
}

std::mutex &DjangoService::stateMutex()
{
    static std::mutex mutex;
    return mutex;
}

DjangoService::DjangoService(const QString &host, int port)
    : RestClient(host, port, QString(), true)
    , m_heartBeatThread(new QThread(this))
{
    registerWireMetaTypes();
    auto *worker = new HeartBeatWorker(this);
    // The worker has no parent, since Qt does not move an object that has one. Living in the
    // heartbeat thread, it gets the signals connected below queued when they are emitted
    // elsewhere.
    worker->moveToThread(m_heartBeatThread);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, worker, &QObject::deleteLater);
    // Without an application quit (tests, tools) the worker goes with its thread.
    connect(m_heartBeatThread, &QThread::finished, worker, &QObject::deleteLater);
    m_heartBeatThread->start(QThread::InheritPriority);
    connect(this, &DjangoService::configurationChanged, worker, [worker] { worker->sendHealthCheck(); });
    connect(this, &DjangoService::startHeartBeat, worker, [worker] { worker->start(); });
    // The thread's event loop needs the application object when it starts.
    // A tool may destroy its application right after its first use of the
    // service, before the new thread has been scheduled; the thread would
    // then have no event loop and warn on standard error. So the constructor
    // returns once the loop runs (it has delivered a queued call).
    if (QCoreApplication::instance()) {
        QSemaphore running;
        QMetaObject::invokeMethod(
            worker, [&running] { running.release(); }, Qt::QueuedConnection);
        running.acquire();
    }
}

DjangoService::~DjangoService()
{
    // quit takes effect only once the running handler returns, so the wait is limited to 1000 ms
    // and a stuck thread is terminated. The thread has to stop before the child QThread is
    // destroyed, as Qt aborts the process when a running one is deleted.
    m_heartBeatThread->quit();
    if (!m_heartBeatThread->wait(kThreadStopWaitMs)) {
        m_heartBeatThread->terminate();
        m_heartBeatThread->wait(kThreadStopWaitMs);
    }
}

void DjangoService::configure(const gpb_server::MdmServerConfiguration &configuration)
{
    const QString newHost = QString::fromStdString(configuration.host());
    const QString newSecret = QString::fromStdString(configuration.shared_secret());
    const int newPort = configuration.server_ssl_port();
    {
        // Comparing and setting under one lock keeps two concurrent calls from mixing their host,
        // port and secret.
        std::lock_guard<std::mutex> lock(stateMutex());
        if (newHost == host() && newSecret == sharedSecret() && newPort == port())
            return;
        setSharedSecret(newSecret);
        setHost(newHost);
        setPort(newPort);
    }
    // Emitted after the lock is released: a directly connected receiver runs inside this emit and
    // may call a getter that locks stateMutex, which is not recursive.
    emit configurationChanged();
}

void DjangoService::configure(const gpb_server::DjangoServerData &settings)
{
    // The fields are copied explicitly, so an absent one carries the default of DjangoServerData
    // and not that of MdmServerConfiguration.
    gpb_server::MdmServerConfiguration configuration;
    configuration.set_host(settings.host());
    configuration.set_server_ssl_port(settings.server_ssl_port());
    configuration.set_shared_secret(settings.shared_secret());
    configure(configuration);
}

void DjangoService::configure(const gpb_server::Preferences &prefs)
{
    configure(prefs.mdm());
}

void DjangoService::setVersion(const QString &version)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    m_version = version;
}

vt_rest_server::HealthCheck DjangoService::healthCheck() const
{
    std::lock_guard<std::mutex> lock(stateMutex());
    return m_healthCheck;
}

bool DjangoService::isUp() const
{
    std::lock_guard<std::mutex> lock(stateMutex());
    return m_isUp;
}

QSslCertificate DjangoService::serverCertificate() const
{
    std::lock_guard<std::mutex> lock(stateMutex());
    return m_serverCertificate;
}

bool DjangoService::isMdmReady() const
{
    std::lock_guard<std::mutex> lock(stateMutex());
    // All three conditions come from one answer, read under one lock. m_isUp is not consulted.
    return m_healthCheck.fcm_status() == vt_rest_server::HealthCheck::FCM_STATUS_OK && m_healthCheck.apn_cert_uploaded()
           && m_healthCheck.root_cert_configured();
}

void DjangoService::sendHealthCheck(QObject *receiver)
{
    QString version;
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        version = m_version;
    }
    // Version 1.2 gives "api/health_check?version=1.2"; an empty version leaves the query out.
    const QString query = version.isEmpty() ? QString() : QStringLiteral("?version=%1").arg(version);
    const QNetworkRequest request = buildRequest(QStringLiteral("api/health_check%1").arg(query));
    NetworkManager::operate(request, QByteArrayLiteral("GET"), receiver,
                            [this](const NetworkReply &reply) { setServiceHealthStatus(reply); });
}

void DjangoService::setServiceHealthStatus(const NetworkReply &reply)
{
    vt_rest_server::HealthCheck received;
    bool changed = false;
    const bool up = reply.errorString.isEmpty();
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        m_serverCertificate = reply.peerCertificate;
        // Whatever parsed is kept: a damaged body still tells what it could.
        parseMessageFromByteArray(received, reply.body);
        // The first reply is announced even when it equals the initial state, for example down
        // with an empty answer. After that the answers are compared by their serialized bytes, so
        // a service that stays up with the same answer emits nothing.
        changed = m_awaitingFirstReply || up != m_isUp || serializeMessage(received) != serializeMessage(m_healthCheck);
        m_awaitingFirstReply = false;
        m_isUp = up;
        m_healthCheck = received;
    }
    if (changed)
        emit serviceStatusChanged(up, received);
    VT_LOG(Log::Trace, QStringLiteral("[%1]: MDM/FCM heartbeat reply returned: %2")
                           .arg(QLatin1String("setServiceHealthStatus"))
                           .arg(up ? 1 : 0));
}

} // namespace VT

#include "DjangoService.moc"
