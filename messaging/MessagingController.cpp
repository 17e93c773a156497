/*
 * Keeps a connection to a NATS server alive and routes traffic over it: incoming messages go to
 * the registered subscriptions, while publish, request and reply use whatever connection is
 * current. openConnection posts an attempt to the worker, finishConnectAttempt installs its result
 * on the controller's thread, and a lost or stale connection is dropped and retried after a
 * growing delay. m_mutex guards the configuration, state, subscriptions and JetStream context; the
 * connection pointer is swapped atomically, so senders need no lock to read it. Library callbacks
 * reach a controller through a registry of live ones.
 */
#include "messaging/MessagingController.h"

#include "core/Log.h"
#include "core/SystemActions.h"
#include "messaging/ConnectionWorker.h"
#include "messaging/KeyValueReaderBase.h"
#include "messaging/KeyValueWriterBase.h"
#include "messaging/KeyValue_p.h"
#include "messaging/RevocationListSource.h"
#include "messaging/Subscription.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace msg::nats {

namespace {

constexpr qint64 kInitialReconnectDelayMs = 2000;
constexpr qint64 kMaxReconnectDelayMs = 300000;
constexpr int kDefaultTornelCheckIntervalMs = 3600000;
constexpr int kDefaultSubscriptionRetryIntervalMs = 60000;
constexpr qint64 kDefaultConsumerAckWaitMs = 60000;
constexpr qint64 kNanosecondsPerMs = 1000000;
constexpr int kMaxErrorCount = 3;

constexpr int kMaxPingsOut = 5;
constexpr qint64 kPingIntervalMs = 20000;
constexpr qint64 kConnectTimeoutMs = 20000;
constexpr int kConnectingWaitMs = 2000;
constexpr int kStatusPollMs = 50;
constexpr qint64 kDrainTimeoutMs = 5000;
// Beyond the drain's own time-out the library closes the connection itself;
// this much later it is closed outright.
constexpr int kDrainGraceMs = 1000;
constexpr qint64 kStaleFlushTimeoutMs = 3000;
constexpr qint64 kPublishFlushTimeoutMs = 100;
constexpr int kPublishAttempts = 3;
constexpr int kPublishRetryDelayMs = 3000;
constexpr size_t kConnectedUrlBufferSize = 256; // bytes
constexpr const char *kJetStreamDomain = "server";
constexpr qint64 kConsumerInactiveThresholdNs = 25920000000000000; // 300 days
constexpr const char *kDeliverSubjectInfix = "_ds_";
constexpr const char *kAllSubjects = ">";
constexpr const char *kAckPayload = "+ACK";
// Reply subjects of JetStream deliveries: the server's acknowledgement
// subjects, where even an empty message counts as an acknowledgement.
constexpr const char *kAckSubjectPrefix = "$JS.ACK.";

constexpr const char *kConnCheckIntervalVariable = "VTCLD_NATS_CONN_CHECK_INTERVAL_MS";
constexpr const char *kRetrySubscriptionsIntervalVariable = "VTCLD_NATS_RETRY_SUBSCRIPTIONS_INTERVAL_MS";
constexpr const char *kConsumerAckWaitVariable = "VTCLD_NATS_CONSUMER_ACK_WAIT_MS";

constexpr const char *kServiceErrorCodeHeader = "Nats-Service-Error-Code";
constexpr const char *kServiceErrorHeader = "Nats-Service-Error";
constexpr const char *kStatusHeader = "Status";
constexpr const char *kNoResponderStatus = "503";

// The newest library release known to load revocation lists given with the
// CA without checking certificates against them. A newer one must be looked
// at again (the bus tests pin this).
constexpr int kLastVersionKnownNotCheckingCrls = 0x030401;

// The live controllers. Library callbacks name their controller by address
// and touch it only while it is in the set, under the mutex.
struct ControllerRegistry
{
    QMutex mutex;
    QSet<const void *> controllers;
};

ControllerRegistry &controllerRegistry()
{
    static ControllerRegistry registry;
    return registry;
}

QString statusText(natsStatus status)
{
    return QString::fromUtf8(natsStatus_GetText(status));
}

// Sets every header on the library message; the first failure is returned.
natsStatus setHeaders(natsMsg *message, const Headers &headers)
{
    for (const auto &[name, value] : headers) {
        const natsStatus status = natsMsgHeader_Set(message, name.c_str(), value.c_str());
        if (status != NATS_OK)
            return status;
    }
    return NATS_OK;
}

// Runs a library callback's work for the controller its closure names, under
// the registry lock and only while that controller is live. Nothing escapes
// into the library.
template<typename Work>
void forLiveController(void *closure, const char *callback, Work &&work)
{
    try {
        // The lock is held while the work runs, so the destructor cannot get past its own removal
        // from the set until the work ends. The mutex is not recursive: work must not come back
        // here on the same thread. handleMessage takes m_mutex with this lock held, so code
        // holding m_mutex must not wait for this one, or two threads could block each other for
        // good.
        ControllerRegistry &registry = controllerRegistry();
        QMutexLocker lock(&registry.mutex);
        if (registry.controllers.contains(closure))
            work(*static_cast<MessagingController *>(closure));
    } catch (const std::exception &e) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[NATS] %1 callback failed: %2").arg(callback, e.what()));
    } catch (...) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[NATS] %1 callback failed with an unknown exception").arg(callback));
    }
}

void unsubscribeAndDestroy(natsSubscription *subscription)
{
    natsSubscription_Unsubscribe(subscription);
    natsSubscription_Destroy(subscription);
}

// The result of a natsSubscribe that failed. A unique_ptr does not call its deleter on null, and
// an entry holding null is what retrySubscriptions looks for.
UniquePtr<natsSubscription> noSubscription()
{
    return UniquePtr<natsSubscription>(nullptr, unsubscribeAndDestroy);
}

// A library message with the subject, payload and headers of the given one
// and no reply subject, owned by the result.
std::shared_ptr<natsMsg> detachedCopy(natsMsg *original)
{
    natsMsg *copy = nullptr;
    // The null third argument leaves out the reply subject, so a receiver cannot answer to the
    // acknowledgement subject: reply() finds no reply subject and throws.
    natsStatus status = natsMsg_Create(&copy, natsMsg_GetSubject(original), nullptr, natsMsg_GetData(original),
                                       natsMsg_GetDataLength(original));
    if (status != NATS_OK)
        throw std::logic_error(natsStatus_GetText(status));
    std::shared_ptr<natsMsg> result(copy, natsMsg_Destroy);
    const char **keys = nullptr;
    int keyCount = 0;
    status = natsMsgHeader_Keys(original, &keys, &keyCount);
    if (status == NATS_NOT_FOUND)
        return result;
    // A name can have several values, so they are added one by one; setting them would keep the
    // last only. A failure ends the loops through status instead of throwing at once, because the
    // arrays from the library must be freed first. The strings in them still belong to the
    // original message.
    for (int k = 0; status == NATS_OK && k < keyCount; ++k) {
        const char **values = nullptr;
        int valueCount = 0;
        status = natsMsgHeader_Values(original, keys[k], &values, &valueCount);
        for (int v = 0; status == NATS_OK && v < valueCount; ++v)
            status = natsMsgHeader_Add(copy, keys[k], values[v]);
        std::free(values);
    }
    std::free(keys);
    if (status != NATS_OK)
        throw std::logic_error(natsStatus_GetText(status));
    return result;
}

void logMessageFailure(const QString &text)
{
    VT_LOG(VT::Log::Fatal, QStringLiteral("[NATS] MessagingController::onMessage <%1>").arg(text));
}

