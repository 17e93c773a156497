/*
 * Runs a small HTTP/1.1 server on localhost, with or without TLS, that answers tests from scripts
 * and keeps a record of the requests it parsed. Engine accepts connections on a thread of its own
 * and gives each to a Connection, which cuts requests out of the byte stream, asks Shared for the
 * response and streams it back before it takes the next request. Shared is the meeting point of
 * the two threads: the public methods of StandinHttpsServer read and write it under its mutex, and
 * the server thread does the same. The constructor returns once the attempt to listen is over, and
 * the destructor takes the engine down on the server thread before that thread ends.
 */
#include "testing/StandinHttpsServer.h"

#include <QDeadlineTimer>
#include <cstring>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

namespace vttest {

namespace {

// Applies only while the blank line that ends a head has not arrived; body bytes are not held
// against it.
constexpr qint64 kMaxHeadBytes = 64 * 1024;
constexpr qint64 kWriteAheadBytes = 1024 * 1024; // plaintext kept queued in the socket while streaming
// The queue is checked before each chunk and not after, so it can pass kWriteAheadBytes by just
// under one chunk.
constexpr qint64 kChunkBytes = 256 * 1024;

QByteArray reasonFor(int status)
{
    struct Row
    {
        int status;
        const char *reason;
    };
    static const Row rows[] = {
        {200, "OK"},
        {201, "Created"},
        {204, "No Content"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {416, "Range Not Satisfiable"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
    };
    for (const Row &row : rows) {
        if (row.status == status)
            return row.reason;
    }
    return "Status";
}

// The first header of that name wins, whatever its case. An absent header and an empty one both
// give an empty value; hasHeaderIn tells them apart.
QByteArray headerValue(const HeaderList &headers, const QByteArray &name)
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return {};
}

bool hasHeaderIn(const HeaderList &headers, const QByteArray &name)
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    return hasHeaderIn(headers, name);
}
QByteArray RecordedRequest::header(const QByteArray &name) const
{
    return headerValue(headers, name);
}

bool MultipartPart::hasHeader(const QByteArray &name) const
{
    return hasHeaderIn(headers, name);
}

QByteArray MultipartPart::header(const QByteArray &name) const
{
    return headerValue(headers, name);
}

// Splits the body strictly: a missing boundary, a wrong start or a missing end marker gives an
// empty list, never the parts found so far. Callers can therefore read an empty list as "not
// well-formed multipart".
QList<MultipartPart> multipartParts(const RecordedRequest &request)
{
    const QByteArray contentType = request.header("Content-Type");
    if (!contentType.toLower().startsWith("multipart/"))
        return {};
    QByteArray boundary;
    for (const QByteArray &parameter : contentType.split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        // The lower-case copy serves only to find the parameter. The boundary itself keeps its
        // case, because it is compared byte for byte with the body.
        if (trimmed.toLower().startsWith("boundary="))
            boundary = trimmed.mid(int(qstrlen("boundary=")));
    }
    if (boundary.startsWith('"') && boundary.endsWith('"') && boundary.size() >= 2)
        boundary = boundary.mid(1, boundary.size() - 2);
    if (boundary.isEmpty())
        return {};

    // The body: "--b" CRLF part (CRLF "--b" CRLF part)* CRLF "--b--".
    const QByteArray delimiter = "--" + boundary;
    const QByteArray &body = request.body;
    if (!body.startsWith(delimiter + "\r\n"))
        return {};
    QList<MultipartPart> parts;
    // Skips the first delimiter and its CRLF. With the boundary "b" the delimiter is "--b", so the
    // first part starts at 3 + 2 = 5.
    qsizetype position = delimiter.size() + 2;
    while (true) {
        // The CRLF before a delimiter belongs to the delimiter, so it is searched for together
        // with it and does not end up in the part's body.
        const qsizetype next = body.indexOf("\r\n" + delimiter, position);
        if (next < 0)
            return {};
        const QByteArray whole = body.mid(position, next - position);
        const qsizetype headerEnd = whole.indexOf("\r\n\r\n");
        MultipartPart part;
        const QByteArray headerBlock = headerEnd < 0 ? QByteArray() : whole.left(headerEnd);
        // A part without a blank line has no headers and is kept whole as body.
        part.body = headerEnd < 0 ? whole : whole.mid(headerEnd + 4);
        for (const QByteArray &line : headerBlock.split('\n')) {
            const QByteArray clean = line.trimmed();
            const qsizetype colon = clean.indexOf(':');
            if (colon > 0)
                part.headers.append(qMakePair(clean.left(colon).trimmed(), clean.mid(colon + 1).trimmed()));
        }
        parts.append(part);
        position = next + 2 + delimiter.size();
        // What follows the delimiter decides: "--" ends the list, CRLF starts another part, and
        // anything else, such as a longer word that merely begins with the boundary, rejects the
        // whole body.
        if (body.mid(position, 2) == "--")
            return parts;
        if (body.mid(position, 2) != "\r\n")
            return {};
        position += 2;
    }
}

ScriptedResponse ScriptedResponse::text(int status, const QByteArray &body)
{
    ScriptedResponse r;
    r.status = status;
    r.body = body;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain")));
    return r;
}

ScriptedResponse ScriptedResponse::json(int status, const QByteArray &body, const QByteArray &contentType)
{
    ScriptedResponse r;
    r.status = status;
    r.body = body;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray(contentType)));
    return r;
}

