/*
 * Runs an nginx child process from a generated configuration, with files, logs and temporary data
 * under one folder. start() picks ports and calls launch(), which writes the configuration, starts
 * the binary and polls until the listeners accept connections. The two port members drive
 * everything else: configuration() and url() read them, and an HTTPS port of 0 means that there is
 * no TLS listener. restart() goes to launch() directly and so keeps the ports.
 */
#include "testing/NginxServer.h"

#include "testing/PushGateway.h"
#include "testing/ServerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QThread>

namespace vttest {

namespace {
constexpr int kStartAttempts = 3;
constexpr int kReadyDeadlineMs = 20000;
constexpr int kReadyPollMs = 20;
const char *const kNginxBinary = "/usr/sbin/nginx";
// Debian ships the echo module (timed pauses, flushes) with nginx-light.
const char *const kEchoModule = "/usr/lib/nginx/modules/ngx_http_echo_module.so";

// Waits up to 200 ms (20 * 10) for a plain TCP connection. No request is sent and no TLS handshake
// is made, so this shows only that the port is listening.
bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(kReadyPollMs * 10);
}

QByteArray quoted(const QString &path)
{
    return '"' + QFile::encodeName(path) + '"';
}
} // namespace

NginxServer::NginxServer(const QString &folder, const Options &options)
    : m_folder(folder)
    , m_options(options)
{
    prepareServerProcess(m_process);
    QDir().mkpath(documentRoot());
}

NginxServer::~NginxServer()
{
    stop();
}

QString NginxServer::documentRoot() const
{
    return m_folder + QStringLiteral("/www");
}

QUrl NginxServer::url(const QString &pathAndQuery, bool tls) const
{
    // The path is inserted last on purpose: a sequence such as %20 in it would be taken for a
    // placeholder by a later arg() call.
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(tls ? m_httpsPort : m_httpPort)
                    .arg(pathAndQuery));
}

// Reads the current ports, so they must be chosen before this is called.
QByteArray NginxServer::configuration() const
{
    const QByteArray dir = QFile::encodeName(m_folder);
    QByteArray conf;
    // Loaded only when installed. Without the module nginx still starts, but echo directives in
    // the given locations would make it reject the configuration.
    if (QFileInfo::exists(QString::fromLatin1(kEchoModule)))
        conf += "load_module " + QByteArray(kEchoModule) + ";\n";
    // One process that keeps the test's user: no workers, no privilege drop.
    conf += "daemon off;\nmaster_process off;\n";
    conf += "pid " + quoted(m_folder + QStringLiteral("/nginx.pid")) + ";\n";
    conf += "error_log " + quoted(m_folder + QStringLiteral("/error.log")) + " warn;\n";
    conf += "events { worker_connections 256; }\n";
    conf += "http {\n";
    conf += "  log_format vttest '$request_method $request_uri $status range=$http_range "
            "bytes=$body_bytes_sent conn=$connection';\n";
    conf += "  access_log " + quoted(m_folder + QStringLiteral("/access.log")) + " vttest;\n";
    // The compiled-in temporary folders usually need root, so each kind gets one under the test's
    // folder, for example client_body_temp_path in temp/client_body. start() creates the parent
    // folder, as nginx makes only the last level itself.
    for (const char *kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf += "  " + QByteArray(kind) + "_temp_path " + dir + "/temp/" + kind + ";\n";
    conf += "  types { application/octet-stream bin; text/plain txt; application/json json; }\n";
    conf += "  default_type application/octet-stream;\n";
    conf += "  sendfile " + QByteArray(m_options.sendfile ? "on" : "off") + ";\n";
    conf += "  keepalive_timeout " + QByteArray::number(m_options.keepaliveTimeoutSec) + "s;\n";
    conf += m_options.httpDirectives + "\n";
    const QByteArray root = "    root " + quoted(documentRoot()) + ";\n";
    conf += "  server {\n    listen 127.0.0.1:" + QByteArray::number(m_httpPort) + ";\n" + root;
    // The same locations go into both server blocks, so a test sees the same behaviour over HTTP
    // and HTTPS.
    conf += m_options.locations + "\n  }\n";
    if (m_httpsPort) {
        conf += "  server {\n    listen 127.0.0.1:" + QByteArray::number(m_httpsPort) + " ssl;\n" + root;
        conf += "    ssl_certificate " + quoted(m_options.certificatePath) + ";\n";
        conf += "    ssl_certificate_key " + quoted(m_options.keyPath) + ";\n";
        conf += m_options.locations + "\n  }\n";
    }
    conf += "}\n";
    return conf;
}

bool NginxServer::start()
{
    QDir().mkpath(m_folder + QStringLiteral("/temp"));
    // A port that was free when asked for can be taken by another process before nginx binds it,
    // so each attempt picks new ports. A round that finds no free port counts as an attempt as
    // well.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        m_httpPort = freeLocalPort();
        m_httpsPort = m_options.certificatePath.isEmpty() ? 0 : freeLocalPort();
        if (m_httpPort == 0 || (!m_options.certificatePath.isEmpty() && m_httpsPort == 0)) {
            m_error = QStringLiteral("no free port");
            continue;
        }
        if (launch())
            return true;
    }
    return false;
}

bool NginxServer::restart()
{
    stop();
    // Calling start() here would choose new ports and break the URLs that clients already hold.
    return launch();
}

bool NginxServer::launch()
{
    const QString confPath = m_folder + QStringLiteral("/nginx.conf");
    QFile conf(confPath);
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate) || conf.write(configuration()) < 0) {
        m_error = QStringLiteral("cannot write %1: %2").arg(confPath, conf.errorString());
        return false;
    }
    // Closing flushes the buffered text to disk before nginx reads the file.
    conf.close();
    // -p makes relative paths resolve inside the test's folder, and -e sends errors raised before
    // the configuration is read to the same log.
    m_process.start(QString::fromLatin1(kNginxBinary), {QStringLiteral("-p"), m_folder, QStringLiteral("-c"), confPath,
                                                        QStringLiteral("-e"), m_folder + QStringLiteral("/error.log")});
    if (!m_process.waitForStarted()) {
        m_error = QStringLiteral("cannot run %1: %2").arg(QString::fromLatin1(kNginxBinary), m_process.errorString());
        return false;
    }
    QDeadlineTimer deadline(kReadyDeadlineMs);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        if (accepts(m_httpPort) && (m_httpsPort == 0 || accepts(m_httpsPort)))
            return true;
        QThread::msleep(kReadyPollMs);
    }
    // Gives QProcess a moment to notice an exit and collect the last output, which then goes into
    // m_error together with the error log.
    m_process.waitForFinished(kReadyPollMs);
    QFile errors(m_folder + QStringLiteral("/error.log"));
    m_error = QString::fromLocal8Bit(m_process.readAll())
              + (errors.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(errors.readAll()) : QString());
    // Ends a process that runs but never listened, so that the next attempt can start m_process
    // again.
    stop();
    return false;
}

void NginxServer::stop()
{
    stopServerProcess(m_process);
}

QList<QByteArray> NginxServer::accessLog() const
{
    QFile log(m_folder + QStringLiteral("/access.log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    // The log ends with a newline, so two lines "a\nb\n" split into "a", "b" and an empty piece,
    // which is dropped to keep one entry per request.
    QList<QByteArray> lines = log.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace vttest
