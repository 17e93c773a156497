#pragma once

#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/FilesetFileRecords.h"
#include "core/PrefManager.h"
#include "security/ClientSecurity.h"
#include "testing/BinaryProtocolStandin.h"
#include "testing/PathsOverride.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"
#include "transfer/ServerConnection.h"
#include "transfer/TransferSleeper.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

// A data root with the client's certificate and the binary-protocol
// stand-in as the management server, for catalog tests that talk to it.
namespace catalogtest {

// A stand-in answer of the status requests: the reply header with the
// model number and the standing (0: allowed).
inline QJsonObject statusAnswer(const char *code)
{
    return QJsonObject{
        {QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("kind"), QStringLiteral("server_reply")},
                                                         {QStringLiteral("code"), QLatin1String(code)},
                                                         {QStringLiteral("words"), QJsonArray{0, 0, 0, 7, 0}}}}}};
}

// One world for the whole program: the client security is a process-wide
// singleton that keeps the data root it first saw.
struct World
{
    QTemporaryDir dir;
    std::unique_ptr<vttest::PathsOverride> paths;
    std::unique_ptr<vttest::TestPki> pki;
    std::unique_ptr<vttest::BinaryProtocolStandin> server;

    QString dataRoot() const { return dir.filePath(QStringLiteral("data")); }

    bool make()
    {
        QDir().mkpath(dataRoot());
        QDir().mkpath(dir.filePath(QStringLiteral("log")));
        paths = std::make_unique<vttest::PathsOverride>(
            VT::Paths::Settings{dataRoot(), dir.filePath(QStringLiteral("log"))});
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, dir.filePath(QStringLiteral("xdg")));
        pki = std::make_unique<vttest::TestPki>(dir.filePath(QStringLiteral("pki")));
        QDir().mkpath(pki->folder());
        if (!pki->createStandardSet()) {
            ADD_FAILURE() << qPrintable(pki->errorString());
            return false;
        }
        if (!placeClientCertificate()) {
            ADD_FAILURE() << "cannot place the client certificate";
            return false;
        }
        server = std::make_unique<vttest::BinaryProtocolStandin>(pki->certPath(QStringLiteral("server")),
                                                                 pki->keyPath(QStringLiteral("server")));
        if (!server->start()) {
            ADD_FAILURE() << qPrintable(server->error());
            return false;
        }
        // The connection reaches the server at the preference's port + 2.
        VT::PrefManager *prefs = VT::PrefManager::instance();
        prefs->setStoreLocationsForTest(dir.filePath(QStringLiteral("legacy.conf")),
                                        dir.filePath(QStringLiteral("app.ini")));
        const QString prefsPath = dir.filePath(QStringLiteral("vtcld.plist"));
        if (!vttest::writeFile(
                prefsPath,
                QStringLiteral("[General]\nserver=127.0.0.1\nprimaryPort=%1\n").arg(server->port() - 2).toUtf8())
            || !prefs->load(prefsPath, true)) {
            ADD_FAILURE() << "cannot load the preferences";
            return false;
        }
        prefs->dataRoot = dataRoot();
        ClientSecurity::instance()->clientSecurityContext().configuration.setCaCertificates(
            {pki->certificate(QStringLiteral("ca"))});
        return true;
    }

    bool placeClientCertificate()
    {
        return QFile::copy(pki->certPath(QStringLiteral("client")), dataRoot() + QStringLiteral("/client.crt"))
               && QFile::copy(pki->keyPath(QStringLiteral("client")), dataRoot() + QStringLiteral("/client.key"));
    }
    // The data root as make() left it: nothing but the client's certificate.
    void resetDataRoot()
    {
        QDir(dataRoot()).removeRecursively();
        QDir().mkpath(dataRoot());
        placeClientCertificate();
    }
};

// Retries go on at once.
class NoSleeper : public VT::TransferSleeper
{
public:
    void sleepMs(qint64) override { }
    void processEventsFor(int) override { }
};

// Revision r of fileset r / 10, one folder "/set<r>" holding "f<id>.txt".
inline QJsonObject filesetDescription(quint32 revision, const QList<std::pair<int, const char *>> &files,
                                      const QJsonObject &properties = {}, quint32 version = 1)
{
    const QJsonArray records = filesetFileRecords(files);
    return QJsonObject{{QStringLiteral("revisionId"), qint64(revision)},
                       {QStringLiteral("version"), qint64(version)},
                       {QStringLiteral("filesetId"), qint64(revision / 10)},
                       {QStringLiteral("properties"), properties},
                       {QStringLiteral("folders"),
                        QJsonArray{QJsonObject{{QStringLiteral("folderId"), 200},
                                               {QStringLiteral("parentId"), 99},
                                               {QStringLiteral("name"), QStringLiteral("set%1").arg(revision)}}}},
                       {QStringLiteral("files"), records}};
}

// A test suite with the world and, from startCatalog() on, a catalog that
// reaches the stand-in as an allowed user; retries go on at once.
class ServerScene : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_world = new World;
        s_ready = s_world->make();
    }
    static void TearDownTestSuite()
    {
        delete s_world;
        s_world = nullptr;
    }
    static World &world() { return *s_world; }

    // Requests the server received before this call are not the test's.
    void startCatalog(quint64 userId)
    {
        m_first = world().server->requests().size();
        catalog.emplace(VT::Catalog::Access::ReadWrite);
        catalog->setUserIdForTest(userId);
        catalog->serverConnection()->setUserIdForTest(userId);
        catalog->serverConnection()->setUserAllowed(true);
    }
    void TearDown() override
    {
        catalog.reset();
        if (s_world)
            s_world->resetDataRoot();
    }

    // The requests of the code the test made, in order.
    QList<vttest::BinaryRequestRecord> requestsOf(const QString &code) const
    {
        QList<vttest::BinaryRequestRecord> found;
        const QList<vttest::BinaryRequestRecord> all = world().server->requests();
        for (qsizetype i = m_first; i < all.size(); ++i)
            if (all[i].code == code)
                found.append(all[i]);
        return found;
    }
    // Forgets what the server received so far.
    void resetReports() { m_first = world().server->requests().size(); }

    NoSleeper m_sleeper;
    VT::TransferSleeper::Override m_sleeps{m_sleeper};
    std::optional<VT::Catalog> catalog;
    qsizetype m_first = 0;
    static inline World *s_world = nullptr;
    static inline bool s_ready = false;
};

} // namespace catalogtest
