#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace vttest {

// A real prometheus-pushgateway on 127.0.0.1 with a free port, metrics kept
// in memory only. Stopped when the object goes; the child also ends when the
// test process dies.
class PushGateway
{
public:
    PushGateway();
    ~PushGateway();

    // False when the gateway could not be started (error() says why).
    bool start();
    QString error() const { return lastError; }
    quint16 port() const { return listenPort; }
    QString address() const; // "127.0.0.1:PORT"

    // GET of a path of the gateway ("/metrics", "/api/v1/metrics"); runs the
    // calling thread's event loop while it waits. Empty on failure.
    QByteArray get(const QString &path, int timeoutMs = 10000) const;

private:
    QProcess process;
    quint16 listenPort = 0;
    QString lastError;
};

// A free TCP port on 127.0.0.1 at the time of the call.
quint16 freeLocalPort();

// Body of a plain HTTP GET (no proxy); runs the calling thread's event loop
// while it waits. Empty on any failure.
QByteArray httpGet(const QString &url, int timeoutMs = 10000);

} // namespace vttest
