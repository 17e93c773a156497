#pragma once

#include "messaging/ClientMessageSecurityHandlerBase.h"
#include "messaging/MessagingControllerBase.h"
#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <QHash>
#include <QRecursiveMutex>
#include <QRegularExpression>

#include <atomic>
#include <memory>
#include <vector>

class QTimer;

namespace msg {
class RevocationListSource;
}

namespace msg::nats {

class ConnectionWorker;

// An owning pointer to a library object together with its deleter.
template<typename T>
using UniquePtr = std::unique_ptr<T, void (*)(T *)>;

// Whether the handle is not null and the library reports it connected.
bool isNatsConnected(natsConnection *connection);

// The subject of a caching server's service: "tornel." and the name.
Subject tornelSubject(const QString &name);

// The daemon's one connection to the NATS bus. Lives on the main thread; the
// start-up creates one with the application object as parent. It stays
// unconnected until the first configureClientConnection, then keeps the
// connection up with a reconnection schedule of its own (the library's own
// reconnection is off).
//
// Threads: connects, the wait for a connecting connection and the drains of
// replaced connections run on a worker thread of the controller, so its own
// thread never waits on them; their results come back queued. request,
// reply, replyWithServiceError and publish may be called from any thread and
// block the caller. The library calls back on threads of its own; those
// callbacks reach the controller only while it is registered as live.
//
// Subscriptions: every msg::Subscription handed to subscribeTo is kept until
// it is destroyed and re-created after every connect. A received message is
// decrypted on the library's delivery thread when its whole subject matches
// an encrypted-subject pattern, then handed to the subscription's thread and
// emitted there; a JetStream delivery is acknowledged ("+ACK" on the current
// connection) once its receivers returned, and comes again after the
// consumer's ack wait when they threw or the subscription went first.
//
// Key-value readers and writers follow the JetStream context: they bind the
// bucket again after every connect and let go of it before the context goes,
// in the controller's thread.
class MessagingController : public MessagingControllerBase
{
    Q_OBJECT
public:
    // The steps of the connection's life. An attempt runs only in Connecting.
    enum class State {
        Unconfigured,
        Connecting,
        Connected,
        Waiting
    };

    explicit MessagingController(QObject *parent);
    ~MessagingController() override;

    // Takes ownership; a handler held before is destroyed. Set it before the
    // first request: the sending operations read it without locking.
    void setClientMessageSecurityHandler(std::unique_ptr<ClientMessageSecurityHandlerBase> handler);
    void setMessageSecurityHandler(std::unique_ptr<ClientMessageSecurityHandlerBase> handler);

    // Where the revocation lists that follow the CA come from; without one the
    // CA goes alone.
    void setRevocationListSource(std::unique_ptr<RevocationListSource> source);

    Message request(const Message &message, const std::int64_t &timeoutMs, const Headers &headers) override;
    void reply(const Message &request, const QByteArray &payload, const Headers &headers) override;
    void replyWithServiceError(const Message &request, int code, const std::string &description,
                               const QByteArray &payload, const Headers &headers) override;
    QString getLocalIP() override;
    bool isConnected() override;
    void connectStatusChanged(QObject *receiver, std::function<void(natsConnStatus)> function) override;
    std::string connectedServer() override;
    void publish(const Message &message) override;
    std::unique_ptr<KeyValueReaderBase> createKeyValueReader(const QString &bucket) override;
    std::unique_ptr<KeyValueWriterBase> createKeyValueWriter(const QString &bucket) override;
    void addEncryptedSubject(const Subject &pattern) override;
    void subscribeTo(Subscription *subscription) override;

    // Connects afresh; without force only when not connected. On the
    // controller's thread, like configureClientConnection.
    virtual void reconnect(bool force);

    // Applies a bus configuration; reconnects when it differs from the stored
    // one in anything but the CA. One that arrives during a connect applies
    // after it.
    void configureClientConnection(const gpb_server::NatsConfiguration &configuration);