ScriptedResponse ScriptedResponse::redirect(int status, const QByteArray &location)
{
    ScriptedResponse r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Location"), QByteArray(location)));
    return r;
}

// Appends without replacing, so a name given twice is sent twice. A Content-Length added here
// takes the place of the computed one in Connection::respond.
ScriptedResponse &ScriptedResponse::withHeader(const QByteArray &name, const QByteArray &value)
{
    headers.append({name, value});
    return *this;
}

// Each byte depends only on its absolute offset (offset modulo 251), so a range or a resumed
// download can be checked without holding the whole body.
QByteArray StandinHttpsServer::patternBytes(qint64 offset, qint64 size)
{
    constexpr int kPeriod = 251; // prime, so the pattern never lines up with block sizes
    // Two periods long, so that a copy of up to 251 bytes fits from any start. For offset 300 the
    // start is 49 and the copy ends at 300, within the 502 bytes.
    static const QByteArray cycle = [] {
        QByteArray bytes(kPeriod * 2, Qt::Uninitialized);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i % kPeriod);
        return bytes;
    }();
    QByteArray bytes(size, Qt::Uninitialized);
    char *out = bytes.data();
    qint64 done = 0;
    while (done < size) {
        const int start = int((offset + done) % kPeriod);
        const qint64 n = qMin<qint64>(kPeriod, size - done);
        memcpy(out + done, cycle.constData() + start, size_t(n));
        done += n;
    }
    return bytes;
}

// State common to the test's thread and the server thread. The server, the engine and each
// connection hold it by shared pointer, so a connection can still count itself as closed in its
// destructor.
struct StandinHttpsServer::Shared
{
    mutable QMutex mutex;
    mutable QWaitCondition recorded;
    QHash<QByteArray, QList<ScriptedResponse>> routes; // "METHOD path"
    // Also the position in the route's script; setRoute clears it so that a new script begins at
    // its first response.
    QHash<QByteArray, int> served;                     // responses taken per route
    QHash<QByteArray, StandinHttpsServer::Handler> handlers;
    StandinHttpsServer::Handler fallback;
    QList<RecordedRequest> requests;
    int dropCount = 0;
    int connections = 0;
    // Counted when a Connection object is destroyed, which can be a little later than the
    // disconnect itself.
    int closedConnections = 0;
    quint16 port = 0;
    bool listening = false;
    bool tls = true;

