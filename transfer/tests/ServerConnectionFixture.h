#pragma once

#include "QtClient/Catalog/CatalogLink.h"
#include "core/Paths.h"
#include "core/PrefManager.h"
#include "core/ProtobufFraming.h"
#include "core/StatusDisplay.h"
#include "messaging/MessagingController.h"
#include "security/ClientSecurity.h"
#include "testing/FakeMessageSecurityHandler.h"
#include "testing/LogCapture.h"
#include "testing/NatsResponder.h"
#include "testing/NatsServer.h"
#include "testing/TestSupport.h"
#include "testing/TrustedStandinServer.h"
#include "transfer/RequestCodes.h"
#include "transfer/ServerConnection.h"
#include "transfer/ServerRequestMock.h"
#include "transfer/TornelReply.h"
#include "transfer/TornelRequest.h"
#include "transfer/TransferSleeper.h"
#include "transfer/tests/TransferTlsWorld.h"
#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <type_traits>

// What the server connection tests share: a connection to a stand-in
// management server over real TLS, with the catalog, display and sleeper it
// reports to replaced by recording ones.
namespace transfertest {

using vttest::BinaryProtocolStandin;

// The client's certificate keeper, over the test's data root.
using TestSecurity = ClientSecurity;

// The catalog as the connection sees it.
struct FakeCatalog : VT::CatalogLink
{
    quint64 modelNumber() const override { return model; }
    // Answers true without checking anything; the tests look at the count.
    bool checkRestrictions() override
    {
        ++restrictionChecks;
        return true;
    }
    void requestReinstall(quint32 top, const QSet<quint32> &dependencies) override
    {
        reinstalls.append({top, dependencies});
    }
    // A revision that is not in the map yields a default-constructed value, so a test fills in
    // just the revisions it needs.
    VT::FilesetContainerPtr containerForRevision(quint32 revisionId) const override
    {
        return containers.value(revisionId);
    }
    qint32 installTypeOfRevision(quint32 revisionId) const override { return installTypes.value(revisionId); }
    // The set lists the exceptions, so an untouched catalog reports a revision as selected.
    bool isSelectedByDefault(quint32 revisionId) const override { return !notSelected.contains(revisionId); }
    QList<gpb_client::FilesetScriptStatus> scriptStatusesOfRevision(quint32 revisionId) const override
    {
        return scripts.value(revisionId);
    }
    // The version a tickle is expected to send, whatever version the server has announced.
    quint64 model = 5;
    int restrictionChecks = 0;
    QList<QPair<quint32, QSet<quint32>>> reinstalls;
    QMap<quint32, VT::FilesetContainerPtr> containers;
    QMap<quint32, qint32> installTypes;
    QSet<quint32> notSelected;
    QMap<quint32, QList<gpb_client::FilesetScriptStatus>> scripts;
};

struct FakeDisplay : VT::StatusDisplay
{
    QString statusText() const override { return text; }
    void setStatusText(const QString &t) override { text = t; }
    void setProgressMax(qint32) override { }
    void setProgressCurrent(qint32) override { }
    void incrementProgress() override { }
    void setClientLocked(bool on) override { locked = on; }
    void setClientLoggedOn(bool on) override { loggedOn = on; }
    QString text;
    bool locked = false;
    bool loggedOn = false;
};

// Records the pauses before retries; runs events without waiting.
class RecordingSleeper : public VT::TransferSleeper
{
public:
    // Returns at once. The full connection schedule adds up to 155 seconds of pauses, which the
    // tests could not wait for.
    void sleepMs(qint64 ms) override { sleeps.append(ms); }
    // Ignores the duration but still runs pending events, so queued signals and socket work can go
    // on inside a waiting loop.
    void processEventsFor(int) override { QCoreApplication::processEvents(); }
    QList<qint64> sleeps;
};

// Counts the emissions of a signal and keeps the first argument of each.
class Emissions
{
public:
    // The receiver is m_context, so the connection ends together with this object and the captured
    // pointer is not used after that. Sender is deduced from both arguments, so the signal must be
    // declared in the class of the pointer itself, not in a base.
    template<typename Sender, typename... Args>
    Emissions(Sender *sender, void (Sender::*signal)(Args...))
    {
        QObject::connect(sender, signal, &m_context, [this](Args... args) { record(args...); });
    }
    qsizetype size() const { return m_values.size(); }
    QVariant at(qsizetype i) const { return m_values.at(i); }

private:
    // Chosen for a signal without arguments; the empty entry keeps size() right.
    void record() { m_values.append(QVariant()); }
    template<typename First, typename... Rest>
    void record(const First &first, const Rest &...)
    {
        // Numbers and bools are kept, so at(0).toBool() works for a lock signal. Any other type is
        // stored as an invalid QVariant, which counts the emission without QVariant having to know
        // the type.
        if constexpr (std::is_arithmetic_v<First>)
            m_values.append(QVariant::fromValue(first));
        else
            m_values.append(QVariant());
    }