int readEnvironmentInt(const char *name, int fallback, bool *set)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    *set = ok;
    return ok ? value : fallback;
}

} // namespace

// What an attempt leaves for finishConnectAttempt; a null connection means it failed. The struct
// does not own the connection, so whoever takes the result must pass it on: finishConnectAttempt
// to setNatsConnection, the destructor to the worker for draining.
struct MessagingController::AttemptResult
{
    natsConnection *connection = nullptr;
};

bool isNatsConnected(natsConnection *connection)
{
    return connection && natsConnection_Status(connection) == NATS_CONN_STATUS_CONNECTED;
}

Subject tornelSubject(const QString &name)
{
    return QStringLiteral("tornel.%1").arg(name).toUtf8();
}

MessagingController::MessagingController(QObject *parent)
    : MessagingControllerBase(parent)
    , m_jetStream(nullptr, jsCtx_Destroy)
    , m_reconnectTimer(new QTimer(this))
    , m_reconnectDelayMs(kInitialReconnectDelayMs)
    , m_tornelCheckTimer(new QTimer(this))
    , m_tornelCheckIntervalMs(kDefaultTornelCheckIntervalMs)
    , m_subscriptionRetryTimer(new QTimer(this))
    , m_consumerAckWaitNs(kDefaultConsumerAckWaitMs * kNanosecondsPerMs)
    , m_maxErrorCount(kMaxErrorCount)
    , m_errorCount(0)
    , m_worker(std::make_shared<ConnectionWorker>())
    , m_state(State::Unconfigured)
    , m_reopenAfterAttempt(false)
    , m_handshakeFirstReported(false)
    , m_revocationCheckReported(false)
{
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, [this] { reconnect(false); });
    connect(m_tornelCheckTimer, &QTimer::timeout, this, &MessagingController::ensureConnectionToTornelIfAvailable);
    connect(m_subscriptionRetryTimer, &QTimer::timeout, this, &MessagingController::retrySubscriptions);

    bool set = false;
    m_tornelCheckIntervalMs = readEnvironmentInt(kConnCheckIntervalVariable, kDefaultTornelCheckIntervalMs, &set);
    const int retryIntervalMs =
        readEnvironmentInt(kRetrySubscriptionsIntervalVariable, kDefaultSubscriptionRetryIntervalMs, &set);
    if (set)
        VT_LOG(
            VT::Log::Info,
            QStringLiteral("[NATS] Failed subscription attempts will be retried at every %1 ms").arg(retryIntervalMs));
    const int ackWaitMs = readEnvironmentInt(kConsumerAckWaitVariable, int(kDefaultConsumerAckWaitMs), &set);
    if (set) {
        // Widened before multiplying: the default of 60000 ms is 60000000000 ns, far beyond a
        // 32-bit int.
        m_consumerAckWaitNs = qint64(ackWaitMs) * kNanosecondsPerMs;
        VT_LOG(VT::Log::Info,
               QStringLiteral("[NATS] Messages will be re-delivered after %1 ms if no ack is received").arg(ackWaitMs));
    }
    m_subscriptionRetryTimer->start(retryIntervalMs);

    // statusChanged is emitted on library threads and reaches this one as a queued event, which
    // needs the argument's type registered.
    qRegisterMetaType<natsConnStatus>("natsConnStatus");

    ControllerRegistry &registry = controllerRegistry();
    QMutexLocker lock(&registry.mutex);
    registry.controllers.insert(this);
    // Emissions from library threads arrive queued on this thread.
    connect(this, &MessagingController::statusChanged, this, &MessagingController::onStatusChanged);
}

// The order matters. Leaving the registry first waits for a running library callback and shuts out
// later ones. Then the worker finishes an attempt that still uses this object. Only then do the
// members go: subscriptions before the JetStream context, and that before the connection.
MessagingController::~MessagingController()
{
    {
        ControllerRegistry &registry = controllerRegistry();
        QMutexLocker lock(&registry.mutex);
        registry.controllers.remove(this);
    }
    // A connect under way reports to this object; it ends first, and a result
    // it left undelivered is drained like any released connection.
    m_worker->waitIdle();
    if (m_attemptResult && m_attemptResult->connection) {
        natsConnection *orphan = m_attemptResult->connection;
        m_worker->post([orphan] { drainAndDestroyConnection(orphan); });
    }
    m_attemptResult.reset();

    m_encryptedSubjects.clear();
    m_securityHandler.reset();
    m_configuration.Clear();
    {
        QMutexLocker lock(&m_mutex);
        // The removal slots lock m_mutex of this object. Cutting them now keeps a subscription
        // destroyed later from calling into members already gone.
        for (SubscriptionEntry &entry : m_subscriptions)
            disconnect(entry.removal);
        m_subscriptions.clear();
    }
    m_jetStream.reset();
    // The connection's deleter queues its drain on the worker, which the last
    // holder of the worker joins.
    std::atomic_store(&m_connection, ConnectionPtr());
    m_worker.reset();
}

// Takes ownership and replaces the previous handler. With a null handler request() and reply()
// throw, and handleMessage refuses messages on encrypted subjects.
void MessagingController::setClientMessageSecurityHandler(std::unique_ptr<ClientMessageSecurityHandlerBase> handler)
{
    m_securityHandler = std::move(handler);
}

void MessagingController::setMessageSecurityHandler(std::unique_ptr<ClientMessageSecurityHandlerBase> handler)
{
    setClientMessageSecurityHandler(std::move(handler));
}

// The source is asked whenever connection options are made, so a new one takes effect with the
// next attempt, not on the connection in use.
void MessagingController::setRevocationListSource(std::unique_ptr<RevocationListSource> source)
{
    QMutexLocker lock(&m_mutex);
    m_revocationLists = std::move(source);
}

MessagingController::State MessagingController::state() const
{
    QMutexLocker lock(&m_mutex);
    return m_state;
}

// Reads the pointer atomically, without m_mutex. The returned copy keeps the connection from being
// drained while the caller works with it, even if it is replaced meanwhile.
MessagingController::ConnectionPtr MessagingController::currentConnection() const
{
    return std::atomic_load(&m_connection);
}

// Stores the configuration and opens a new connection when anything but the CA differs. An empty
// CA keeps the stored one; a changed CA alone is stored and used by the next attempt, whenever
// that comes. With two servers or more the periodic tornel check runs, with fewer it stops. Timers
// are started and stopped here, so the call belongs on the controller's thread.
void MessagingController::configureClientConnection(const gpb_server::NatsConfiguration &configuration)
{
    setTornelCheckTimer(configuration.servers_size() > 1);

    QMutexLocker lock(&m_mutex);
    gpb_server::NatsConfiguration copy(configuration);
    if (copy.ca().empty() && m_configuration.has_ca())
        copy.set_ca(m_configuration.ca());

    google::protobuf::util::MessageDifferencer differencer;
    differencer.IgnoreField(gpb_server::NatsConfiguration::descriptor()->FindFieldByName("ca"));
    const bool changed = !differencer.Compare(m_configuration, copy);
    m_configuration = copy;
    if (!changed)
        return;
    VT_LOG(VT::Log::Info, QStringLiteral("[%1] Configuration changed").arg("configureClientConnection"));
    openConnection();
}

gpb_server::NatsConfiguration MessagingController::clientConfiguration() const
{
    QMutexLocker lock(&m_mutex);
    return m_configuration;
}

// With force a connection that is up is replaced too, as the tornel check needs; without it, as
// from the reconnect timer, a live connection makes this a no-op.
void MessagingController::reconnect(bool force)
{
    if (!force && isConnected())
        return;
    VT_LOG(VT::Log::Info, QStringLiteral("[NATS] Trying to connect again"));
    openConnection();
}

