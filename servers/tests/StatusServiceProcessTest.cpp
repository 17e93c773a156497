// The real vtcld in the sandbox: the imaging-mode status port answered over
// TCP and announced through a private avahi-daemon on a private bus
// (testing/with-private-avahi.sh), a port change moving both, and the
// DNS-SD daemon going away.
#include "testing/Sandbox.h"
#include "testing/StatusPeer.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Starts the program as a child process and judges it from outside, through its log, a TCP client
// and avahi-browse. Both tests write the preferences before the start, then wait for a log line
// that shows how far the program has come, and probe port and announcement after that. The
// fixture's sandbox holds the preferences, the log and the process, as well as the bus socket that
// browse() needs, so browsing makes sense only once the wrapper script is running. stop() comes
// last and checks the exit code.
constexpr int kStartTimeoutMs = 60000;
constexpr int kStopTimeoutMs = 30000;

// Every avahi-daemon on the loopback interface sees the others' services, so
// each run names its client apart.
QByteArray clientName(const char *test)
{
    // With process id 4711, "imaging" becomes "imaging-4711", so two runs at the same time do not
    // take each other's service for their own.
    return QByteArray(test) + '-' + QByteArray::number(QCoreApplication::applicationPid());
}

QByteArray preferences(const QByteArray &name, quint16 monitorPort)
{
    // The name goes in as vtUser and is expected back in two places: as the DNS-SD service name
    // and as clientName in the status reply.
    return "[General]\ndebugLevel=99\nvtUser=" + name
           + "\nsyncComputerName=0\nserver=127.0.0.1\nmonitorPort=" + QByteArray::number(monitorPort) + "\n";
}

class StatusServiceProcessTest : public ::testing::Test
{
protected:
    // avahi-browse's resolved lines ("=;lo;IPv4;name;_vtcld._tcp;local;host;address;port;txt")
    // for the service type, asked on the sandbox's private bus.
    QList<QByteArrayList> browse() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // avahi-browse runs outside the sandbox, so it needs the socket's path on the host.
        // Without this variable it would ask the machine's own system bus.
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + sandbox.hostPath(QStringLiteral("/var/run/test-bus.sock")));
        QProcess process;
        process.setProcessEnvironment(environment);
        // -t makes avahi-browse exit after listing what is there now; without it the wait below
        // would run to its timeout. -r resolves the services and -p prints the fields separated by
        // semicolons.
        process.start(QStringLiteral("avahi-browse"), {QStringLiteral("-rtp"), QStringLiteral("_vtcld._tcp")});
        if (!process.waitForFinished(30000))
            process.kill();
        QList<QByteArrayList> resolved;
        for (const QByteArray &line : process.readAllStandardOutput().split('\n'))
            if (line.startsWith("=;"))
                resolved << line.split(';');
        return resolved;
    }

    bool announced(const QByteArray &name, quint16 port) const
    {
        // Counted from 0, field 3 is the name and field 8 the port. The size check keeps a line
        // that was cut short from being read past its end.
        for (const QByteArrayList &fields : browse())
            if (fields.size() > 8 && fields.at(3) == name && fields.at(8) == QByteArray::number(port))
                return true;
        return false;
    }

    bool startsWithPrivateAvahi(const QStringList &arguments)
    {
        return sandbox.startProgram(
            QStringLiteral("bash"),
            QStringList{vttest::sourceDir() + QStringLiteral("/testing/with-private-avahi.sh"), vttest::vtcldBinary()}
                + arguments);
    }

    // The ASSERT macros return from this helper and not from the calling test, so it stands as the
    // last statement there.
    void stop()
    {
        ASSERT_TRUE(sandbox.sendSignal(SIGTERM));
        ASSERT_TRUE(sandbox.waitForExit(kStopTimeoutMs)) << sandbox.logText().toStdString();
        EXPECT_EQ(sandbox.exitCode(), 0) << sandbox.standardError().toStdString();
    }

    vttest::Sandbox sandbox;
};

