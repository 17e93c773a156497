#pragma once

#include "testing/StandinHttpsServer.h"
#include "testing/TestPki.h"

#include <QSslConfiguration>
#include <QTemporaryDir>

#include <memory>

namespace vttest {

// A stand-in HTTPS server on 127.0.0.1 whose test CA is added to the
// process-wide default TLS configuration (where the REST clients take their
// CA list from) for the lifetime of this object. One at a time.
class TrustedStandinServer
{
public:
    TrustedStandinServer();
    ~TrustedStandinServer();

    // False with errorString() when the CA or the server could not be made.
    bool isReady() const { return m_server && m_server->isListening(); }
    QString errorString() const { return m_error; }
    StandinHttpsServer &server() { return *m_server; }
    TestPki &pki() { return *m_pki; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TestPki> m_pki;
    std::unique_ptr<StandinHttpsServer> m_server;
    QSslConfiguration m_savedDefault;
    QString m_error;
};

} // namespace vttest