// Builds the options for one attempt from m_configuration; openConnection calls it with m_mutex
// held. Null comes back only if the options object cannot be created. A single setting that fails
// is logged and the rest are still applied, so the attempt goes ahead without it.
UniquePtr<natsOptions> MessagingController::createOptions()
{
    const QString function = QStringLiteral("createOptions");
    const auto check = [&function](natsStatus status, const char *failure) {
        if (status != NATS_OK)
            VT_LOG(VT::Log::Fatal, QString::fromLatin1(failure).arg(function, statusText(status)));
    };

    natsOptions *created = nullptr;
    const natsStatus status = natsOptions_Create(&created);
    if (status != NATS_OK) {
        check(status, "[%1] Error creating NATS Options: %2");
        return UniquePtr<natsOptions>(nullptr, natsOptions_Destroy);
    }
    UniquePtr<natsOptions> options(created, natsOptions_Destroy);
    natsOptions *opts = options.get();
    const gpb_server::NatsConfiguration &config = m_configuration;

    check(natsOptions_SetErrorHandler(opts, &MessagingController::onError, this),
          "[%1] Error setting Error Handler: %2");
    check(natsOptions_SetClosedCB(opts, &MessagingController::onClosedEvent, this),
          "[%1] Error setting Closed Handler: %2");
    check(natsOptions_SetDisconnectedCB(opts, &MessagingController::onStatusEvent, this),
          "[%1] Error setting Disconnected Handler: %2");
    check(natsOptions_SetReconnectedCB(opts, &MessagingController::onStatusEvent, this),
          "[%1] Error setting Reconnected Handler: %2");
    // A connection that goes down is replaced, not revived: its status event reaches
    // onStatusChanged, which drops it and schedules a new attempt. Reconnects by the library would
    // run beside that and miss the fresh options made for each attempt.
    check(natsOptions_SetAllowReconnect(opts, false), "[%1] Error forbidding the connection to reconnect: %2");
    check(natsOptions_SetRetryOnFailedConnect(opts, false, &MessagingController::onStatusEvent, this),
          "[%1] Error setting Retry Handler: %2");
    check(natsOptions_SetName(opts, config.connection_name().c_str()), "[%1] natsOptions_SetName failed: %2");
    // Keeps the servers in configured order. ensureConnectionToTornelIfAvailable counts on this:
    // it takes the last entry for the main server and reconnects so that the earlier ones are
    // tried first.
    check(natsOptions_SetNoRandomize(opts, true), "[%1] natsOptions_SetNoRandomize failed: %2");

    std::vector<const char *> servers;
    servers.reserve(size_t(config.servers_size()));
    for (const std::string &server : config.servers())
        servers.push_back(server.c_str());
    check(natsOptions_SetServers(opts, servers.empty() ? nullptr : servers.data(), int(servers.size())),
          "[%1] natsOptions_SetServers failed: %2");

    if (config.has_ca()) {
        const std::string crls = m_revocationLists ? m_revocationLists->revocationListsPem() : std::string();
        check(natsOptions_SetCATrustedCertificates(opts, (config.ca() + crls).c_str()),
              "[%1] Error setting CA certificates: %2");
        // Warned once per controller and only when lists were given; createOptions runs for each
        // attempt, so the message would otherwise repeat with every reconnect.
        if (NATS_VERSION_NUMBER <= kLastVersionKnownNotCheckingCrls && !crls.empty() && !m_revocationCheckReported) {
            m_revocationCheckReported = true;
            VT_LOG(VT::Log::Warn, QStringLiteral("[NATS] nats.c %1 does not check the server certificate against "
                                                 "the certificate revocation lists: unsupported")
                                      .arg(NATS_VERSION_STRING));
        }
    }
    if (config.has_expected_hostname())
        check(natsOptions_SetExpectedHostname(opts, config.expected_hostname().c_str()),
              "[%1] Error setting expected Host Name: %2");

        // 3.9.0 is the first library release that can start TLS before the
        // server's greeting.
#if NATS_VERSION_NUMBER >= 0x030900
    check(natsOptions_TLSHandshakeFirst(opts), "[%1] natsOptions_TLSHandshakeFirst failed: %2");
#else
    if (!m_handshakeFirstReported) {
        m_handshakeFirstReported = true;
        VT_LOG(VT::Log::Warn, QStringLiteral("[NATS] nats.c %1 cannot start TLS before the server's greeting "
                                             "(natsOptions_TLSHandshakeFirst): unsupported, using ordinary TLS")
                                  .arg(NATS_VERSION_STRING));
    }
#endif

    check(natsOptions_SetSecure(opts, true), "[%1] natsOptions_SetSecure failed: %2");
    // With a ping every 20000 ms and 5 allowed to go unanswered, the library needs 100 seconds or
    // more to notice a silent server. checkStaleConnection is the quicker test, run after an error
    // or a request that timed out.
    check(natsOptions_SetMaxPingsOut(opts, kMaxPingsOut), "[%1] natsOptions_SetMaxPingsOut set failed: %2");
    check(natsOptions_SetPingInterval(opts, kPingIntervalMs), "[%1] natsOptions_SetPingInterval set failed: %2");
    check(natsOptions_SetTimeout(opts, kConnectTimeoutMs), "[%1] natsOptions_SetTimeout set failed: %2");

    const natsStatus chain = natsOptions_SetCertificatesChain(opts, config.client_certificate().c_str(),
                                                              config.client_private_key().c_str());
    if (chain != NATS_OK)
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("[%1] natsOptions_SetCertificatesChain failed: %2 (cert=%3)")
                   .arg(function, statusText(chain), QString::fromStdString(config.client_certificate())));
    return options;
}

// Starts an attempt on the worker, one at a time. A call during an attempt only sets
// m_reopenAfterAttempt, and finishConnectAttempt then starts another with the configuration of
// that moment. A connection already held stays in use until the new one is installed.
void MessagingController::openConnection()
{
    QMutexLocker lock(&m_mutex);
    m_errorCount.exchange(0);
    if (m_state == State::Connecting) {
        // The attempt under way was made with what was known when it started.
        m_reopenAfterAttempt = true;
        return;
    }
    UniquePtr<natsOptions> options = createOptions();
    if (!options)
        return;
    m_state = State::Connecting;
    // The attempt replaces a pending retry, which would otherwise fire during it and ask for one
    // more.
    m_reconnectTimer->stop();
    // The options are move-only and would make the lambda impossible to copy; the shared pointer
    // lets a copyable function object hold it.
    auto shared = std::make_shared<UniquePtr<natsOptions>>(std::move(options));
    m_worker->post([this, shared] { runConnectAttempt(std::move(*shared)); });
}

