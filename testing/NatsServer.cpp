/*
 * Runs a nats-server child process out of a temporary folder that holds its configuration, logs,
 * JetStream store and, by default, its certificates. start() creates the certificates if needed,
 * writes the configuration, launches the binary and then polls the ports file until the listening
 * port is known. That port stays in m_port, from which url() and clientConfiguration() are built,
 * so both are meaningful only after a successful start unless a fixed port was given. pause() and
 * resume() act on the same process by signals, and stop() resumes it first so that it can end in
 * an orderly way.
 */
#include "testing/NatsServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace vttest {

namespace {
const char *const kServerBinary = "/usr/sbin/nats-server";
constexpr int kStartDeadlineMs = 20000;
constexpr int kPollMs = 20;
constexpr int kStopWaitMs = 10000;
constexpr int kTlsHandshakeTimeoutSecs = 5;

QByteArray quoted(const QString &path)
{
    return '"' + path.toUtf8() + '"';
}
} // namespace

NatsServer::NatsServer()
    : NatsServer(Options())
{ }

// The certificate folder may lie inside m_dir, so m_dir has to stay declared before m_pki: members
// are initialised in declaration order.
NatsServer::NatsServer(const Options &options)
    : m_options(options)
    , m_pki(std::make_unique<TestPki>(options.pkiFolder.isEmpty() ? m_dir.filePath(QStringLiteral("pki"))
                                                                  : options.pkiFolder))
    , m_port(options.port)
{
    // This runs in the child between fork and exec, and the setting survives the exec. Linux ties
    // the signal to the thread that started the child, so start() belongs on a thread that lives
    // as long as the server is needed.
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("stderr.log")));
}

NatsServer::~NatsServer()
{
    stop();
}

QString NatsServer::url() const
{
    return QStringLiteral("tls://127.0.0.1:%1").arg(m_port);
}

QString NatsServer::caPath() const
{
    return m_pki->certPath(QStringLiteral("ca"));
}

QString NatsServer::clientCertificatePath() const
{
    return m_pki->certPath(QStringLiteral("client"));
}

QString NatsServer::clientKeyPath() const
{
    return m_pki->keyPath(QStringLiteral("client"));
}

QString NatsServer::expectedHostname()
{
    return QStringLiteral("localhost");
}

gpb_server::NatsConfiguration NatsServer::clientConfiguration() const
{
    // The configuration message carries the PEM text itself, not paths. A file that cannot be
    // opened yields an empty string, so call this after start() has made the certificates.
    const auto read = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    };
    gpb_server::NatsConfiguration configuration;
    configuration.add_servers(url().toStdString());
    configuration.set_connection_name("vttest client");
    configuration.set_ca(read(caPath()));
    configuration.set_expected_hostname(expectedHostname().toStdString());
    configuration.set_client_certificate(read(clientCertificatePath()));
    configuration.set_client_private_key(read(clientKeyPath()));
    return configuration;
}