    QObject m_context;
    QList<QVariant> m_values;
};

// A stand-in answer carrying one length-prefixed message.
inline QJsonObject messageAnswer(const google::protobuf::Message &message)
{
    // Sent as hex because a JSON string cannot hold arbitrary bytes.
    const QByteArray bytes = VT::serializeMessage(message);
    return QJsonObject{{QStringLiteral("parts"),
                        QJsonArray{QJsonObject{{QStringLiteral("kind"), QStringLiteral("message")},
                                               {QStringLiteral("hex"), QString::fromLatin1(bytes.toHex())}}}}};
}

inline QJsonObject closeWithoutReply()
{
    return QJsonObject{{QStringLiteral("close_without_reply"), true}};
}

inline gpb_server::DjangoServerData settings(const char *host, int port, const char *secret)
{
    gpb_server::DjangoServerData data;
    data.set_host(host);
    data.set_server_ssl_port(port);
    data.set_shared_secret(secret);
    return data;
}

inline quint16 closedPort()
{
    // The system picks a free port. The probe stops listening when it goes out of scope, after the
    // number has been read, so a later connect finds no listener.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// A server connection to a stand-in management server over real TLS, with
// a client certificate in the data root and the preferences pointing at the
// stand-in.
class ServerConnectionFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_world.make());
        ASSERT_TRUE(QFile::copy(m_world.pki().certPath(QStringLiteral("client")),
                                m_world.dataRoot() + QStringLiteral("/client.crt")));
        ASSERT_TRUE(QFile::copy(m_world.pki().keyPath(QStringLiteral("client")),
                                m_world.dataRoot() + QStringLiteral("/client.key")));
        m_security.clientSecurityContext().configuration.setCaCertificates(
            {m_world.pki().certificate(QStringLiteral("ca"))});
        m_server = m_world.standin(QStringLiteral("server"));
        ASSERT_TRUE(m_server);
        // The connection does not exist yet, so this load is not announced to it; calls made later
        // by a test are passed on through onPrefsChanged.
        pointPreferencesAt(m_server->port());
        m_connection = std::make_unique<VT::ServerConnection>(nullptr, &m_security);
        m_connection->setCatalog(&m_catalog);
        m_connection->setStatusDisplay(&m_display);
        m_connection->initialize(false, 5, nullptr);
    }

    // The preferences name the server's port, which the connection reaches
    // at port + 2, and any further lines (Tornels, margins).
    void pointPreferencesAt(quint16 tlsPort, int primaryPort = 0, const QString &moreLines = QString())
    {
        VT::PrefManager *prefs = VT::PrefManager::instance();
        prefs->setStoreLocationsForTest(m_prefsDir.filePath(QStringLiteral("legacy.conf")),
                                        m_prefsDir.filePath(QStringLiteral("app.ini")));
        const QString path = m_prefsDir.filePath(QStringLiteral("vtcld.plist"));
        const int port = primaryPort ? primaryPort : tlsPort - 2;
        // Lives for the whole process and adds one more 'x' per call, so that files with the same
        // port and lines still differ in content.
        static int generation = 0;
        // The arg() with two strings fills %2 and %3 in one pass, so a percent sign in moreLines
        // is not taken for a placeholder.
        ASSERT_TRUE(vttest::writeFile(path, QStringLiteral("[General]\nserver=127.0.0.1\nprimaryPort=%1\n%3# %2\n")
                                                .arg(port)
                                                .arg(QString(++generation, QLatin1Char('x')), moreLines)
                                                .toUtf8()));
        ASSERT_TRUE(prefs->load(path, true));
        if (m_connection)
            m_connection->onPrefsChanged(prefs);
    }

    // Version 7 is above the catalog's 5, so adopting this reply outside imaging mode leads to a
    // restriction check.
    gpb_client::LoginResponse loginReply(quint64 userId)
    {
        gpb_client::LoginResponse reply;
        reply.set_last_user_id(userId);
        reply.set_user_allowed(true);
        reply.set_last_model_version(7);
        return reply;
    }

    gpb_client::TickleResponse tickleReply(int model)
    {
        gpb_client::TickleResponse reply;
        reply.set_last_model_version(model);
        reply.set_user_locked(false);
        return reply;
    }

    // The object is keyed by request code, with an array of answers for each. An array with one
    // answer also serves a repeated request, which the test that logs on twice relies on.
    void script(const QJsonObject &replies) { m_server->setScript(QJsonObject{{QStringLiteral("replies"), replies}}); }

    QList<vttest::BinaryRequestRecord> requestsOf(const QString &code) const
    {
        QList<vttest::BinaryRequestRecord> found;
        for (const vttest::BinaryRequestRecord &r : m_server->requests())
            if (r.code == code)
                found.append(r);
        return found;
    }

    // The order of these members matters. m_security takes its data root from m_world, m_sleeps
    // refers to m_sleeper, and m_connection comes last so that it is destroyed first, while the
    // catalog, display and security object it was given still exist.
    vttest::LogCapture m_log;
    transfertest::TlsWorld m_world;
    QTemporaryDir m_prefsDir;
    TestSecurity m_security{m_world.dataRoot()};
    RecordingSleeper m_sleeper;
    VT::TransferSleeper::Override m_sleeps{m_sleeper};
    std::unique_ptr<BinaryProtocolStandin> m_server;
    FakeCatalog m_catalog;
    FakeDisplay m_display;
    std::unique_ptr<VT::ServerConnection> m_connection;
};

} // namespace transfertest