// Runs on the worker's thread, since connecting can block for many seconds. It touches the
// controller only to store the result under m_mutex and to queue finishConnectAttempt. That
// happens after a failure too: without it m_state would stay Connecting and no later attempt could
// start.
void MessagingController::runConnectAttempt(UniquePtr<natsOptions> options)
{
    const QString function = QStringLiteral("openConnection");
    auto result = std::make_unique<AttemptResult>();
    natsConnection *connection = nullptr;
    const natsStatus status = natsConnection_Connect(&connection, options.get());
    if (status != NATS_OK) {
        natsStatus lastStatus = NATS_OK;
        const char *lastError = nats_GetLastError(&lastStatus);
        VT_LOG(VT::Log::Info, QStringLiteral("[%1] natsConnection_Connect failed: %2 (ns: %3), lastError: %4")
                                  .arg(function, statusText(status))
                                  .arg(int(status))
                                  .arg(QString::fromUtf8(lastError ? lastError : "")));
    }
    if (connection && natsConnection_Status(connection) == NATS_CONN_STATUS_CONNECTING) {
        VT_LOG(VT::Log::Info,
               QStringLiteral("[%1] NATS is connecting, wait for %2").arg(function, QStringLiteral("2s")));
        // At most 2000 ms in steps of 50 ms, so about 40 polls. A connection still not up by then
        // is let go in finishConnectAttempt.
        QDeadlineTimer deadline(kConnectingWaitMs);
        while (natsConnection_Status(connection) == NATS_CONN_STATUS_CONNECTING && !deadline.hasExpired())
            QThread::msleep(kStatusPollMs);
    }
    result->connection = connection;
    {
        QMutexLocker lock(&m_mutex);
        m_attemptResult = std::move(result);
    }
    QMetaObject::invokeMethod(this, &MessagingController::finishConnectAttempt, Qt::QueuedConnection);
}

// Installs the connection on the controller's thread in a fixed order: connection, JetStream
// context, subscriptions, as each needs the one before. An attempt that gave no connection object
// leaves an older connection in place, and the state goes back to Connected; with none held, the
// state becomes Waiting and a retry is scheduled.
void MessagingController::finishConnectAttempt()
{
    std::optional<natsConnStatus> statusToEmit;
    bool emitConnected = false;
    {
        QMutexLocker lock(&m_mutex);
        // Moved out under the mutex, so that the destructor does not find the same connection and
        // drain it a second time.
        std::unique_ptr<AttemptResult> result = std::move(m_attemptResult);
        if (result && result->connection) {
            setNatsConnection(result->connection);
            const ConnectionPtr connection = currentConnection();
            // Asked again because the connection can have gone down while this call waited in the
            // queue. Its status event was then ignored, as onStatusEvent takes reports from the
            // current connection only.
            if (isNatsConnected(connection.get())) {
                jsOptions jsOpts;
                natsStatus status = jsOptions_Init(&jsOpts);
                jsCtx *context = nullptr;
                if (status == NATS_OK) {
                    jsOpts.Domain = kJetStreamDomain;
                    status = natsConnection_JetStream(&context, connection.get(), &jsOpts);
                }
                if (status != NATS_OK) {
                    VT_LOG(VT::Log::Fatal, QStringLiteral("MessagingController::openConnection error initiating "
                                                          "JetStream: %1")
                                               .arg(statusText(status)));
                } else {
                    m_jetStream.reset(context);
                    emit jetStreamContextCreated(m_jetStream);
                }
                // Comes after the context is stored, because subscriptions with a stream go
                // through m_jetStream. One that fails here stays empty and is tried again by
                // retrySubscriptions.
                resubscribeAll();
                if (currentConnection() == connection)
                    statusToEmit = natsConnection_Status(connection.get());
                const std::string url = connectedServer();
                if (!url.empty()) {
                    VT_LOG(VT::Log::Info, QStringLiteral("[%1] Successfully connected to NATS: %2")
                                              .arg(QStringLiteral("openConnection"), QString::fromStdString(url)));
                    emitConnected = true;
                } else {
                    setNatsConnection(nullptr);
                }
            } else {
                setNatsConnection(nullptr);
            }
        }
        if (currentConnection()) {
            m_state = State::Connected;
            m_reconnectTimer->stop();
            m_reconnectDelayMs = kInitialReconnectDelayMs;
        } else {
            m_state = State::Waiting;
            scheduleReconnect();
        }
    }
    // Both signals go out after the mutex is released, so a directly connected slot that waits for
    // another thread needing m_mutex does not lock up.
    if (statusToEmit)
        emit statusChanged(*statusToEmit);
    if (emitConnected)
        emit connected();

    QMutexLocker lock(&m_mutex);
    // Checked last, when m_state is no longer Connecting; earlier, openConnection would only set
    // the flag again. That call locks m_mutex once more on this thread, so the mutex has to be
    // recursive.
    if (m_reopenAfterAttempt) {
        m_reopenAfterAttempt = false;
        openConnection();
    }
}

// Swaps the current connection, or clears it with null. What hangs on the old one goes first:
// library subscriptions, then the holders of the JetStream context, then the context itself. It
// schedules no retry and leaves m_state alone; that is up to the caller, as in dropConnection.
void MessagingController::setNatsConnection(natsConnection *connection)
{
    QMutexLocker lock(&m_mutex);
    VT_LOG(VT::Log::Debug,
           QStringLiteral("[MessagingController::setNatsConnection] Clearing the nast subscription objects"));
    for (SubscriptionEntry &entry : m_subscriptions)
        entry.library.reset();
    VT_LOG(VT::Log::Debug,
           QStringLiteral("[MessagingController::setNatsConnection] Clearing JetStream (including kv store)"));
    // Under the mutex and direct: holders of the context let go of it before
    // it goes, and nobody takes it in between.
    emit jetStreamContextGoingDown();
    m_jetStream.reset();
    VT_LOG(VT::Log::Debug, QStringLiteral("[MessagingController::setNatsConnection] Settings the NATS connection"));
    ConnectionPtr next;
    if (connection) {
        // Whoever lets go last, on whatever thread, only queues the drain.
        std::shared_ptr<ConnectionWorker> worker = m_worker;
        // The deleter has its own reference to the worker, so the drain can still be queued when
        // the last user lets go after the controller has gone. It must not drain by itself: that
        // can take seconds and would block whichever thread dropped the last reference, perhaps
        // one holding m_mutex.
        next = ConnectionPtr(connection, [worker](natsConnection *released) {
            worker->post([released] { drainAndDestroyConnection(released); });
        });
    }
    // Readers without m_mutex get either the old or the new pointer. The old connection is drained
    // only when its last holder, such as a publish under way, releases it.
    ConnectionPtr previous = std::atomic_exchange(&m_connection, next);
    previous.reset();
}

// Clears the connection only if it is still the one the caller judged. The callers decide without
// m_mutex, so a new connection can be in place by now, and that one must stay.
void MessagingController::dropConnection(const ConnectionPtr &expected)
{
    QMutexLocker lock(&m_mutex);
    if (currentConnection() != expected)
        return;
    setNatsConnection(nullptr);
    scheduleReconnect();
}

// Ends in destruction whatever happens. A drain that started gets 5000 ms plus 1000 ms grace, so
// 6000 ms, to reach the closed state. If it could not start, the deadline is 0 and the first pass
// of the loop closes the connection outright. A connection already closed is only destroyed.
void MessagingController::drainAndDestroyConnection(natsConnection *connection)
{
    if (natsConnection_Status(connection) != NATS_CONN_STATUS_CLOSED) {
        const natsStatus drained = natsConnection_DrainTimeout(connection, kDrainTimeoutMs);
        if (drained != NATS_OK)
            VT_LOG(VT::Log::Fatal,
                   QStringLiteral("[NATS] failed to drain the connection: %1").arg(statusText(drained)));
        VT_LOG(VT::Log::Info, QStringLiteral("[NATS] waiting for the connection to drain and close..."));
        QDeadlineTimer deadline(drained == NATS_OK ? kDrainTimeoutMs + kDrainGraceMs : 0);
        while (natsConnection_Status(connection) != NATS_CONN_STATUS_CLOSED) {
            if (deadline.hasExpired()) {
                natsConnection_Close(connection);
                break;
            }
            QThread::msleep(kStatusPollMs);
        }
    }
    VT_LOG(VT::Log::Info, QStringLiteral("[NATS] destroying the connection."));
    natsConnection_Destroy(connection);
}