    // Chooses the response on the server thread. The exact method is tried before "*", and for
    // each key a handler comes before a script, so a script for "GET /a" beats a handler for "*
    // /a". Then comes the fallback, and last a 404 that names the route.
    ScriptedResponse responseFor(const RecordedRequest &request)
    {
        const QByteArray &method = request.method;
        const QByteArray &path = request.path;
        QMutexLocker lock(&mutex);
        for (const QByteArray &key : {method + ' ' + path, QByteArray("* ") + path}) {
            // value() returns a copy, so the handler stays valid after the unlock even if the test
            // replaces it meanwhile. It runs on the server thread, and while it blocks no other
            // connection is served.
            if (const auto handler = handlers.value(key)) {
                lock.unlock(); // the handler may use the server's members
                return handler(request);
            }
            auto it = routes.constFind(key);
            // A route with an empty script counts as no route, and the search goes on.
            if (it == routes.constEnd() || it->isEmpty())
                continue;
            // The last response repeats once the script is used up: with two responses, successive
            // requests get index 0, 1, 1 and so on.
            const int index = qMin(served[key]++, int(it->size()) - 1);
            return it->at(index);
        }
        if (const StandinHttpsServer::Handler handler = fallback) {
            lock.unlock();
            return handler(request);
        }
        return ScriptedResponse::text(404, "no route for " + method + ' ' + path);
    }
};

// One accepted connection: parses requests one after the other (keep-alive)
// and streams the scripted answer of each.
class Connection : public QObject
{
    Q_OBJECT

public:
    // Takes over the socket as a child, so both are deleted together. bytesWritten drives feed,
    // which is how a long body continues after the queue was full.
    Connection(QSslSocket *socket, std::shared_ptr<StandinHttpsServer::Shared> shared, int id)
        : m_socket(socket)
        , m_shared(std::move(shared))
        , m_id(id)
    {
        socket->setParent(this);
        connect(socket, &QIODevice::readyRead, this, &Connection::onReadyRead);
        connect(socket, &QIODevice::bytesWritten, this, &Connection::feed);
        connect(socket, &QAbstractSocket::disconnected, this, &QObject::deleteLater);
        // Covers sockets that fail without a usable connection. An error on a socket still
        // connected is left to the disconnected signal; a second deleteLater does no harm.
        connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                deleteLater();
        });
    }

    ~Connection() override
    {
        QMutexLocker lock(&m_shared->mutex);
        ++m_shared->closedConnections;
    }

