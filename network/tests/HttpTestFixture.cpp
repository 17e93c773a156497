/*
 * Sets up and takes down the surroundings of the network tests: a temporary folder with its own
 * PKI, a trust store with that PKI's CA, an engine installed process-wide and a local server.
 * requestTo() puts the CA into the request's own TLS configuration, while RestTest changes the
 * process-wide default. A fatal assertion leaves just the function it stands in, so a derived
 * SetUp checks HasFatalFailure() before it uses what the base should have made.
 */
#include "network/tests/HttpTestFixture.h"

#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QSslConfiguration>

void HttpTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    m_pki = std::make_unique<vttest::TestPki>(m_dir.filePath(QStringLiteral("pki")));
    ASSERT_TRUE(m_pki->createStandardSet()) << qPrintable(m_pki->errorString());
    QDir().mkpath(trustStorePath());
    ASSERT_TRUE(
        QFile::copy(m_pki->certPath(QStringLiteral("ca")), QDir(trustStorePath()).filePath(QStringLiteral("ca.pem"))));

    m_engine = std::make_unique<NetworkManager>();
    m_engine->setTrustStoreFolder(trustStorePath());
    m_engine->setTerminationCheck([this] { return m_terminate.load(); });
    NetworkManager::setInstance(m_engine.get());

    m_server = startServer(QStringLiteral("server"));
    ASSERT_TRUE(m_server->isListening());
}

void HttpTest::TearDown()
{
    // Uninstalled before the engine is destroyed, so the process-wide pointer does not outlive it.
    NetworkManager::setInstance(nullptr);
    m_engine.reset();
    m_server.reset();
}

QString HttpTest::trustStorePath() const
{
    return m_dir.filePath(QStringLiteral("trust_store"));
}

std::unique_ptr<vttest::StandinHttpsServer> HttpTest::startServer(const QString &certName, bool tls,
                                                                  bool askClientCertificate)
{
    vttest::StandinHttpsServer::Options options;
    options.tls = tls;
    options.certificatePath = m_pki->certPath(certName);
    options.keyPath = m_pki->keyPath(certName);
    options.askClientCertificate = askClientCertificate;
    return std::make_unique<vttest::StandinHttpsServer>(options);
}

QNetworkRequest HttpTest::requestTo(const QUrl &url, const QList<QSslCertificate> &extraCas) const
{
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QList<QSslCertificate>{m_pki->certificate(QStringLiteral("ca"))} + extraCas);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    request.setSslConfiguration(tls);
    return request;
}

QNetworkRequest HttpTest::request(const QString &pathAndQuery, const QList<QSslCertificate> &extraCas) const
{
    return requestTo(m_server->url(pathAndQuery), extraCas);
}

std::shared_ptr<QIODevice> fileSink(const QString &path, const QByteArray &initial, qint64 position)
{
    auto file = std::make_shared<QFile>(path);
    // Truncate empties a file left under the same name. A failed open, short write or failed seek
    // gives a null pointer, so callers can test the result.
    if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate) || file->write(initial) != initial.size()
        || !file->seek(position))
        return {};
    return file;
}

void RestTest::SetUp()
{
    // Saved ahead of the base SetUp: gtest runs TearDown even after a failed SetUp, and TearDown
    // restores this value unconditionally.
    m_savedDefault = QSslConfiguration::defaultConfiguration();
    HttpTest::SetUp();
    if (HasFatalFailure())
        return;
    QSslConfiguration trusting = m_savedDefault;
    trusting.addCaCertificate(m_pki->certificate(QStringLiteral("ca")));
    QSslConfiguration::setDefaultConfiguration(trusting);
}

void RestTest::TearDown()
{
    QSslConfiguration::setDefaultConfiguration(m_savedDefault);
    HttpTest::TearDown();
}
