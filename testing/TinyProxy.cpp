/*
 * Runs a tinyproxy process for a test: start picks a port, launch writes the configuration for it,
 * starts the program and polls the port until a connection succeeds. The configuration and log lie
 * in the folder given to the constructor, and the destructor stops the process.
 */
#include "testing/TinyProxy.h"

#include "testing/PushGateway.h"
#include "testing/ServerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QThread>

namespace vttest {

namespace {
constexpr int kStartAttempts = 3;
constexpr int kReadyDeadlineMs = 20000;
constexpr int kReadyPollMs = 20;
const char *const kTinyProxyBinary = "/usr/bin/tinyproxy";

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(kReadyPollMs * 10);
}
} // namespace

TinyProxy::TinyProxy(const QString &folder, const QString &user, const QString &password)
    : m_folder(folder)
    , m_user(user)
    , m_password(password)
{
    prepareServerProcess(m_process);
    QDir().mkpath(m_folder);
}

TinyProxy::~TinyProxy()
{
    stop();
}

bool TinyProxy::start()
{
    // A port found free can be taken before tinyproxy binds it, so each attempt asks for a new
    // one. After the last failure m_error holds the reason of that attempt.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        m_port = freeLocalPort();
        if (m_port == 0) {
            m_error = QStringLiteral("no free port");
            continue;
        }
        if (launch())
            return true;
    }
    return false;
}

bool TinyProxy::launch()
{
    const QString confPath = m_folder + QStringLiteral("/tinyproxy.conf");
    QByteArray conf;
    conf += "Port " + QByteArray::number(m_port) + "\n";
    conf += "Listen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nMaxClients 32\nLogLevel Info\n";
    conf += "BasicAuth " + m_user.toUtf8() + ' ' + m_password.toUtf8() + "\n";
    conf += "LogFile \"" + QFile::encodeName(m_folder + QStringLiteral("/tinyproxy.log")) + "\"\n";
    QFile file(confPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(conf) < 0) {
        m_error = QStringLiteral("cannot write %1: %2").arg(confPath, file.errorString());
        return false;
    }
    file.close();
    // With -d tinyproxy stays in the foreground, so m_process is the proxy itself and stopping it
    // stops the proxy.
    m_process.start(QString::fromLatin1(kTinyProxyBinary), {QStringLiteral("-d"), QStringLiteral("-c"), confPath});
    if (!m_process.waitForStarted()) {
        m_error =
            QStringLiteral("cannot run %1: %2").arg(QString::fromLatin1(kTinyProxyBinary), m_process.errorString());
        return false;
    }
    QDeadlineTimer deadline(kReadyDeadlineMs);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        // A started process need not listen yet; an accepted connection is the sign that it does.
        if (accepts(m_port))
            return true;
        QThread::msleep(kReadyPollMs);
    }
    // Lets QProcess take in the last output, which is read together with the log before stop ends
    // the process.
    m_process.waitForFinished(kReadyPollMs);
    m_error = QString::fromLocal8Bit(m_process.readAll() + log());
    stop();
    return false;
}

void TinyProxy::stop()
{
    stopServerProcess(m_process);
}

QByteArray TinyProxy::log() const
{
    QFile file(m_folder + QStringLiteral("/tinyproxy.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace vttest
