#pragma once

#include "QtClient/Catalog/CatalogLink.h"
#include "core/PrefManager.h"
#include "security/ClientSecurity.h"
#include "testing/BinaryProtocolStandin.h"
#include "testing/NginxServer.h"
#include "testing/PathsOverride.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"
#include "transfer/ServerConnection.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <memory>

namespace vtbench {

// Where benchmarks write: /dev/shm when there is one, so that the disk's
// write-back does not decide the figures. VTCLD_BENCH_SCRATCH names another
// folder (a disk's, to see its costs).
inline QString scratchRoot()
{
    const QString chosen = qEnvironmentVariable("VTCLD_BENCH_SCRATCH");
    if (!chosen.isEmpty())
        return chosen;
    return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
}

// A catalog that knows the revisions a benchmark hands it, and nothing else.
struct BenchCatalog : VT::CatalogLink
{
    quint64 modelNumber() const override { return 1; }
    bool checkRestrictions() override { return true; }
    void requestReinstall(quint32, const QSet<quint32> &) override {}
    VT::FilesetContainerPtr containerForRevision(quint32 revisionId) const override
    {
        return containers.value(revisionId);
    }
    QMap<quint32, VT::FilesetContainerPtr> containers;
};

// The client's side of the binary request protocol against the stand-in
// management server, beside nginx, both over TLS on loopback with one test
// CA: a temporary data root, the client's certificate and trust store,
// preferences pointing at the stand-in and a connection. The stand-in
// serves from store(), nginx from nginx->documentRoot(); both read their
// files when asked, so they may be written after start.
struct StandinClient
{
    QTemporaryDir dir{scratchRoot() + QStringLiteral("/vtcld-bench-XXXXXX")};
    std::unique_ptr<vttest::PathsOverride> paths;
    std::unique_ptr<vttest::TestPki> pki;
    std::unique_ptr<vttest::BinaryProtocolStandin> standin;
    std::unique_ptr<vttest::NginxServer> nginx;
    std::unique_ptr<ClientSecurity> security;
    std::unique_ptr<VT::ServerConnection> connection;

    QString dataRoot() const { return dir.filePath(QStringLiteral("data")); }
    QString store() const { return dir.filePath(QStringLiteral("store")); }
    QString caPath() const { return pki->certPath(QStringLiteral("ca")); }

    // Starts both servers (the stand-in with these scripted replies beside
    // its store) and makes the connection; an imaging client sends no status
    // reports. The catalog may be null.
    bool start(const QJsonObject &replies, bool imaging, VT::CatalogLink *catalog, QString *error)
    {
        QDir().mkpath(dataRoot() + QStringLiteral("/trust_store"));
        QDir().mkpath(store());
        paths = std::make_unique<vttest::PathsOverride>(
            VT::Paths::Settings{dataRoot(), dir.filePath(QStringLiteral("log"))});
        pki = std::make_unique<vttest::TestPki>(dir.filePath(QStringLiteral("pki")));
        if (!pki->createStandardSet()) {
            *error = QStringLiteral("cannot create certificates: ") + pki->errorString();
            return false;
        }
        if (!QFile::copy(pki->certPath(QStringLiteral("client")), dataRoot() + QStringLiteral("/client.crt"))
            || !QFile::copy(pki->keyPath(QStringLiteral("client")), dataRoot() + QStringLiteral("/client.key"))
            || !QFile::copy(caPath(), dataRoot() + QStringLiteral("/trust_store/ca.crt"))) {
            *error = QStringLiteral("cannot place the client certificate");
            return false;
        }

        vttest::NginxServer::Options options;
        options.certificatePath = pki->certPath(QStringLiteral("server"));
        options.keyPath = pki->keyPath(QStringLiteral("server"));
        nginx = std::make_unique<vttest::NginxServer>(dir.filePath(QStringLiteral("nginx")), options);
        if (!nginx->start()) {
            *error = QStringLiteral("nginx did not start: ") + nginx->errorString();
            return false;
        }
        standin = std::make_unique<vttest::BinaryProtocolStandin>(pki->certPath(QStringLiteral("server")),
                                                                  pki->keyPath(QStringLiteral("server")));
        standin->setScript(QJsonObject{{QStringLiteral("store"), store()}, {QStringLiteral("replies"), replies}});
        if (!standin->start()) {
            *error = QStringLiteral("the stand-in did not start: ") + standin->error();
            return false;
        }

        VT::PrefManager *prefs = VT::PrefManager::instance();
        const QString prefsPath = dir.filePath(QStringLiteral("vtcld.plist"));
        prefs->setStoreLocationsForTest(dir.filePath(QStringLiteral("legacy.conf")),
                                        dir.filePath(QStringLiteral("app.ini")));
        if (!vttest::writeFile(prefsPath,
                               QStringLiteral("[General]\nserver=127.0.0.1\nprimaryPort=%1\nfreeSpaceMargin=0\n")
                                   .arg(standin->port() - 2)
                                   .toUtf8())
            || !prefs->load(prefsPath, true)) {
            *error = QStringLiteral("cannot write the preferences");
            return false;
        }
        security = std::make_unique<ClientSecurity>(dataRoot());
        security->clientSecurityContext().configuration.setCaCertificates({pki->certificate(QStringLiteral("ca"))});
        connection = std::make_unique<VT::ServerConnection>(nullptr, security.get());
        if (catalog)
            connection->setCatalog(catalog);
        connection->initialize(imaging, 1, nullptr);
        return true;
    }
};

} // namespace vtbench
