#pragma once

#include "testing/TestPki.h"
#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace vttest {

// A real nats-server on 127.0.0.1 for the bus tests: TLS with a CA made at
// test time (vttest::TestPki's standard set) that requires and verifies
// client certificates, and JetStream with the domain "server" (key-value
// buckets included) stored in a temporary folder. The first start lets the
// server pick its port (-p -1, read from its ports file); restart() and later
// start() calls keep that port. The server stops with the object, and also
// when the test process dies.
//
//     vttest::NatsServer server;
//     ASSERT_TRUE(server.start()) << qPrintable(server.error());
//     controller.configureClientConnection(server.clientConfiguration());
class NatsServer
{
public:
    struct Options
    {
        // Permissions of the standard client certificate ("client") in the
        // server's syntax, e.g. "{ publish { deny: [\"a.>\"] } }"; empty:
        // everything allowed. When set, users are mapped from their
        // certificates, and "client2" may do everything.
        QByteArray clientPermissions;
        // Appended to the server's configuration file (limits, ...).
        QByteArray extraConfiguration;
        // A fixed port (only inside a network namespace of the test's own);
        // 0: a free one.
        quint16 port = 0;
        // A TestPki folder whose standard set the server uses instead of a
        // set of its own (made there when it has no CA yet); empty: its own.
        QString pkiFolder;
    };

    NatsServer();
    explicit NatsServer(const Options &options);
    ~NatsServer();
    NatsServer(const NatsServer &) = delete;
    NatsServer &operator=(const NatsServer &) = delete;

    // False when the server did not come up (error() says why).
    bool start();
    // Ends the server (SIGTERM) and waits for it; clients see the connection
    // close.
    void stop();
    bool restart();
    // Freezes and thaws the process (SIGSTOP, SIGCONT): connections stay
    // open but nothing answers. pause() returns once every thread of the
    // server has stopped (a stop signal is only queued when kill returns, and
    // on a loaded machine the server may go on serving for a while); false
    // when it did not stop.
    bool pause();
    void resume();
    bool isRunning() const;
    QString error() const { return m_error; }

    quint16 port() const { return m_port; }
    QString url() const; // "tls://127.0.0.1:PORT"

    const TestPki &pki() const { return *m_pki; }
    QString caPath() const;
    QString clientCertificatePath() const;
    QString clientKeyPath() const;
    // The name the server's certificate carries.
    static QString expectedHostname();

    // A bus configuration for this server: its URL as the only server, the
    // CA, the expected host name, the client certificate and key, and a
    // connection name.
    gpb_server::NatsConfiguration clientConfiguration() const;

private:
    bool writeConfiguration();
    bool waitForPortsFile();

    Options m_options;
    QTemporaryDir m_dir;
    std::unique_ptr<TestPki> m_pki;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace vttest