void MessagingController::onStatusChanged(natsConnStatus status)
{
    if (status == NATS_CONN_STATUS_CONNECTED)
        return;
    const ConnectionPtr connection = currentConnection();
    // Whatever emptied the connection already scheduled the next attempt, and
    // a report that was queued while its connection was replaced by one that
    // is up must not drop the new one.
    if (!connection || isNatsConnected(connection.get()))
        return;
    dropConnection(connection);
}

// Drops the connection when a flush fails or gets no answer within 3000 ms, or when 3 errors have
// gathered since the last received message or attempt. A good flush with 2 errors keeps it; with 3
// it still goes. The flush blocks the calling thread, so no lock is taken for it and
// dropConnection compares the pointer afterwards.
void MessagingController::checkStaleConnection()
{
    const ConnectionPtr connection = currentConnection();
    if (!connection)
        return;
    const natsStatus flushed = natsConnection_FlushTimeout(connection.get(), kStaleFlushTimeoutMs);
    const int errors = m_errorCount.load();
    if (flushed == NATS_OK && errors < m_maxErrorCount)
        return;
    VT_LOG(VT::Log::Warn, QStringLiteral("[%1] NATS detected a stale connection (with error count %2)...")
                              .arg(QStringLiteral("checkStaleConnection"))
                              .arg(errors));
    dropConnection(connection);
}

// Arms the retry timer and moves to Waiting. A QTimer may be started only from its own thread, so
// a call from elsewhere, such as request() finding a stale connection, is queued there first.
void MessagingController::scheduleReconnect()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &MessagingController::scheduleReconnect, Qt::QueuedConnection);
        return;
    }
    QMutexLocker lock(&m_mutex);
    // An attempt under way schedules the next one itself when it fails, and a
    // request that arrived queued after a connect has nothing to do.
    if (m_state == State::Connecting || isNatsConnected(currentConnection().get()))
        return;
    // Up to a quarter of the delay is added at random, which keeps clients cut off together from
    // returning together. The first retry waits 2000 to 2500 ms, as bounded(501) gives 0 to 500.
    // The base then doubles to 4000, 8000 and so on up to 256000, after which 512000 is capped at
    // 300000; with jitter the longest wait is 375000 ms.
    const qint64 jitter = QRandomGenerator::global()->bounded(m_reconnectDelayMs / 4 + 1);
    const qint64 delayMs = m_reconnectDelayMs + jitter;
    VT_LOG(VT::Log::Info,
           QStringLiteral("[NATS] Not connected. Will retry in %1").arg(QStringLiteral("%1ms").arg(delayMs)));
    m_state = State::Waiting;
    m_reconnectTimer->start(std::chrono::milliseconds(delayMs));
    m_reconnectDelayMs = std::min(2 * m_reconnectDelayMs, kMaxReconnectDelayMs);
}

void MessagingController::setTornelCheckTimer(bool on)
{
    const QString function = QStringLiteral("setTornelCheckTimer");
    if (on) {
        VT_LOG(VT::Log::Debug, QStringLiteral("[%1] Start timer for tornel connection check").arg(function));
        m_tornelCheckTimer->start(m_tornelCheckIntervalMs);
    } else if (m_tornelCheckTimer->isActive()) {
        VT_LOG(VT::Log::Debug, QStringLiteral("[%1] Stop timer for tornel connection check").arg(function));
        m_tornelCheckTimer->stop();
    }
}

// Moves off the main server when tornels are configured. The last entry counts as the main server:
// with servers a, b, c a connection to c leads to a forced reconnect, which tries a and b first
// and can come back to c if neither answers. A connection to a or b is left alone. The comparison
// is literal, so the library must report the URL exactly as it was configured.
void MessagingController::ensureConnectionToTornelIfAvailable()
{
    const QString function = QStringLiteral("ensureConnectionToTornelIfAvailable");
    std::string mainServer;
    {
        QMutexLocker lock(&m_mutex);
        if (m_configuration.servers_size() <= 1)
            return;
        mainServer = m_configuration.servers(m_configuration.servers_size() - 1);
    }
    VT_LOG(VT::Log::Debug, QStringLiteral("[%1] Check NATS connection with Tornel").arg(function));
    const std::string url = connectedServer();
    if (url.empty() || url != mainServer)
        return;
    VT_LOG(VT::Log::Info,
           QStringLiteral("[%1] NATS connection established to the server but there are tornels configured")
               .arg(function));
    reconnect(true);
}

void MessagingController::resubscribeAll()
{
    QMutexLocker lock(&m_mutex);
    for (SubscriptionEntry &entry : m_subscriptions) {
        // The stale one goes first: a durable consumer takes one subscriber.
        entry.library.reset();
        entry.library = natsSubscribe(entry);
    }
}

void MessagingController::retrySubscriptions()
{
    if (!currentConnection())
        return;
    QMutexLocker lock(&m_mutex);
    for (SubscriptionEntry &entry : m_subscriptions) {
        if (entry.library)
            continue;
        VT_LOG(VT::Log::Info,
               QStringLiteral("[NATS] Trying to subscribe again to subject '%1', stream: %2, consumer: %3")
                   .arg(QString::fromUtf8(entry.subject), QString::fromUtf8(entry.stream),
                        QString::fromUtf8(entry.consumer)));
        entry.library = natsSubscribe(entry);
    }
}

// Runs from QObject::destroyed, when the Subscription part of the object has already been
// destructed, so the address is compared and nothing is read through it. Erasing the entry also
// ends its library subscription through the deleter.
void MessagingController::removeSubscription(QObject *subscription)
{
    QMutexLocker lock(&m_mutex);
    m_subscriptions.erase(
        std::remove_if(m_subscriptions.begin(), m_subscriptions.end(),
                       [subscription](const SubscriptionEntry &entry) { return entry.subscription == subscription; }),
        m_subscriptions.end());
}