bool NatsServer::writeConfiguration()
{
    const QDir dir(m_dir.path());
    QByteArray text;
    text += "host: \"127.0.0.1\"\n";
    text += "server_name: vttest\n";
    // waitForPortsFile() looks for the ports file in this same folder.
    text += "ports_file_dir: " + quoted(dir.path()) + "\n";
    text += "log_file: " + quoted(dir.filePath(QStringLiteral("server.log"))) + "\n";
    text += "tls {\n";
    text += "  cert_file: " + quoted(m_pki->certPath(QStringLiteral("server"))) + "\n";
    text += "  key_file: " + quoted(m_pki->keyPath(QStringLiteral("server"))) + "\n";
    text += "  ca_file: " + quoted(caPath()) + "\n";
    // With verify alone, a certificate signed by the CA is enough. verify_and_map also takes the
    // user from the certificate, which is what ties a client to an entry in the users list below.
    text += m_options.clientPermissions.isEmpty() ? "  verify: true\n" : "  verify_and_map: true\n";
    text += "  timeout: " + QByteArray::number(kTlsHandshakeTimeoutSecs) + "\n";
    text += "}\n";
    text += "jetstream {\n";
    text += "  store_dir: " + quoted(dir.filePath(QStringLiteral("jetstream"))) + "\n";
    text += "  domain: server\n";
    // The limits are 64 MiB in memory (64 * 1024 * 1024 = 67108864) and 256 MiB on disk.
    text += "  max_memory_store: 67108864\n";
    text += "  max_file_store: 268435456\n";
    text += "}\n";
    if (!m_options.clientPermissions.isEmpty()) {
        text += "authorization {\n  users = [\n";
        // The user has to match the subject of the client certificate, here CN=test-client. The
        // second user has no permissions entry and is therefore unrestricted.
        text += "    { user: \"CN=test-client\", permissions: " + m_options.clientPermissions + " }\n";
        text += "    { user: \"CN=test-client-2\" }\n  ]\n}\n";
    }
    // Added after all blocks are closed, so the extra text stands at the top level of the file.
    text += m_options.extraConfiguration + "\n";
    QFile file(dir.filePath(QStringLiteral("nats.conf")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        m_error = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    return true;
}

bool NatsServer::start()
{
    if (isRunning())
        return true;
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // An existing CA is taken as a sign that the whole set is there. Restarts thus keep their
    // certificates, and clients that already loaded them can connect again.
    if (!QFile::exists(caPath()) && !m_pki->createStandardSet()) {
        m_error = m_pki->errorString();
        return false;
    }
    if (!writeConfiguration())
        return false;
    // A port once chosen is kept, so that clients find the server again.
    const QString port = m_port ? QString::number(m_port) : QStringLiteral("-1");
    // The port is passed on the command line rather than in the file; -1 asks the server to pick a
    // free one.
    m_process.start(QString::fromLatin1(kServerBinary),
                    {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("nats.conf")), QStringLiteral("-p"), port});
    if (!m_process.waitForStarted()) {
        m_error = m_process.errorString();
        return false;
    }
    return waitForPortsFile();
}

bool NatsServer::waitForPortsFile()
{
    // The name contains the process id, so a file left by an earlier run in this folder is not
    // mistaken for the new one.
    const QString path = QDir(m_dir.path()).filePath(QStringLiteral("nats-server_%1.ports").arg(m_process.processId()));
    QDeadlineTimer deadline(kStartDeadlineMs);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            // A file that is still being written does not parse and gives an empty array, hence
            // port -1 and another round. An entry ending in ":41233" gives port 41233 and ends the
            // wait.
            const QJsonArray urls = QJsonDocument::fromJson(file.readAll()).object().value("nats").toArray();
            const int port = urls.isEmpty() ? -1 : QUrl(urls.first().toString()).port();
            if (port > 0) {
                m_port = quint16(port);
                return true;
            }
        }
        QThread::msleep(kPollMs);
    }
    QFile log(QDir(m_dir.path()).filePath(QStringLiteral("server.log")));
    QFile stderrLog(QDir(m_dir.path()).filePath(QStringLiteral("stderr.log")));
    m_error =
        QStringLiteral("nats-server did not come up: %1 %2")
            .arg(QString::fromLocal8Bit(log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray()),
                 QString::fromLocal8Bit(stderrLog.open(QIODevice::ReadOnly) ? stderrLog.readAll() : QByteArray()));
    // The logs are read into m_error first; then the process is ended, so that a failed start
    // leaves no server behind.
    stop();
    return false;
}

void NatsServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // A process frozen by pause() would keep SIGTERM pending and run into the time-out, so it is
    // thawed first.
    resume();
    m_process.terminate();
    // The server gets 10 seconds to end by itself; after that SIGKILL ends it.
    if (!m_process.waitForFinished(kStopWaitMs)) {
        m_process.kill();
        m_process.waitForFinished(kStopWaitMs);
    }
}

bool NatsServer::restart()
{
    // The temporary folder outlives the stop, so JetStream data and the port carry over to the new
    // process.
    stop();
    return start();
}

bool NatsServer::pause()
{
    if (!isRunning())
        return false;
    const pid_t pid = pid_t(m_process.processId());
    if (::kill(pid, SIGSTOP) != 0)
        return false;
    // The parent learns of the stop once the whole group has stopped. Only
    // the stop is waited for (no WEXITED), so QProcess still reaps the exit.
    QDeadlineTimer deadline(kStopWaitMs);
    do {
        siginfo_t info{};
        // With WNOHANG the call also returns 0 when nothing has happened yet, leaving si_pid at 0.
        // Only a matching pid therefore proves the stop.
        if (::waitid(P_PID, id_t(pid), &info, WSTOPPED | WNOHANG) != 0)
            return false;
        if (info.si_pid == pid)
            return true;
        QThread::msleep(kPollMs);
    } while (!deadline.hasExpired());
    return false;
}

void NatsServer::resume()
{
    if (isRunning())
        ::kill(pid_t(m_process.processId()), SIGCONT);
}

bool NatsServer::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

} // namespace vttest
