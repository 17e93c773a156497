#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QUrl>

namespace vttest {

// A real nginx (Debian's nginx-light) of the test's own: a configuration
// written into `folder`, one plain HTTP and one HTTPS listener on free
// 127.0.0.1 ports, serving the files of documentRoot(). Never the system
// service. Stopped when the object goes; the child also ends when the test
// process dies.
//
//     vttest::NginxServer::Options options;
//     options.certificatePath = pki.certPath("server");
//     options.keyPath = pki.keyPath("server");
//     options.locations = "location /slow { echo_sleep 5; echo done; }";
//     vttest::NginxServer nginx(dir.filePath("nginx"), options);
//     ASSERT_TRUE(nginx.start()) << qPrintable(nginx.errorString());
class NginxServer
{
public:
    struct Options
    {
        QString certificatePath;     // PEM; without it there is no HTTPS listener
        QString keyPath;             // PEM
        bool sendfile = true;        // nginx "sendfile" (off: read into buffers, then written)
        QByteArray locations;        // configuration inside both server blocks
        QByteArray httpDirectives;   // configuration inside the http block
        int keepaliveTimeoutSec = 5; // how long an idle kept-alive connection stays open
    };

    NginxServer(const QString &folder, const Options &options);
    ~NginxServer();
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    // Writes the configuration and starts nginx; false when it does not
    // listen (errorString() says why).
    bool start();
    void stop();
    // Stops nginx (closing every connection) and starts it again on the same
    // ports.
    bool restart();
    QString errorString() const { return m_error; }

    // Where the served files go (before or after start).
    QString documentRoot() const;
    quint16 httpPort() const { return m_httpPort; }
    quint16 httpsPort() const { return m_httpsPort; }
    // "https://127.0.0.1:<port><path>", or http:// when `tls` is false.
    QUrl url(const QString &pathAndQuery, bool tls = true) const;

    // Request lines nginx logged so far, one per request:
    // "<method> <uri> <status> range=<Range header> bytes=<body bytes sent> conn=<connection number>".
    QList<QByteArray> accessLog() const;

private:
    QByteArray configuration() const;
    bool launch();

    QString m_folder;
    Options m_options;
    QProcess m_process;
    quint16 m_httpPort = 0;
    quint16 m_httpsPort = 0;
    QString m_error;
};

} // namespace vttest
