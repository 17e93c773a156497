#pragma once

// What the HTTP download tests share: certificates made at test time (the
// management server's CA "ca" trusted for direct downloads; a CA for clients
// "tornelca" that issues the Tornel's certificate "tornel" and is written to
// the data root as "ca_for_clients.crt"; the client certificate "client" in
// the data root), a temporary data root, an HTTPS stand-in for direct
// downloads and a sleeper that records the pauses instead of sleeping.

#include "core/Paths.h"
#include "security/ClientSecurity.h"
#include "testing/PathsOverride.h"
#include "testing/StandinHttpsServer.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"
#include "transfer/TransferSleeper.h"

#include <QFile>
#include <QMutex>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace vttest {

class RecordedSleeps : public VT::TransferSleeper
{
public:
    void sleepMs(qint64 ms) override
    {
        QMutexLocker lock(&m_mutex);
        m_asked.append(ms);
    }
    void processEventsFor(int) override { }
    QList<qint64> asked() const
    {
        QMutexLocker lock(&m_mutex);
        return m_asked;
    }

private:
    mutable QMutex m_mutex;
    QList<qint64> m_asked;
};

class HttpDownloadWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_pki = std::make_unique<TestPki>(m_dir.filePath(QStringLiteral("pki")));
        ASSERT_TRUE(m_pki->createStandardSet()) << qPrintable(m_pki->errorString());
        ASSERT_TRUE(m_pki->createCa(QStringLiteral("tornelca"), QStringLiteral("Tornel Test CA")));
        ASSERT_TRUE(m_pki->issue(QStringLiteral("tornel"), QStringLiteral("tornelca"), QStringLiteral("tornel"),
                                 {QStringLiteral("IP:127.0.0.1")}, TestPki::Usage::Server));

        VT::Paths::Settings settings = VT::Paths::settings();
        settings.dataRoot = m_dir.filePath(QStringLiteral("data"));
        ASSERT_TRUE(QDir().mkpath(settings.dataRoot));
        m_paths = std::make_unique<PathsOverride>(settings);
        m_security = std::make_unique<ClientSecurity>(settings.dataRoot);
        ASSERT_TRUE(QFile::copy(m_pki->certPath(QStringLiteral("client")), m_security->certificateFilePath()));
        ASSERT_TRUE(QFile::copy(m_pki->keyPath(QStringLiteral("client")), m_security->privateKeyFilePath()));
        ASSERT_TRUE(QFile::copy(m_pki->certPath(QStringLiteral("tornelca")), m_security->caForClientsPath()));

        m_savedTls = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = m_savedTls;
        trusting.addCaCertificate(m_pki->certificate(QStringLiteral("ca")));
        QSslConfiguration::setDefaultConfiguration(trusting);

        m_origin = std::make_unique<StandinHttpsServer>(serverOptions(QStringLiteral("server")));
        ASSERT_TRUE(m_origin->isListening());
    }

    void TearDown() override { QSslConfiguration::setDefaultConfiguration(m_savedTls); }

    StandinHttpsServer::Options serverOptions(const QString &certificate, quint16 port = 0) const
    {
        StandinHttpsServer::Options options;
        options.certificatePath = m_pki->certPath(certificate);
        options.keyPath = m_pki->keyPath(certificate);
        options.askClientCertificate = true;
        options.port = port;
        return options;
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A generated body of `size` bytes that answers ranges, cut after
    // `cutAfter` bytes when that is not negative.
    static ScriptedResponse body(qint64 size, qint64 cutAfter = -1)
    {
        ScriptedResponse response;
        response.generatedSize = size;
        response.honourRange = true;
        response.cutAfterBytes = cutAfter;
        return response;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<TestPki> m_pki;
    std::unique_ptr<PathsOverride> m_paths;
    std::unique_ptr<ClientSecurity> m_security;
    std::unique_ptr<StandinHttpsServer> m_origin;
    QSslConfiguration m_savedTls;
    RecordedSleeps m_sleeps;
    VT::TransferSleeper::Override m_sleepOverride{m_sleeps};
};

} // namespace vttest