private:
    // Data is taken in even while an answer is under way; it then waits in m_buffer until feed
    // calls parse again.
    void onReadyRead()
    {
        m_buffer += m_socket->readAll();
        parse();
    }

    // Handles complete requests in order, one at a time. Nothing is removed from m_buffer until
    // head and body are both there, so an incomplete request is simply parsed afresh when more
    // data arrives.
    void parse()
    {
        while (!m_busy) {
            const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
            if (headEnd < 0) {
                if (m_buffer.size() > kMaxHeadBytes)
                    m_socket->abort();
                return;
            }
            const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
            RecordedRequest request;
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            // A missing Content-Length reads as 0, so such a request ends at its blank line.
            const qint64 length = request.header("Content-Length").toLongLong();
            // With the head ending at 100 and a length of 50, 154 bytes are needed: the 4 are the
            // blank line's CRLF CRLF.
            if (m_buffer.size() < headEnd + 4 + length)
                return;
            request.body = m_buffer.mid(headEnd + 4, length);
            m_buffer.remove(0, headEnd + 4 + length);
            // "/a?x=1" gives the path "/a" and the query "x=1". Routes are looked up by path
            // alone.
            const qsizetype question = request.target.indexOf('?');
            request.path = question < 0 ? request.target : request.target.left(question);
            request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
            request.clientCertificate = m_socket->peerCertificate();
            request.connectionId = m_id;

            // The response is chosen before the request is recorded, so a handler that looks at
            // the server's requests does not find its own one there yet.
            const ScriptedResponse response = m_shared->responseFor(request);
            const QByteArray range = request.header("Range");
            {
                // Recorded before anything is sent, so a client that has its answer can rely on
                // the record. The block releases the lock before respond, which can come back to
                // parse through feed and lock the same non-recursive mutex.
                QMutexLocker lock(&m_shared->mutex);
                m_shared->requests.append(request);
                m_shared->recorded.wakeAll();
            }
            // Keeps the loop from starting the next request; feed clears it when the answer is
            // fully queued. With a delay it stays set, so the loop ends here.
            m_busy = true;
            if (response.delayMs > 0) {
                // The timer is bound to this object, so it does not fire once the connection is
                // gone. Response and range are captured by copy because the locals end with this
                // pass.
                QTimer::singleShot(response.delayMs, this, [this, response, range] { respond(response, range); });
            } else {
                respond(response, range);
            }
        }
    }

    // Works out status, range and cut, queues the head and leaves the body to feed. Positions are
    // absolute offsets in the full body, with an exclusive end.
    void respond(const ScriptedResponse &script, const QByteArray &range)
    {
        if (script.closeWithoutAnswer) {
            m_socket->abort();
            deleteLater();
            return;
        }
        int status = script.status;
        HeaderList headers = script.headers;
        // A generatedSize of 0 or more takes precedence over the scripted body.
        const qint64 total = script.generatedSize >= 0 ? script.generatedSize : script.body.size();
        qint64 begin = 0;
        qint64 end = total; // exclusive
        if (script.honourRange && range.startsWith("bytes=")) {
            // For a body of 1000 bytes, "bytes=100-199" gives begin 100 and end 200, hence "bytes
            // 100-199/1000"; "bytes=100-" runs to 1000. The last byte in the header is inclusive,
            // hence the + 1 here and the - 1 below.
            const QList<QByteArray> bounds = range.mid(6).split('-');
            begin = bounds.value(0).toLongLong();
            end = bounds.value(1).isEmpty() ? total : qMin(total, bounds.value(1).toLongLong() + 1);
            // A range starting at or past the end, such as 1000 of 1000, gets a 416 with no body.
            // Either way the scripted status is replaced.
            if (begin >= total || begin >= end) {
                status = 416;
                headers.append(
                    qMakePair(QByteArray("Content-Range"), QByteArray("bytes */" + QByteArray::number(total))));
                begin = end = 0;
            } else {
                status = 206;
                const QByteArray contentRange = "bytes " + QByteArray::number(begin) + '-' + QByteArray::number(end - 1)
                                                + '/' + QByteArray::number(total);
                headers.append(qMakePair(QByteArray("Content-Range"), contentRange));
            }
        }
        m_generated = script.generatedSize >= 0;
        m_body = m_generated ? QByteArray() : script.body.mid(begin, end - begin);
        m_position = begin;
        m_end = end;
        // The cut counts from the start of the range: begin 100, end 200 and a cut after 30 stop
        // at 130. A cut at or beyond the end changes nothing, and the connection stays open.
        m_stopAt = script.cutAfterBytes >= 0 ? qMin(end, begin + script.cutAfterBytes) : end;
        m_cut = script.cutAfterBytes >= 0 && m_stopAt < end;

        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' '
                          + (script.reason.isEmpty() ? reasonFor(status) : script.reason) + "\r\n";
        // Announces the full length even when the body will be cut, so the client can tell that
        // bytes are missing.
        if (!hasHeaderIn(headers, "Content-Length"))
            headers.append(qMakePair(QByteArray("Content-Length"), QByteArray(QByteArray::number(end - begin))));
        for (const auto &pair : headers)
            head += pair.first + ": " + pair.second + "\r\n";
        head += "\r\n";
        m_socket->write(head);
        // Set only after the head is queued, so feed cannot put body bytes in front of it.
        m_streaming = true;
        m_bodyStart = begin;
        feed();
    }

    // Tops up the socket's queue and returns when it is full; bytesWritten calls it again. This
    // keeps large generated bodies from being held in memory whole.
    void feed()
    {
        if (!m_streaming)
            return;
        while (m_position < m_stopAt && m_socket->bytesToWrite() < kWriteAheadBytes) {
            const qint64 size = qMin(kChunkBytes, m_stopAt - m_position);
            // The pattern takes the absolute offset, while m_body holds only the requested slice
            // and needs the offset within it.
            m_socket->write(m_generated ? StandinHttpsServer::patternBytes(m_position, size)
                                        : m_body.mid(m_position - m_bodyStart, size));
            m_position += size;
        }
        if (m_position < m_stopAt)
            return;
        m_streaming = false;
        if (m_cut) {
            // Closes after the queued bytes are written, unlike abort. m_busy stays set, so
            // requests still in the buffer are not answered.
            m_socket->disconnectFromHost();
            return;
        }
        m_busy = false;
        // A request already in the buffer brings no further readyRead, so it has to be picked up
        // here.
        parse();
    }

    QSslSocket *m_socket;
    std::shared_ptr<StandinHttpsServer::Shared> m_shared;
    int m_id;
    QByteArray m_buffer;
    bool m_busy = false;
    bool m_streaming = false;
    bool m_generated = false;
    bool m_cut = false;
    QByteArray m_body;
    qint64 m_bodyStart = 0;
    // Next offset to queue, counted in the full body and not in m_body.
    qint64 m_position = 0;
    qint64 m_end = 0;
    qint64 m_stopAt = 0;
};