// Without a stream the entry gets a plain subscription, with a stream a JetStream one; if it also
// names a consumer, that is added to the stream first and then bound. Callers hold m_mutex until
// the result is stored in the entry, because a message can arrive on a library thread at once:
// handleMessage then waits for the mutex and finds the entry by its library pointer.
UniquePtr<natsSubscription> MessagingController::natsSubscribe(const SubscriptionEntry &entry)
{
    const ConnectionPtr connection = currentConnection();
    if (!connection)
        return noSubscription();
    natsSubscription *created = nullptr;
    if (entry.stream.isEmpty()) {
        const natsStatus status = natsConnection_Subscribe(&created, connection.get(), entry.subject.constData(),
                                                           &MessagingController::onMessage, this);
        if (status != NATS_OK) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("[NATS] Error Subscribing to subject <%1>: %2")
                                       .arg(QString::fromUtf8(entry.subject), statusText(status)));
            return noSubscription();
        }
        return UniquePtr<natsSubscription>(created, unsubscribeAndDestroy);
    }

    const QString function = QStringLiteral("natsSubscribe");
    const QString stream = QString::fromUtf8(entry.stream);
    const QString consumer = QString::fromUtf8(entry.consumer);
    jsSubOptions options;
    natsStatus status = jsSubOptions_Init(&options);
    if (status != NATS_OK) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] jsSubOptions_Init failed: %2").arg(function, statusText(status)));
        return noSubscription();
    }
    // Both outlive the library calls that read them through the options.
    const QByteArray deliverSubject = entry.stream + kDeliverSubjectInfix + entry.consumer;
    jsConsumerConfig config;
    if (!entry.consumer.isEmpty()) {
        status = jsConsumerConfig_Init(&config);
        if (status != NATS_OK) {
            VT_LOG(VT::Log::Fatal,
                   QStringLiteral("[%1] jsConsumerConfig_Init failed: %2").arg(function, statusText(status)));
            return noSubscription();
        }
        // The consumer is durable under its own name and delivers to a subject built from both
        // names: stream ORDERS and consumer audit give ORDERS_ds_audit. The config keeps pointers
        // to these strings, not copies.
        config.Durable = entry.consumer.constData();
        config.DeliverSubject = deliverSubject.constData();
        config.AckWait = m_consumerAckWaitNs;
        config.InactiveThreshold = kConsumerInactiveThresholdNs;
        jsErrCode jetStreamError = jsErrCode(0);
        status =
            js_AddConsumer(nullptr, m_jetStream.get(), entry.stream.constData(), &config, nullptr, &jetStreamError);
        if (status != NATS_OK) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] Error creating consumer in stream: %2, jerr = %3")
                                       .arg(function, statusText(status))
                                       .arg(int(jetStreamError)));
            return noSubscription();
        }
        VT_LOG(VT::Log::Debug, QStringLiteral("[%1] Consumer %2 created in stream %3").arg(function, consumer, stream));
        options.Consumer = entry.consumer.constData();
        options.Config = config;
    }
    options.Stream = entry.stream.constData();
    // Acknowledged by deliver() once the receivers returned.
    options.ManualAck = true;
    // An empty subject asks for everything in the stream, since > matches every subject.
    const QByteArray subject = entry.subject.isEmpty() ? QByteArray(kAllSubjects) : entry.subject;
    jsErrCode jetStreamError = jsErrCode(0);
    status = js_Subscribe(&created, m_jetStream.get(), subject.constData(), &MessagingController::onMessage, this,
                          nullptr, &options, &jetStreamError);
    if (status != NATS_OK) {
        natsStatus lastStatus = NATS_OK;
        const char *lastError = nats_GetLastError(&lastStatus);
        VT_LOG(VT::Log::Fatal, QStringLiteral("[NATS] js_Subscribe failed to subject '%1' stream %2 consumer %3, ns: "
                                              "%4, status text: %5, lastError: %6, jerr %7")
                                   .arg(QString::fromUtf8(subject), stream, consumer)
                                   .arg(int(status))
                                   .arg(statusText(status), QString::fromUtf8(lastError ? lastError : ""))
                                   .arg(int(jetStreamError)));
        return noSubscription();
    }
    VT_LOG(VT::Log::Debug, QStringLiteral("[%1] Created subscription %2 to consumer %3 in stream %4")
                               .arg(function)
                               .arg(natsSubscription_GetID(created))
                               .arg(consumer, stream));
    return UniquePtr<natsSubscription>(created, unsubscribeAndDestroy);
}

// A message whose subject matches no pattern comes back as it is; otherwise the result is the
// handler's, marked as decrypted. A missing handler throws rather than passing the payload on, and
// handleMessage turns that into a refusal.
Message MessagingController::decryptPayload(const Message &message)
{
    const QString subject = QString::fromUtf8(message.subject);
    const bool encrypted = std::any_of(m_encryptedSubjects.cbegin(), m_encryptedSubjects.cend(),
                                       [&subject](const QRegularExpression &pattern) {
                                           return pattern.isValid() && pattern.match(subject).hasMatch();
                                       });
    if (!encrypted)
        return message;
    if (!m_securityHandler)
        throw std::logic_error(
            QStringLiteral("Message %1 should be decrypted but no security handler is set").arg(subject).toStdString());
    Message clear = m_securityHandler->decryptRequest(message);
    clear.decrypted = true;
    return clear;
}

// taken is set before handleMessage runs, which wraps the message in an owning pointer. If the
// controller has gone, nobody took the message and it is destroyed here. Setting the flag
// afterwards would destroy it twice when handleMessage throws.
void MessagingController::onMessage(natsConnection *, natsSubscription *subscription, natsMsg *message, void *closure)
{
    bool taken = false;
    forLiveController(closure, "message", [&](MessagingController &controller) {
        taken = true;
        controller.handleMessage(subscription, message);
    });
    if (!taken)
        natsMsg_Destroy(message);
}

// Runs on a library thread with the registry lock held, so it only looks up, decrypts and queues;
// receivers run later in deliver(). Holding m_mutex to the end keeps the target from vanishing
// while the event is posted: a subscription being destroyed waits for it in removeSubscription.
void MessagingController::handleMessage(natsSubscription *subscription, natsMsg *message)
{
    QMutexLocker lock(&m_mutex);
    // A received message shows that the connection works, so earlier errors no longer count
    // towards the limit in checkStaleConnection.
    m_errorCount.store(0);
    // Owned here in both cases: JetStream deliveries are acknowledged by hand,
    // so the library leaves them to the callback.
    const Message received = Message::fromNatsMessage(message, Message::Ownership::Owned);
    const char *reply = natsMsg_GetReply(message);
    const QByteArray replySubject(reply ? reply : "");
    const auto entry = std::find_if(
        m_subscriptions.cbegin(), m_subscriptions.cend(),
        [subscription](const SubscriptionEntry &candidate) { return candidate.library.get() == subscription; });
    const bool found = entry != m_subscriptions.cend();
    // Without an entry the stream is unknown and the reply subject decides: one starting with
    // $JS.ACK. is taken for a JetStream delivery. The catch blocks depend on this, since a 'no
    // responder' reply sent there would count as an acknowledgement.
    const bool jetStream = found ? !entry->stream.isEmpty() : replySubject.startsWith(kAckSubjectPrefix);
    try {
        Message clear = decryptPayload(received);
        // What the receiver gets must not hold the library's delivery, which
        // goes with this callback; the reply subject stays behind for the
        // acknowledgement alone.
        if (jetStream && clear.natsMessage.get() == message)
            clear.natsMessage = detachedCopy(message);
        if (!found) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("[NATS] No subscription for message with subject <%1>")
                                       .arg(QString::fromUtf8(received.subject)));
            return;
        }
        Subscription *target = entry->subscription;
        // At most one of the two is filled. A stream message with reply subject $JS.ACK.x gets
        // that as ackSubject and no answerTo; a plain request with reply subject r gets answerTo r
        // and no ackSubject; a plain message without a reply subject has neither.
        const QByteArray ackSubject = jetStream ? replySubject : QByteArray();
        const QByteArray answerTo = jetStream ? QByteArray() : replySubject;
        // Only the address travels with the event. The controller may be gone when it runs, so
        // deliver() looks it up in the registry again.
        void *closure = this;
        // Emitted in the subscription's thread, where its receivers live: an
        // event for a subscription destroyed meanwhile is dropped unhandled.
        QMetaObject::invokeMethod(
            target,
            [target, clear, ackSubject, answerTo, closure] { deliver(target, clear, ackSubject, answerTo, closure); },
            Qt::QueuedConnection);
    } catch (const std::exception &e) {
        logMessageFailure(QString::fromUtf8(e.what()));
        // A requester is told at once instead of waiting for its time-out. A JetStream message
        // gets nothing and stays unacknowledged, so the server can deliver it again.
        if (!jetStream && !replySubject.isEmpty())
            sendNoResponderReply(replySubject.constData());
    } catch (...) {
        logMessageFailure(QStringLiteral("unknown exception"));
        if (!jetStream && !replySubject.isEmpty())
            sendNoResponderReply(replySubject.constData());
    }
}