    // Where the connection's life stands; any thread.
    State state() const;
    // A copy of the configuration last applied; empty before the first. On
    // the controller's thread only (it takes the controller's lock).
    gpb_server::NatsConfiguration clientConfiguration() const;

signals:
    void statusChanged(natsConnStatus status);
    // Emitted on the controller's thread under its mutex; the reference is to
    // the controller's own holder.
    void jetStreamContextCreated(const msg::nats::UniquePtr<jsCtx> &context);
    // Emitted under the controller's mutex right before the context goes;
    // receivers must connect directly and drop what they hold of it.
    void jetStreamContextGoingDown();
    void connected();

private:
    using ConnectionPtr = std::shared_ptr<natsConnection>;
    struct AttemptResult;

    // One subscription handed to subscribeTo. Its values are copied: a
    // delivery may look the entry up while the object is being destroyed.
    struct SubscriptionEntry
    {
        Subscription *subscription;
        Subject stream;
        Subject consumer;
        Subject subject;
        UniquePtr<natsSubscription> library; // empty while not established
        QMetaObject::Connection removal;
    };

    ConnectionPtr currentConnection() const;
    void openConnection();
    UniquePtr<natsOptions> createOptions();
    void runConnectAttempt(UniquePtr<natsOptions> options);
    void finishConnectAttempt();
    void setNatsConnection(natsConnection *connection);
    void dropConnection(const ConnectionPtr &expected);
    void onStatusChanged(natsConnStatus status);
    void checkStaleConnection();
    void scheduleReconnect();
    void setTornelCheckTimer(bool on);
    void ensureConnectionToTornelIfAvailable();
    void resubscribeAll();
    void retrySubscriptions();
    void removeSubscription(QObject *subscription);
    UniquePtr<natsSubscription> natsSubscribe(const SubscriptionEntry &entry);
    Message decryptPayload(const Message &message);
    void handleMessage(natsSubscription *subscription, natsMsg *message);
    void acknowledge(const QByteArray &ackSubject, const Subject &subject);
    void sendNoResponderReply(const char *replySubject);
    void logClosedConnection();

    static void onMessage(natsConnection *connection, natsSubscription *subscription, natsMsg *message, void *closure);
    static void deliver(Subscription *subscription, const Message &message, const QByteArray &ackSubject,
                        const QByteArray &replySubject, void *closure);

    static void drainAndDestroyConnection(natsConnection *connection);
    static void onStatusEvent(natsConnection *connection, void *closure);
    static void onClosedEvent(natsConnection *connection, void *closure);
    static void onError(natsConnection *connection, natsSubscription *subscription, natsStatus status, void *closure);

    mutable QRecursiveMutex m_mutex;
    ConnectionPtr m_connection; // read and replaced with the atomic shared-pointer functions
    UniquePtr<jsCtx> m_jetStream;
    gpb_server::NatsConfiguration m_configuration;
    std::unique_ptr<ClientMessageSecurityHandlerBase> m_securityHandler;
    QTimer *m_reconnectTimer;
    qint64 m_reconnectDelayMs;
    QTimer *m_tornelCheckTimer;
    int m_tornelCheckIntervalMs;
    QTimer *m_subscriptionRetryTimer;
    std::vector<SubscriptionEntry> m_subscriptions;
    qint64 m_consumerAckWaitNs;
    QHash<QByteArray, QRegularExpression> m_encryptedSubjects;
    int m_maxErrorCount;
    std::atomic<int> m_errorCount;

    std::unique_ptr<RevocationListSource> m_revocationLists;
    std::shared_ptr<ConnectionWorker> m_worker;
    State m_state;
    bool m_reopenAfterAttempt;
    std::unique_ptr<AttemptResult> m_attemptResult;
    bool m_handshakeFirstReported;
    bool m_revocationCheckReported;
};

} // namespace msg::nats
