#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <nats/nats.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vttest {

class NatsServer;

// The server side's tools for JetStream, on nats.c alone (there is no NATS
// command-line tool here): a client of a NatsServer that publishes, creates
// streams and key-value buckets, puts and deletes keys and reads consumer
// information, through the JetStream API of the domain "server". Every
// operation returns false (or nothing) on failure and says why in error().
//
//     vttest::JetStreamClient jetStream(server);
//     ASSERT_TRUE(jetStream.createBucket("VantrellServer")) << qPrintable(jetStream.error());
//     ASSERT_TRUE(jetStream.putKey("VantrellServer", "request_reply.public_key", key));
class JetStreamClient
{
public:
    // What the server reports of a consumer (times in nanoseconds).
    struct ConsumerInfo
    {
        QByteArray durableName;
        QByteArray deliverSubject;
        QByteArray filterSubject;
        int64_t ackWaitNs = 0;
        int64_t inactiveThresholdNs = 0;
        jsAckPolicy ackPolicy = js_AckNone;
        jsDeliverPolicy deliverPolicy = js_DeliverAll;
        uint64_t deliveredConsumerSequence = 0; // deliveries made, redeliveries included
        uint64_t ackFloorConsumerSequence = 0;  // deliveries acknowledged in order
        int64_t numAckPending = 0;              // delivered, not yet acknowledged
        int64_t numRedelivered = 0;
        uint64_t numPending = 0; // not yet delivered
        bool pushBound = false;  // someone listens on the deliver subject
    };

    explicit JetStreamClient(const NatsServer &server);
    ~JetStreamClient();
    JetStreamClient(const JetStreamClient &) = delete;
    JetStreamClient &operator=(const JetStreamClient &) = delete;

    bool isConnected() const { return m_context != nullptr; }
    QString error() const { return m_error; }
    natsConnection *connection() const { return m_connection; }
    // The JetStream context of the domain "server"; null when not connected.
    jsCtx *context() const { return m_context; }

    // A plain message, flushed to the server.
    bool publish(const QByteArray &subject, const QByteArray &data,
                 const std::map<std::string, std::string> &headers = {});
    // A message into a stream, returned once the stream stored it.
    bool publishToStream(const QByteArray &subject, const QByteArray &data);

    bool createStream(const QByteArray &name, const QList<QByteArray> &subjects);
    bool deleteStream(const QByteArray &name);
    std::optional<ConsumerInfo> consumerInfo(const QByteArray &stream, const QByteArray &consumer);
    // The names of the stream's consumers (ephemeral ones included).
    std::optional<QList<QByteArray>> consumerNames(const QByteArray &stream);

    // A bucket with the library's defaults and the given history depth.
    bool createBucket(const QByteArray &bucket, int history = 1);
    bool putKey(const QByteArray &bucket, const QByteArray &key, const QByteArray &value);
    bool deleteKey(const QByteArray &bucket, const QByteArray &key);

private:
    bool check(natsStatus status, const QString &what, jsErrCode jetStreamError = jsErrCode(0));
    kvStore *bucket(const QByteArray &name);

    natsConnection *m_connection = nullptr;
    jsCtx *m_context = nullptr;
    QString m_error;
};

} // namespace vttest