// Runs in the subscription's thread and emits with no lock of the controller held, so receivers
// may take their time and call publish, request or reply. An exception from them leads to a 'no
// responder' reply for a request and to no acknowledgement for a stream message; a normal return
// leads to the acknowledgement.
void MessagingController::deliver(Subscription *subscription, const Message &message, const QByteArray &ackSubject,
                                  const QByteArray &replySubject, void *closure)
{
    QString failure;
    try {
        emit subscription->messageReceived(message);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown exception");
    }
    if (!failure.isEmpty()) {
        logMessageFailure(failure);
        if (!replySubject.isEmpty())
            forLiveController(closure, "no responder", [&replySubject](MessagingController &controller) {
                controller.sendNoResponderReply(replySubject.constData());
            });
        return;
    }
    if (!ackSubject.isEmpty())
        forLiveController(closure, "acknowledge", [&](MessagingController &controller) {
            controller.acknowledge(ackSubject, message.subject);
        });
}

// Publishes the acknowledgement as an ordinary message to the subject kept from the delivery. It
// needs no library message and uses the current connection, even one opened after the message
// arrived. A missing connection is turned into a status, so it is logged like a failed publish.
void MessagingController::acknowledge(const QByteArray &ackSubject, const Subject &subject)
{
    const ConnectionPtr connection = currentConnection();
    const natsStatus status = connection ? natsConnection_Publish(connection.get(), ackSubject.constData(), kAckPayload,
                                                                  int(qstrlen(kAckPayload)))
                                         : NATS_CONNECTION_CLOSED;
    if (status != NATS_OK)
        VT_LOG(VT::Log::Warn, QStringLiteral("[NATS] Could not acknowledge the message with subject <%1>: %2; it "
                                             "comes again after the ack wait")
                                  .arg(QString::fromUtf8(subject), statusText(status)));
}

void MessagingController::onStatusEvent(natsConnection *connection, void *closure)
{
    forLiveController(closure, "status", [connection](MessagingController &controller) {
        // Reports from a connection not installed yet or already replaced are dropped, so an old
        // connection closing after its drain does not disturb the new one.
        if (controller.currentConnection().get() != connection)
            return;
        // Queued to the controller's thread and to every receiver's: the
        // registry lock only keeps the controller alive while posting.
        emit controller.statusChanged(natsConnection_Status(connection));
    });
}

void MessagingController::onClosedEvent(natsConnection *connection, void *closure)
{
    VT_LOG(VT::Log::Info,
           QStringLiteral("[NATS] connection closed - %1, %2").arg(quintptr(connection)).arg(quintptr(closure)));
    forLiveController(closure, "closed", [connection](MessagingController &controller) {
        if (controller.currentConnection().get() != connection)
            return;
        // Read here: by the time the controller's thread runs, the closed
        // connection has usually been let go.
        const char *lastError = nullptr;
        natsConnection_GetLastError(connection, &lastError);
        const QString text = QString::fromUtf8(lastError ? lastError : "");
        QMetaObject::invokeMethod(
            &controller,
            [text] { VT_LOG(VT::Log::Warn, QStringLiteral("[NATS] Connection Closed - Last Error: %1").arg(text)); },
            Qt::QueuedConnection);
    });
}

// Counts the error and leaves the judgement to checkStaleConnection on the controller's thread:
// its flush can block for 3 seconds, which must not happen in a callback that holds the registry
// lock. The count rises whichever connection reported; whether it is the current one only goes
// into the log.
void MessagingController::onError(natsConnection *connection, natsSubscription *subscription, natsStatus status,
                                  void *closure)
{
    forLiveController(closure, "error", [=](MessagingController &controller) {
        QString description;
        char *ip = nullptr;
        int port = 0;
        const natsStatus local = natsConnection_GetLocalIPAndPort(connection, &ip, &port);
        if (local == NATS_OK)
            description = QStringLiteral("%1:%2").arg(QString::fromUtf8(ip)).arg(port);
        else
            description = QStringLiteral("{could not get ip/port: %1}").arg(statusText(local));
        std::free(ip);

        const int count = ++controller.m_errorCount;
        const char *subject = subscription ? natsSubscription_GetSubject(subscription) : nullptr;
        const int64_t id = subscription ? natsSubscription_GetID(subscription) : 0;
        const bool current = controller.currentConnection().get() == connection;
        VT_LOG(VT::Log::Warn,
               QStringLiteral("[NATS] Error #%1 on connection %2 subscription %3 - %4: %5 (current conn %6)")
                   .arg(count)
                   .arg(description, QString::fromUtf8(subject ? subject : ""))
                   .arg(id)
                   .arg(statusText(status), current ? QStringLiteral("true") : QStringLiteral("false")));
        MessagingController *target = &controller;
        QMetaObject::invokeMethod(
            target, [target] { target->checkStaleConnection(); }, Qt::QueuedConnection);
    });
}

bool MessagingController::isConnected()
{
    return isNatsConnected(currentConnection().get());
}

// Empty when not connected or when the URL cannot be read, for example because it does not fit the
// 256-byte buffer. finishConnectAttempt takes an empty result for a failed attempt.
std::string MessagingController::connectedServer()
{
    const ConnectionPtr connection = currentConnection();
    if (!isNatsConnected(connection.get()))
        return {};
    char buffer[kConnectedUrlBufferSize] = {};
    const natsStatus status = natsConnection_GetConnectedUrl(connection.get(), buffer, sizeof buffer);
    if (status != NATS_OK) {
        VT_LOG(VT::Log::Warn, QStringLiteral("[%1] Error reading ConnectedURL: %2")
                                  .arg(QStringLiteral("connectedServer"), statusText(status)));
        return {};
    }
    return std::string(buffer);
}

QString MessagingController::getLocalIP()
{
    const ConnectionPtr connection = currentConnection();
    if (!connection)
        return {};
    char *ip = nullptr;
    int port = 0;
    const natsStatus status = natsConnection_GetLocalIPAndPort(connection.get(), &ip, &port);
    if (status != NATS_OK) {
        std::free(ip);
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("MessagingController::getLocalIP() failed with %1").arg(statusText(status)));
        return {};
    }
    const QString address = QString::fromUtf8(ip);
    std::free(ip);
    return address;
}

// With receiver as the context object, the function runs in the receiver's thread and the
// connection ends when the receiver is destroyed.
void MessagingController::connectStatusChanged(QObject *receiver, std::function<void(natsConnStatus)> function)
{
    connect(this, &MessagingController::statusChanged, receiver, std::move(function));
}

// Failure ends in a log entry, not in an exception. There are up to 3 attempts with 3000 ms
// between them, so the caller can be blocked for two waits, 6 seconds, plus the flushes. Each
// attempt takes the current connection afresh and can use one opened during the wait; with none at
// all it gives up at once.
void MessagingController::publish(const Message &message)
{
    const QString function = QStringLiteral("publish");
    for (int attemptsLeft = kPublishAttempts;;) {
        const ConnectionPtr connection = currentConnection();
        if (!connection) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("MessagingController::publish: NATS is not connected"));
            return;
        }
        std::shared_ptr<natsMsg> outgoing;
        natsStatus status = message.toNatsMessage(outgoing);
        if (status == NATS_OK)
            status = natsConnection_PublishMsg(connection.get(), outgoing.get());
        // Publishing only buffers the message, so success is judged by the flush. If that times
        // out the message is published again and can arrive twice.
        if (status == NATS_OK)
            status = natsConnection_FlushTimeout(connection.get(), kPublishFlushTimeoutMs);
        const int state = int(natsConnection_Status(connection.get()));
        if (status == NATS_OK) {
            if (attemptsLeft < kPublishAttempts)
                VT_LOG(VT::Log::Info,
                       QStringLiteral("[%1] published message to subject %2 (back to normal, state is %3)")
                           .arg(function, QString::fromUtf8(message.subject))
                           .arg(state));
            return;
        }
        --attemptsLeft;
        VT_LOG(attemptsLeft > 0 ? VT::Log::Info : VT::Log::Fatal,
               QStringLiteral("[%1] Error publishing to NATS subject %2: %3 (retries left %4), connection state %5")
                   .arg(function, QString::fromUtf8(message.subject), statusText(status))
                   .arg(attemptsLeft)
                   .arg(state));
        if (attemptsLeft == 0)
            return;
        VT::SystemActions::current().sleepMs(kPublishRetryDelayMs);
    }
}