// The listening socket and owner of the connections. It is built on the caller's thread, then
// moved; from start on it is used on the server thread.
class StandinHttpsServer::Engine : public QTcpServer
{
    Q_OBJECT

public:
    Engine(const Options &options, std::shared_ptr<Shared> shared)
        : m_options(options)
        , m_shared(std::move(shared))
    {
        if (options.tls) {
            QFile cert(options.certificatePath);
            QFile key(options.keyPath);
            if (cert.open(QIODevice::ReadOnly))
                m_certificate = QSslCertificate(cert.readAll(), QSsl::Pem);
            if (key.open(QIODevice::ReadOnly)) {
                const QByteArray pem = key.readAll();
                // QSslKey must be told the algorithm, so EC is tried first and RSA when that gives
                // a null key.
                m_key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
                if (m_key.isNull())
                    m_key = QSslKey(pem, QSsl::Rsa, QSsl::Pem);
            }
        }
    }

    void start()
    {
        const bool ok = listen(QHostAddress::LocalHost, m_options.port);
        QMutexLocker lock(&m_shared->mutex);
        // With TLS, an unreadable certificate or key makes this false even though the port is
        // open, so isListening reports the setup as failed.
        m_shared->listening = ok && (!m_options.tls || (!m_certificate.isNull() && !m_key.isNull()));
        m_shared->port = ok ? serverPort() : 0;
        m_shared->recorded.wakeAll();
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        int id = 0;
        {
            QMutexLocker lock(&m_shared->mutex);
            // A dropped connection is accepted and aborted at once. It gets no ID and enters
            // neither connection count.
            if (m_shared->dropCount > 0) {
                --m_shared->dropCount;
                socket->abort();
                socket->deleteLater();
                return;
            }
            id = ++m_shared->connections;
        }
        auto *connection = new Connection(socket, m_shared, id);
        connection->setParent(this);
        // Without this block the QSslSocket behaves as a plain TCP socket, so Connection needs no
        // separate case for HTTP.
        if (m_options.tls) {
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(m_certificate);
            configuration.setPrivateKey(m_key);
            // QueryPeer asks for a client certificate but also accepts a client that sends none.
            configuration.setPeerVerifyMode(m_options.askClientCertificate ? QSslSocket::QueryPeer
                                                                           : QSslSocket::VerifyNone);
            socket->setSslConfiguration(configuration);
            QObject::connect(socket, &QSslSocket::sslErrors, socket, [socket](const QList<QSslError> &) {
                socket->ignoreSslErrors(); // client certificates are recorded, not judged
            });
            socket->startServerEncryption();
        }
    }

private:
    Options m_options;
    std::shared_ptr<Shared> m_shared;
    QSslCertificate m_certificate;
    QSslKey m_key;
};

