#pragma once

#include "core/PrefManager.h"
#include "security/ClientSecurity.h"
#include "testing/BinaryProtocolStandin.h"
#include "testing/PathsOverride.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"
#include "transfer/TransferSleeper.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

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
        if (!QFile::copy(pki->certPath(QStringLiteral("client")), dataRoot() + QStringLiteral("/client.crt"))
            || !QFile::copy(pki->keyPath(QStringLiteral("client")), dataRoot() + QStringLiteral("/client.key"))) {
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
};

// Retries go on at once.
class NoSleeper : public VT::TransferSleeper
{
public:
    void sleepMs(qint64) override { }
    void processEventsFor(int) override { }
};

} // namespace catalogtest
