/*
 * Runs blocking nats.c calls on one connection and one JetStream context, both made by the
 * constructor and released by the destructor. Statuses go through check(), which turns them into a
 * bool and leaves the reason in m_error. Success does not clear that text, so it means something
 * only right after a failure. Key operations open the bucket, use the handle once and destroy it
 * again, and consumer data is copied into Qt types before the library's structures are freed.
 */
#include "testing/JetStreamClient.h"

#include "testing/NatsTestClient.h"

#include <vector>

namespace vttest {

namespace {
// With a domain set, nats.c sends its API requests under "$JS.server.API" instead of "$JS.API", so
// a server configured with another domain does not answer them.
constexpr const char *kDomain = "server";
constexpr int64_t kFlushTimeoutMs = 5000;

// nats.c leaves unset strings null, such as the durable name of an ephemeral consumer; these
// become empty. The bytes are copied, so the result outlives the structure they came from.
QByteArray text(const char *value)
{
    return QByteArray(value ? value : "");
}
} // namespace

JetStreamClient::JetStreamClient(const NatsServer &server)
{
    m_connection = connectTestClient(server, &m_error);
    if (!m_connection)
        return;
    jsOptions options;
    natsStatus status = jsOptions_Init(&options);
    if (status == NATS_OK) {
        options.Domain = kDomain;
        status = natsConnection_JetStream(&m_context, m_connection, &options);
    }
    // A failure here keeps the connection but leaves m_context null, so isConnected() is false
    // although connection() is not null. The destructor handles that state too.
    check(status, QStringLiteral("JetStream context"));
}

JetStreamClient::~JetStreamClient()
{
    // The context goes first because it was made from the connection and uses it.
    jsCtx_Destroy(m_context);
    if (m_connection) {
        natsConnection_Close(m_connection);
        natsConnection_Destroy(m_connection);
    }
}

// Success leaves m_error untouched. Calls outside JetStream keep the default code and show as
// "jerr 0".
bool JetStreamClient::check(natsStatus status, const QString &what, jsErrCode jetStreamError)
{
    if (status == NATS_OK)
        return true;
    // nats.c keeps this text per thread, so check() has to run on the thread that made the failing
    // call.
    const char *last = nats_GetLastError(nullptr);
    m_error = QStringLiteral("%1: %2 (jerr %3) %4")
                  .arg(what, QString::fromUtf8(natsStatus_GetText(status)))
                  .arg(int(jetStreamError))
                  .arg(QString::fromUtf8(last ? last : ""));
    return false;
}

bool JetStreamClient::publish(const QByteArray &subject, const QByteArray &data,
                              const std::map<std::string, std::string> &headers)
{
    natsMsg *message = nullptr;
    natsStatus status = natsMsg_Create(&message, subject.constData(), nullptr, data.constData(), int(data.size()));
    // Each step runs only while the status is still good, so the first failure is the one reported
    // and the message is destroyed on every path.
    for (auto it = headers.cbegin(); status == NATS_OK && it != headers.cend(); ++it)
        status = natsMsgHeader_Set(message, it->first.c_str(), it->second.c_str());
    if (status == NATS_OK)
        status = natsConnection_PublishMsg(m_connection, message);
    // Publishing only hands the message to the connection's buffer. The flush waits for the
    // server's answer to a ping, so after true the server has already read the message, and a
    // subscriber on another connection can count on it having been sent.
    if (status == NATS_OK)
        status = natsConnection_FlushTimeout(m_connection, kFlushTimeoutMs);
    natsMsg_Destroy(message);
    return check(status, QStringLiteral("publish to %1").arg(QString::fromUtf8(subject)));
}

bool JetStreamClient::publishToStream(const QByteArray &subject, const QByteArray &data)
{
    jsErrCode jetStreamError = jsErrCode(0);
    // Waits for the stream's acknowledgement; its details are not wanted, hence the first null. If
    // no stream covers the subject this fails, where publish() would succeed.
    const natsStatus status = js_Publish(nullptr, m_context, subject.constData(), data.constData(), int(data.size()),
                                         nullptr, &jetStreamError);
    return check(status, QStringLiteral("publish into a stream on %1").arg(QString::fromUtf8(subject)), jetStreamError);
}

bool JetStreamClient::createStream(const QByteArray &name, const QList<QByteArray> &subjects)
{
    jsStreamConfig config;
    natsStatus status = jsStreamConfig_Init(&config);
    // The configuration only borrows these pointers, so the vector and the caller's arrays must
    // stay alive and unchanged until js_AddStream returns.
    std::vector<const char *> subjectList;
    for (const QByteArray &subject : subjects)
        subjectList.push_back(subject.constData());
    config.Name = name.constData();
    config.Subjects = subjectList.data();
    config.SubjectsLen = int(subjectList.size());
    jsStreamInfo *info = nullptr;
    jsErrCode jetStreamError = jsErrCode(0);
    if (status == NATS_OK)
        status = js_AddStream(&info, m_context, &config, nullptr, &jetStreamError);
    jsStreamInfo_Destroy(info);
    return check(status, QStringLiteral("create stream %1").arg(QString::fromUtf8(name)), jetStreamError);
}

bool JetStreamClient::deleteStream(const QByteArray &name)
{
    jsErrCode jetStreamError = jsErrCode(0);
    const natsStatus status = js_DeleteStream(m_context, name.constData(), nullptr, &jetStreamError);
    return check(status, QStringLiteral("delete stream %1").arg(QString::fromUtf8(name)), jetStreamError);
}

std::optional<JetStreamClient::ConsumerInfo> JetStreamClient::consumerInfo(const QByteArray &stream,
                                                                           const QByteArray &consumer)
{
    jsConsumerInfo *info = nullptr;
    jsErrCode jetStreamError = jsErrCode(0);
    const natsStatus status =
        js_GetConsumerInfo(&info, m_context, stream.constData(), consumer.constData(), nullptr, &jetStreamError);
    if (!check(status, QStringLiteral("consumer %1 of %2").arg(QString::fromUtf8(consumer), QString::fromUtf8(stream)),
               jetStreamError))
        return std::nullopt;
    // From here on info is owned by this method. Everything is copied out before it is destroyed,
    // and a new early return would have to destroy it as well.
    ConsumerInfo result;
    const jsConsumerConfig *config = info->Config;
    result.durableName = text(config->Durable);
    result.deliverSubject = text(config->DeliverSubject);
    result.filterSubject = text(config->FilterSubject);
    result.ackWaitNs = config->AckWait;
    result.inactiveThresholdNs = config->InactiveThreshold;
    result.ackPolicy = config->AckPolicy;
    result.deliverPolicy = config->DeliverPolicy;
    // The consumer's own sequence counts deliveries, not messages: one message delivered twice
    // raises it by two, while the stream sequence beside it moves by one.
    result.deliveredConsumerSequence = info->Delivered.Consumer;
    result.ackFloorConsumerSequence = info->AckFloor.Consumer;
    result.numAckPending = info->NumAckPending;
    result.numRedelivered = info->NumRedelivered;
    result.numPending = info->NumPending;
    result.pushBound = info->PushBound;
    jsConsumerInfo_Destroy(info);
    return result;
}

std::optional<QList<QByteArray>> JetStreamClient::consumerNames(const QByteArray &stream)
{
    jsConsumerNamesList *list = nullptr;
    jsErrCode jetStreamError = jsErrCode(0);
    const natsStatus status = js_ConsumerNames(&list, m_context, stream.constData(), nullptr, &jetStreamError);
    // Not found counts as having no consumers: the caller gets an empty list and m_error stays as
    // it was. Only other failures give nullopt.
    if (status == NATS_NOT_FOUND)
        return QList<QByteArray>();
    if (!check(status, QStringLiteral("consumers of %1").arg(QString::fromUtf8(stream)), jetStreamError))
        return std::nullopt;
    QList<QByteArray> names;
    for (int i = 0; i < list->Count; ++i)
        names.append(text(list->List[i]));
    jsConsumerNamesList_Destroy(list);
    return names;
}

bool JetStreamClient::createBucket(const QByteArray &name, int history)
{
    kvConfig config;
    natsStatus status = kvConfig_Init(&config);
    // Set after kvConfig_Init, which clears the whole structure.
    config.Bucket = name.constData();
    config.History = history;
    kvStore *store = nullptr;
    if (status == NATS_OK)
        status = js_CreateKeyValue(&store, m_context, &config);
    kvStore_Destroy(store);
    return check(status, QStringLiteral("create bucket %1").arg(QString::fromUtf8(name)));
}

// The caller owns the returned handle and must destroy it. On null, m_error already holds the
// reason, so callers just return false.
kvStore *JetStreamClient::bucket(const QByteArray &name)
{
    kvStore *store = nullptr;
    if (!check(js_KeyValue(&store, m_context, name.constData()),
               QStringLiteral("bucket %1").arg(QString::fromUtf8(name))))
        return nullptr;
    return store;
}

bool JetStreamClient::putKey(const QByteArray &bucketName, const QByteArray &key, const QByteArray &value)
{
    kvStore *store = bucket(bucketName);
    if (!store)
        return false;
    const natsStatus status = kvStore_Put(nullptr, store, key.constData(), value.constData(), int(value.size()));
    kvStore_Destroy(store);
    return check(status, QStringLiteral("put %1").arg(QString::fromUtf8(key)));
}

bool JetStreamClient::deleteKey(const QByteArray &bucketName, const QByteArray &key)
{
    kvStore *store = bucket(bucketName);
    if (!store)
        return false;
    // This writes a delete marker as the key's newest entry, so watchers of the bucket see the
    // deletion; with a history above 1, earlier values can remain behind it.
    const natsStatus status = kvStore_Delete(store, key.constData());
    kvStore_Destroy(store);
    return check(status, QStringLiteral("delete %1").arg(QString::fromUtf8(key)));
}

} // namespace vttest