StandinHttpsServer::StandinHttpsServer(const Options &options)
    : m_shared(std::make_shared<Shared>())
    , m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(QStringLiteral("StandinHttpsServer"));
    m_shared->tls = options.tls;
    m_engine = new Engine(options, m_shared);
    m_engine->moveToThread(m_thread.get());
    m_thread->start();
    // start must run on the thread the engine now belongs to. Blocking until it is done makes
    // port() and isListening() final when the constructor returns.
    QMetaObject::invokeMethod(
        m_engine, [engine = m_engine] { engine->start(); }, Qt::BlockingQueuedConnection);
}

// Must not run on the server thread, for instance from a handler: the blocking call would then
// wait for itself.
StandinHttpsServer::~StandinHttpsServer()
{
    // The engine and its sockets have to be deleted on their own thread while its event loop still
    // runs, hence before quit.
    QMetaObject::invokeMethod(
        m_engine,
        [engine = m_engine] {
            engine->close();
            delete engine; // with its connections
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

bool StandinHttpsServer::isListening() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->listening;
}

quint16 StandinHttpsServer::port() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->port;
}

// pathAndQuery follows the port directly, so it has to bring its leading slash.
QUrl StandinHttpsServer::url(const QString &pathAndQuery, const QString &host) const
{
    QMutexLocker lock(&m_shared->mutex);
    return QUrl(QStringLiteral("%1://%2:%3%4")
                    .arg(m_shared->tls ? QStringLiteral("https") : QStringLiteral("http"), host)
                    .arg(m_shared->port)
                    .arg(pathAndQuery));
}

// Replaces the route's script and starts it from the beginning. The method "*" stands for any
// method, and the path is given without a query.
void StandinHttpsServer::setRoute(const QByteArray &method, const QByteArray &path,
                                  const QList<ScriptedResponse> &script)
{
    QMutexLocker lock(&m_shared->mutex);
    const QByteArray key = method + ' ' + path;
    m_shared->routes.insert(key, script);
    m_shared->served.remove(key);
}

void StandinHttpsServer::setRouteHandler(const QByteArray &method, const QByteArray &path, Handler handler)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->handlers.insert(method + ' ' + path, std::move(handler));
}

void StandinHttpsServer::setFallbackHandler(Handler handler)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->fallback = std::move(handler);
}

// Sets the number of coming connections to drop, replacing what was left of an earlier call; open
// connections are not touched.
void StandinHttpsServer::dropConnections(int count)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->dropCount = count;
}

QList<RecordedRequest> StandinHttpsServer::requests() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->requests;
}

QList<RecordedRequest> StandinHttpsServer::requestsTo(const QByteArray &path) const
{
    QList<RecordedRequest> matching;
    // requests() locks and returns a copy. Holding the mutex around this loop would deadlock.
    for (const RecordedRequest &request : requests()) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

int StandinHttpsServer::connectionCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->connections;
}

int StandinHttpsServer::closedConnectionCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->closedConnections;
}

// Empties only the record; connection counts and script positions stay. waitForRequests then
// counts from zero again.
void StandinHttpsServer::clearRequests()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->requests.clear();
}

// Waits until the record holds at least `count` requests in total, including those recorded before
// the call.
bool StandinHttpsServer::waitForRequests(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&m_shared->mutex);
    while (m_shared->requests.size() < count) {
        // wait releases the mutex, so the server thread can record meanwhile. After a timeout the
        // size is checked once more, since a request may have come in just before the lock was
        // regained.
        if (!m_shared->recorded.wait(&m_shared->mutex, deadline))
            return m_shared->requests.size() >= count;
    }
    return true;
}

} // namespace vttest

#include "StandinHttpsServer.moc"
