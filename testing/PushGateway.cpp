/*
 * Starts a metrics gateway for a test, waits until it answers, and fetches pages from it. start()
 * takes a port from freeLocalPort(), launches the binary on it and polls its ready page through
 * get(), which goes through httpGet(); address() follows the port of the latest attempt. The
 * constructor and destructor prepare and stop the one child process.
 */
#include "testing/PushGateway.h"

#include "testing/ServerProcess.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

namespace vttest {

namespace {
constexpr int kStartAttempts = 3;
constexpr int kReadyDeadlineMs = 20000;
constexpr int kReadyPollMs = 100;
constexpr int kStopWaitMs = 10000;
const char *const kGatewayBinary = "/usr/bin/prometheus-pushgateway";
} // namespace

quint16 freeLocalPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    // The probe socket closes on return, so another program may take the port before the caller
    // binds it; start() tries again with a new port for that reason.
    return probe.serverPort();
}

PushGateway::PushGateway()
{
    prepareServerProcess(process);
}

PushGateway::~PushGateway()
{
    stopServerProcess(process, kStopWaitMs);
}

QString PushGateway::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(listenPort);
}

bool PushGateway::start()
{
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        listenPort = freeLocalPort();
        if (listenPort == 0) {
            lastError = QStringLiteral("no free port");
            continue;
        }
        process.start(QString::fromLatin1(kGatewayBinary),
                      {QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(listenPort),
                       QStringLiteral("--persistence.file="), QStringLiteral("--log.level=warn")});
        // A binary that cannot be launched would fail on another port too, so no further attempt
        // is made.
        if (!process.waitForStarted()) {
            lastError = process.errorString();
            return false;
        }
        QDeadlineTimer deadline(kReadyDeadlineMs);
        // A gateway that exits early, say because its port was taken, ends the wait at once
        // instead of after 20 s.
        while (!deadline.hasExpired() && process.state() == QProcess::Running) {
            if (!get(QStringLiteral("/-/ready"), kReadyPollMs * 10).isEmpty())
                return true;
            QThread::msleep(kReadyPollMs);
        }
        lastError = QString::fromLocal8Bit(process.readAll());
        process.kill();
        process.waitForFinished(kStopWaitMs);
    }
    return false;
}

QByteArray PushGateway::get(const QString &path, int timeoutMs) const
{
    return httpGet(QStringLiteral("http://%1%2").arg(address(), path), timeoutMs);
}

QByteArray httpGet(const QString &url, int timeoutMs)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    reply->deleteLater();
    return body;
}

} // namespace vttest
