/*
 * Runs one client connection that answers requests through a callback, pulls messages from a
 * synchronous subscription and sends requests of its own. The constructor connects and keeps the
 * failure text in m_error; serve(), listen() and request() then check for a null connection before
 * they use it. A served message arrives in onRequest() on the library's delivery thread, is
 * recorded in m_requests under the mutex and goes on to the handler, whose answer is published to
 * the reply subject. served() takes the same mutex, so a test can read the record while deliveries
 * continue.
 */
#include "testing/NatsResponder.h"

#include "testing/NatsTestClient.h"

#include <cstdlib>

namespace vttest {

namespace {
constexpr int kDrainWaitMs = 5000;

QString statusText(natsStatus status)
{
    return QString::fromUtf8(natsStatus_GetText(status));
}
} // namespace

NatsResponder::NatsResponder(const NatsServer &server)
{
    m_connection = connectTestClient(server, &m_error);
}

NatsResponder::~NatsResponder()
{
    // The handler may still run on the delivery thread; the drain waits for it.
    if (m_served && natsSubscription_Drain(m_served) == NATS_OK)
        natsSubscription_WaitForDrainCompletion(m_served, kDrainWaitMs);
    // The subscriptions go before the connection they were made on. The drain comes first because
    // onRequest() reaches this object through the raw closure pointer.
    natsSubscription_Destroy(m_served);
    natsSubscription_Destroy(m_listened);
    if (m_connection) {
        natsConnection_Close(m_connection);
        natsConnection_Destroy(m_connection);
    }
}

// A message without headers makes the key lookup fail and yields an empty map. A name that carries
// several values keeps the first one, which is what natsMsgHeader_Get returns.
NatsResponder::HeaderMap NatsResponder::headersOf(natsMsg *message)
{
    HeaderMap headers;
    const char **keys = nullptr;
    int count = 0;
    if (natsMsgHeader_Keys(message, &keys, &count) != NATS_OK)
        return headers;
    for (int i = 0; i < count; ++i) {
        const char *value = nullptr;
        if (natsMsgHeader_Get(message, keys[i], &value) == NATS_OK)
            headers[keys[i]] = value ? value : "";
    }
    // The library allocates only the array for the caller; the key strings belong to the message,
    // so they are not freed here.
    std::free(keys);
    return headers;
}

bool NatsResponder::serve(const QByteArray &subject, Handler handler)
{
    if (!m_connection)
        return false;
    // Stored before subscribing, because the delivery thread may call onRequest() as soon as the
    // subscription exists.
    m_handler = std::move(handler);
    natsStatus status =
        natsConnection_Subscribe(&m_served, m_connection, subject.constData(), &NatsResponder::onRequest, this);
    // The flush is a round trip to the server, so the subscription has been processed there before
    // a caller sends its first request.
    if (status == NATS_OK)
        status = natsConnection_Flush(m_connection);
    if (status != NATS_OK)
        m_error = QStringLiteral("cannot serve %1: %2").arg(QString::fromUtf8(subject), statusText(status));
    return status == NATS_OK;
}

void NatsResponder::onRequest(natsConnection *connection, natsSubscription *, natsMsg *message, void *closure)
{
    auto *self = static_cast<NatsResponder *>(closure);
    Request request;
    request.subject = natsMsg_GetSubject(message);
    request.data = QByteArray(natsMsg_GetData(message), natsMsg_GetDataLength(message));
    request.headers = headersOf(message);
    request.replySubject = natsMsg_GetReply(message) ? natsMsg_GetReply(message) : "";
    {
        // The lock ends before the handler runs, so a handler may call served() without a
        // deadlock. Requests that get no answer are recorded too.
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_requests.append(request);
    }
    // The request holds its own copies by now, so the message can go before the handler, which may
    // take long.
    natsMsg_Destroy(message);

    const Answer answer = self->m_handler ? self->m_handler(request) : Answer{false, {}, {}};
    if (!answer.send || request.replySubject.isEmpty())
        return;
    natsMsg *reply = nullptr;
    if (natsMsg_Create(&reply, request.replySubject.constData(), nullptr, answer.data.constData(),
                       int(answer.data.size()))
        != NATS_OK)
        return;
    for (const auto &[name, value] : answer.headers)
        natsMsgHeader_Set(reply, name.c_str(), value.c_str());
    natsConnection_PublishMsg(connection, reply);
    natsMsg_Destroy(reply);
}

QList<NatsResponder::Request> NatsResponder::served() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool NatsResponder::listen(const QByteArray &subject)
{
    if (!m_connection)
        return false;
    natsStatus status = natsConnection_SubscribeSync(&m_listened, m_connection, subject.constData());
    if (status == NATS_OK)
        status = natsConnection_Flush(m_connection);
    if (status != NATS_OK)
        m_error = QStringLiteral("cannot listen to %1: %2").arg(QString::fromUtf8(subject), statusText(status));
    return status == NATS_OK;
}

natsMsg *NatsResponder::nextMessage(int timeoutMs)
{
    natsMsg *message = nullptr;
    if (!m_listened || natsSubscription_NextMsg(&message, m_listened, timeoutMs) != NATS_OK)
        return nullptr;
    return message;
}

NatsResponder::Response NatsResponder::request(const QByteArray &subject, const QByteArray &data, int timeoutMs)
{
    Response response;
    if (!m_connection)
        return response;
    natsMsg *reply = nullptr;
    // On failure, such as a time-out, the status tells the reason and data and headers stay empty.
    // Without a connection the status keeps its default, NATS_ERR.
    response.status = natsConnection_Request(&reply, m_connection, subject.constData(), data.constData(),
                                             int(data.size()), timeoutMs);
    if (response.status == NATS_OK) {
        response.data = QByteArray(natsMsg_GetData(reply), natsMsg_GetDataLength(reply));
        response.headers = headersOf(reply);
        natsMsg_Destroy(reply);
    }
    return response;
}

} // namespace vttest