// Blocks until the decrypted reply is there, or throws. After a first time-out it checks the
// connection and tries once more if one is still held; other errors and a second time-out throw at
// once. With timeoutMs 5000 the caller can wait about 13 seconds: two time-outs and up to 3
// seconds for the flush in checkStaleConnection.
Message MessagingController::request(const Message &message, const std::int64_t &timeoutMs, const Headers &headers)
{
    if (!m_securityHandler)
        throw std::logic_error("No message security handler set");
    for (int attempt = 1;; ++attempt) {
        const ConnectionPtr connection = currentConnection();
        if (!connection)
            throw std::logic_error("Nats is not connected.");
        // Prepared anew for each attempt, since decryptReply needs the replyIv that belongs to the
        // request actually sent.
        const SecuredRequest prepared = m_securityHandler->prepareClientRequest(message);
        const std::shared_ptr<natsMsg> outgoing = prepared.message.toNatsMessage();
        natsStatus status = setHeaders(outgoing.get(), headers);
        natsMsg *received = nullptr;
        if (status == NATS_OK)
            status = natsConnection_RequestMsg(&received, connection.get(), outgoing.get(), timeoutMs);
        if (status == NATS_OK) {
            const Message reply = Message::fromNatsMessage(received, Message::Ownership::Owned);
            return m_securityHandler->decryptReply(reply, prepared.replyIv);
        }
        if (status == NATS_TIMEOUT && attempt == 1) {
            checkStaleConnection();
            if (currentConnection())
                continue;
        }
        throw std::logic_error(natsStatus_GetText(status));
    }
}

// The reply subject is read from the library message, so the request must still hold it; a message
// built from subject and data alone has none. A missing connection, reply subject or handler
// throws before anything is sent. A failure to set headers or to publish sends a 'no responder'
// reply first and then throws.
void MessagingController::reply(const Message &request, const QByteArray &payload, const Headers &headers)
{
    const ConnectionPtr connection = currentConnection();
    if (!connection)
        throw std::logic_error("Nats::Message::reply: No NATS connection");
    const char *replyTo = request.natsMessage ? natsMsg_GetReply(request.natsMessage.get()) : nullptr;
    if (!replyTo || !*replyTo)
        throw std::logic_error("Nats::Message::reply: No reply subject found");
    const std::string replySubject(replyTo);
    if (!m_securityHandler)
        throw std::logic_error("No message security handler set");

    const Message encrypted = m_securityHandler->encryptReply(request, payload);
    const std::shared_ptr<natsMsg> outgoing = encrypted.toNatsMessage();
    natsStatus status = setHeaders(outgoing.get(), headers);
    if (status == NATS_OK) {
        VT_LOG(VT::Log::Debug,
               QStringLiteral("[%1] publishing encrypted reply message: %2")
                   .arg(QStringLiteral("reply"), QString::fromUtf8(natsMsg_GetSubject(outgoing.get()))));
        status = natsConnection_PublishMsg(connection.get(), outgoing.get());
    }
    if (status != NATS_OK) {
        sendNoResponderReply(replySubject.c_str());
        throw std::logic_error(
            QStringLiteral("%1: sending a fake 'no responder' reply.").arg(statusText(status)).toStdString());
    }
}

void MessagingController::replyWithServiceError(const Message &request, int code, const std::string &description,
                                                const QByteArray &payload, const Headers &headers)
{
    Headers withError = headers;
    // emplace does not overwrite: an error header the caller already put into headers stays, and
    // the argument is ignored. Code 404 is sent as the text 404.
    withError.emplace(kServiceErrorCodeHeader, std::to_string(code));
    withError.emplace(kServiceErrorHeader, description);
    reply(request, payload, withError);
}

// Sends an empty message with the header Status 503, the form in which a NATS server reports that
// nobody listens on a subject, so the requester need not wait for its time-out. Callers must not
// pass an acknowledgement subject, where the empty message would count as an acknowledgement.
void MessagingController::sendNoResponderReply(const char *replySubject)
{
    const ConnectionPtr connection = currentConnection();
    if (!connection)
        return;
    natsMsg *message = nullptr;
    natsStatus status = natsMsg_Create(&message, replySubject, nullptr, nullptr, 0);
    if (status == NATS_OK)
        status = natsMsgHeader_Set(message, kStatusHeader, kNoResponderStatus);
    if (status == NATS_OK)
        status = natsConnection_PublishMsg(connection.get(), message);
    natsMsg_Destroy(message);
    // The requester then times out instead; the caller reports the failure.
    if (status != NATS_OK)
        VT_LOG(VT::Log::Debug,
               QStringLiteral("[NATS] the 'no responder' reply failed too: %1").arg(statusText(status)));
}

std::unique_ptr<KeyValueReaderBase> MessagingController::createKeyValueReader(const QString &bucket)
{
    // Held while the reader binds and starts following the context, so that
    // no context comes or goes in between.
    QMutexLocker lock(&m_mutex);
    return makeKeyValueReader(*this, bucket, m_jetStream.get());
}

std::unique_ptr<KeyValueWriterBase> MessagingController::createKeyValueWriter(const QString &bucket)
{
    // Held for the same reason as in createKeyValueReader. Between connections m_jetStream is
    // null; a reader can be made then, a writer cannot.
    QMutexLocker lock(&m_mutex);
    return makeKeyValueWriter(*this, bucket, m_jetStream.get());
}

// The pattern is a regular expression, not a bus wildcard: an unescaped dot stands for any
// character and > only for itself. So tornel\.a.* matches tornel.a1, while tornel\.a does not. It
// applies to messages handled from now on.
void MessagingController::addEncryptedSubject(const Subject &pattern)
{
    QMutexLocker lock(&m_mutex);
    // The pattern must match the whole subject, not a part of it.
    m_encryptedSubjects.insert(pattern,
                               QRegularExpression(QRegularExpression::anchoredPattern(QString::fromUtf8(pattern))));
}

// A null subscription or another std::exception is logged and nothing is kept. A subscribe that
// merely fails, or comes before the first connection, is no exception: the entry is kept with an
// empty library pointer, which resubscribeAll or retrySubscriptions fills later. The caller keeps
// ownership of the subscription, and destroying it removes the entry.
void MessagingController::subscribeTo(Subscription *subscription)
{
    QMutexLocker lock(&m_mutex);
    QMetaObject::Connection removal;
    try {
        if (!subscription)
            throw std::invalid_argument("no subscription given");
        // Direct: runs in the thread that destroys the subscription.
        removal = connect(
            subscription, &QObject::destroyed, this, [this](QObject *gone) { removeSubscription(gone); },
            Qt::DirectConnection);
        SubscriptionEntry entry{subscription,          subscription->stream, subscription->consumer,
                                subscription->subject, noSubscription(),     removal};
        entry.library = natsSubscribe(entry);
        m_subscriptions.push_back(std::move(entry));
    } catch (const std::exception &e) {
        disconnect(removal);
        VT_LOG(VT::Log::Fatal, QStringLiteral("[NATS] catastrophic error on %1: %2")
                                   .arg(QStringLiteral("subscribeTo"), QString::fromUtf8(e.what())));
    }
}

} // namespace msg::nats
