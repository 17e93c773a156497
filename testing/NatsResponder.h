#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <nats/nats.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vttest {

class NatsServer;

// A bare nats.c client of a NatsServer (TLS with the server's client
// certificate) that plays the other side of the daemon's bus traffic: it
// answers requests on a subject with what a handler says, takes single
// messages, and sends requests of its own. Written on the library alone, from
// the wire's point of view, not from the daemon's controller.
class NatsResponder
{
public:
    using HeaderMap = std::map<std::string, std::string>;

    struct Request
    {
        QByteArray subject;
        QByteArray data;
        HeaderMap headers;
        QByteArray replySubject;
    };

    struct Answer
    {
        bool send = true; // false: leave the request unanswered
        QByteArray data;
        HeaderMap headers;
    };

    struct Response
    {
        natsStatus status = NATS_ERR;
        QByteArray data;
        HeaderMap headers;
    };

    using Handler = std::function<Answer(const Request &request)>;

    explicit NatsResponder(const NatsServer &server);
    ~NatsResponder();
    NatsResponder(const NatsResponder &) = delete;
    NatsResponder &operator=(const NatsResponder &) = delete;

    bool isConnected() const { return m_connection != nullptr; }
    QString error() const { return m_error; }
    natsConnection *connection() const { return m_connection; }

    // Answers every request on the subject on the library's delivery thread;
    // called once per responder.
    // The subscription is known to the server when this returns true.
    bool serve(const QByteArray &subject, Handler handler);
    // Every request served so far, in arrival order.
    QList<Request> served() const;

    // Subscribes to the subject; nextMessage() then hands out what arrives
    // (the caller owns it), or null after the time-out.
    bool listen(const QByteArray &subject);
    natsMsg *nextMessage(int timeoutMs);

    Response request(const QByteArray &subject, const QByteArray &data, int timeoutMs);

    static HeaderMap headersOf(natsMsg *message);

private:
    static void onRequest(natsConnection *connection, natsSubscription *subscription, natsMsg *message, void *closure);

    natsConnection *m_connection = nullptr;
    natsSubscription *m_served = nullptr;
    natsSubscription *m_listened = nullptr;
    Handler m_handler;
    mutable std::mutex m_mutex;
    QList<Request> m_requests;
    QString m_error;
};

} // namespace vttest
