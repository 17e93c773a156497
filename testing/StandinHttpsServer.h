#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace vttest {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as the stand-in received it.
struct RecordedRequest
{
    QByteArray method;
    QByteArray target; // path and query as sent
    QByteArray path;   // before "?"
    QByteArray query;  // after "?", empty without one
    HeaderList headers;
    QByteArray body;
    QSslCertificate clientCertificate; // null without one (or over plain HTTP)
    int connectionId = 0;              // requests of one kept-alive connection share it

    bool hasHeader(const QByteArray &name) const;
    QByteArray header(const QByteArray &name) const; // first of that name, case ignored
};

// One part of a multipart body (RFC 7578 form data): its headers and bytes.
struct MultipartPart
{
    HeaderList headers;
    QByteArray body;

    bool hasHeader(const QByteArray &name) const;
    QByteArray header(const QByteArray &name) const; // first of that name, case ignored
};

// The parts of a request whose Content-Type is multipart with a boundary, in
// order; no parts for any other body, or when the body does not end with its
// closing delimiter.
QList<MultipartPart> multipartParts(const RecordedRequest &request);

// One scripted answer. The body is either `body` or, when `generatedSize` is
// not negative, that many bytes of patternBytes() (for large downloads).
struct ScriptedResponse
{
    int status = 200;
    QByteArray reason;  // "OK", "Not Found"... derived from the status when empty
    HeaderList headers; // sent as given; Content-Length is added unless present
    QByteArray body;
    qint64 generatedSize = -1;
    int delayMs = 0;           // pause after the request before anything is sent
    qint64 cutAfterBytes = -1; // close the connection after this many body bytes
    bool honourRange = false;  // answer "Range: bytes=S-[E]" with 206 and Content-Range
    bool closeWithoutAnswer = false;

    static ScriptedResponse text(int status, const QByteArray &body);
    static ScriptedResponse json(int status, const QByteArray &body,
                                 const QByteArray &contentType = QByteArrayLiteral("application/json"));
    static ScriptedResponse redirect(int status, const QByteArray &location);
    ScriptedResponse &withHeader(const QByteArray &name, const QByteArray &value);
};

// A stand-in for the management server's web services: an HTTPS (or plain
// HTTP) server on 127.0.0.1 with a free port, running on a thread of its own
// so that tests may block the main thread on a request. It answers from a
// route table of scripted responses and records every request.
//
// A route is a method ("*" for any) and a path; each request to it takes the
// next response of its script and the last one repeats. Requests to unknown
// routes get 404. All members are thread-safe.
class StandinHttpsServer
{
public:
    struct Options
    {
        bool tls = true;
        QString certificatePath; // PEM, used when tls
        QString keyPath;         // PEM EC or RSA key, used when tls
        bool askClientCertificate = false;
        quint16 port = 0; // 0: a free port
    };

    explicit StandinHttpsServer(const Options &options);
    ~StandinHttpsServer();
    StandinHttpsServer(const StandinHttpsServer &) = delete;
    StandinHttpsServer &operator=(const StandinHttpsServer &) = delete;

    bool isListening() const;
    quint16 port() const;
    // "https://127.0.0.1:<port><path>" (or http://).
    QUrl url(const QString &pathAndQuery, const QString &host = QStringLiteral("127.0.0.1")) const;

    void setRoute(const QByteArray &method, const QByteArray &path, const QList<ScriptedResponse> &script);
    void setRoute(const QByteArray &path, const ScriptedResponse &response) { setRoute("*", path, {response}); }
    using Handler = std::function<ScriptedResponse(const RecordedRequest &)>;
    void setRouteHandler(const QByteArray &method, const QByteArray &path, Handler handler);
    // Answers every request that no route matches (404 without one).
    void setFallbackHandler(Handler handler);

    // The next `count` TCP connections are closed as soon as they arrive.
    void dropConnections(int count);

    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requestsTo(const QByteArray &path) const;
    int connectionCount() const;       // connections accepted and not dropped
    int closedConnectionCount() const; // of those, the ones that have ended
    void clearRequests();
    // Waits (up to `timeoutMs`) until at least `count` requests were recorded.
    bool waitForRequests(int count, int timeoutMs) const;

    // Deterministic content of generated bodies: byte i is i mod 251.
    static QByteArray patternBytes(qint64 offset, qint64 size);

    struct Shared; // state shared with the server thread

private:
    class Engine;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<class QThread> m_thread;
    Engine *m_engine = nullptr;
};

} // namespace vttest
