#pragma once

#include "network/NetworkManager.h"
#include "testing/LogCapture.h"
#include "testing/StandinHttpsServer.h"
#include "testing/TestPki.h"

#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

// A fresh engine (installed as the process-wide one) with its own trust-store
// folder holding the test CA, and a stand-in HTTPS server with a certificate
// for 127.0.0.1 and localhost issued by that CA.
class HttpTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A request to the stand-in that trusts the test CA (and `extraCas`).
    QNetworkRequest request(const QString &pathAndQuery, const QList<QSslCertificate> &extraCas = {}) const;
    QNetworkRequest requestTo(const QUrl &url, const QList<QSslCertificate> &extraCas = {}) const;

    std::unique_ptr<vttest::StandinHttpsServer> startServer(const QString &certName, bool tls = true,
                                                            bool askClientCertificate = false);
    QString trustStorePath() const;
    // What the engine logged so far.
    QString logText() const { return m_log.text(); }

    vttest::LogCapture m_log{VT::Log::Debug, "CLIENT"};
    QTemporaryDir m_dir;
    std::unique_ptr<vttest::TestPki> m_pki;
    std::unique_ptr<NetworkManager> m_engine;
    std::unique_ptr<vttest::StandinHttpsServer> m_server;
    std::atomic<bool> m_terminate{false};
};

// A file sink in the test folder holding `initial` bytes, positioned at `position`.
std::shared_ptr<QIODevice> fileSink(const QString &path, const QByteArray &initial, qint64 position);

// HttpTest for the REST clients, which take their CA list from the
// process-wide default TLS configuration: the test CA is added to it for the
// length of the test.
class RestTest : public HttpTest
{
protected:
    void SetUp() override;
    void TearDown() override;

private:
    QSslConfiguration m_savedDefault;
};