TEST_F(StatusServiceProcessTest, ImagingModeListensAnnouncesAndFollowsThePort)
{
    const QByteArray name = clientName("imaging");
    const quint16 first = vttest::freeLocalPort();
    ASSERT_TRUE(sandbox.setPreferences(preferences(name, first)));
    ASSERT_TRUE(startsWithPrivateAvahi({QStringLiteral("--imaging")}));
    ASSERT_TRUE(
        sandbox.waitForLogLine(QStringLiteral("Status Server listening on port: %1").arg(first), kStartTimeoutMs))
        << sandbox.logText().toStdString() << sandbox.standardError().toStdString();
    // The log line tells of the listening socket, not of the announcement, which may show up
    // later; hence the polling.
    EXPECT_TRUE(vttest::waitUntil([&] { return announced(name, first); }, kStartTimeoutMs, 100));

    {
        vttest::StatusClient client;
        ASSERT_TRUE(client.connectTo(first));
        // 77 is the value expected back as echo. The second exchange sends 78, so the two replies
        // cannot be confused.
        ASSERT_TRUE(client.send(vttest::statusRequestBytes({"VtMG", 0, 77, 1})));
        const std::optional<vttest::StatusReply> reply = client.readReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->echo, 77u);
        EXPECT_EQ(QJsonDocument::fromJson(reply->payload).object().value("clientName").toString(),
                  QString::fromLatin1(name));
    }

    // The preferences are read again at every worklist pass.
    const quint16 second = vttest::freeLocalPort();
    // The program is not restarted: the new port has to be picked up by the running process.
    ASSERT_TRUE(sandbox.setPreferences(preferences(name, second)));
    ASSERT_TRUE(
        sandbox.waitForLogLine(QStringLiteral("Status Server listening on port: %1").arg(second), kStartTimeoutMs))
        << sandbox.logText().toStdString();
    EXPECT_TRUE(vttest::waitUntil([&] { return announced(name, second); }, kStartTimeoutMs, 100));
    EXPECT_FALSE(announced(name, first));
    EXPECT_FALSE(vttest::acceptsConnections(first));

    // The DNS-SD daemon goes away: one log line, and the status port works on.
    const qint64 avahi =
        vttest::readFile(sandbox.hostPath(QStringLiteral("/var/run/test-avahi.pid"))).trimmed().toLongLong();
    // A missing or garbled pid file converts to 0, and kill() with 0 would signal the test's own
    // process group, so this check must come before it.
    ASSERT_GT(avahi, 0);
    ASSERT_EQ(::kill(pid_t(avahi), SIGTERM), 0);
    const QString dropped =
        QStringLiteral("the DNS-SD daemon ended the registration of \"%1\"").arg(QString::fromLatin1(name));
    ASSERT_TRUE(sandbox.waitForLogLine(dropped, kStartTimeoutMs)) << sandbox.logText().toStdString();
    {
        vttest::StatusClient client;
        ASSERT_TRUE(client.connectTo(second));
        ASSERT_TRUE(client.send(vttest::statusRequestBytes({"VtGP", 0, 78, 1})));
        const std::optional<vttest::StatusReply> reply = client.readReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->echo, 78u);
    }
    // Counted after another full status exchange, so that a repeated line has had time to appear.
    EXPECT_EQ(sandbox.logText().count(dropped), 1);
    stop();
}

TEST_F(StatusServiceProcessTest, WithoutImagingModeNothingListensOrIsAnnounced)
{
    const QByteArray name = clientName("plain");
    const quint16 port = vttest::freeLocalPort();
    ASSERT_TRUE(sandbox.setPreferences(preferences(name, port)));
    ASSERT_TRUE(startsWithPrivateAvahi({}));
    // There is no listening line to wait for here. This one shows that startup has got far enough;
    // before it, the checks for absence would pass without proving anything.
    ASSERT_TRUE(sandbox.waitForLogLine(QStringLiteral("Using period of 3600000 ms for the user notifications"),
                                       kStartTimeoutMs))
        << sandbox.logText().toStdString();
    EXPECT_FALSE(vttest::acceptsConnections(port));
    EXPECT_FALSE(announced(name, port));
    EXPECT_FALSE(sandbox.logText().contains(QStringLiteral("Status Server listening")));
    stop();
}

} // namespace
