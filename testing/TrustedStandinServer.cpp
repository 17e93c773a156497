/*
 * Makes a test CA and server certificate, starts the HTTPS server with them and then adds the CA
 * to the default TLS configuration. The previous default is saved first and put back by the
 * destructor; a failed setup leaves it unchanged and makes no server.
 */
#include "testing/TrustedStandinServer.h"

namespace vttest {

TrustedStandinServer::TrustedStandinServer()
    : m_savedDefault(QSslConfiguration::defaultConfiguration())
{
    m_pki = std::make_unique<TestPki>(m_dir.filePath(QStringLiteral("pki")));
    if (!m_dir.isValid() || !m_pki->createStandardSet()) {
        m_error = m_pki->errorString();
        return;
    }
    StandinHttpsServer::Options options;
    options.certificatePath = m_pki->certPath(QStringLiteral("server"));
    options.keyPath = m_pki->keyPath(QStringLiteral("server"));
    m_server = std::make_unique<StandinHttpsServer>(options);
    QSslConfiguration trusting = m_savedDefault;
    trusting.addCaCertificate(m_pki->certificate(QStringLiteral("ca")));
    QSslConfiguration::setDefaultConfiguration(trusting);
}

TrustedStandinServer::~TrustedStandinServer()
{
    m_server.reset();
    QSslConfiguration::setDefaultConfiguration(m_savedDefault);
}

} // namespace vttest
