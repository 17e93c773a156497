// The real vtcld in the sandbox holds the file-serving engine idle: no port
// of the engine is open and none of its threads runs.
#include "testing/Sandbox.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Observes the sandboxed daemon from outside, by its pid: ss lists its TCP listeners and /proc its
// threads. The test gives the daemon a kiosk port, polls until that port shows up among the
// listeners, and only then compares the listener list and the thread names with what an idle
// engine allows. The helpers return one snapshot per call and keep no state, so repeating them is
// the only way to wait. Last, SIGTERM has to end the process within the stop limit.
constexpr int kStartTimeoutMs = 60000;
constexpr int kStopTimeoutMs = 30000;

quint16 freePort()
{
    // With no port given, the system picks a free one. The probe closes on return, which lets the
    // daemon bind the same number.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// The local addresses ("127.0.0.1:20020") of every TCP listener that the
// process holds, from ss -ltnp.
QStringList listenersOf(qint64 pid)
{
    QProcess ss;
    ss.start(QStringLiteral("ss"), {QStringLiteral("-ltnpH")});
    // A failure becomes a list entry, because an empty list would read as a process without
    // listeners.
    if (!ss.waitForFinished(10000))
        return {QStringLiteral("ss did not finish")};
    QStringList addresses;
    // The trailing comma keeps pid 12 from matching pid=123.
    const QByteArray marker = "pid=" + QByteArray::number(pid) + ',';
    for (const QByteArray &line : ss.readAllStandardOutput().split('\n')) {
        if (!line.contains(marker))
            continue;
        // ss pads its columns with spaces; once collapsed, the fields are state, two queue sizes,
        // then the local address at index 3.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3)
            addresses << QString::fromLatin1(fields.at(3));
    }
    return addresses;
}

QStringList threadNamesOf(qint64 pid)
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        // A thread may end between the listing and this open; it is then left out.
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll().trimmed());
    }
    return names;
}

TEST(FileServingIdleProcess, TheDaemonOpensNoPortOfTheEngineAndRunsNoThreadOfIt)
{
    vttest::Sandbox sandbox;
    ASSERT_TRUE(sandbox.isValid());
    const quint16 kioskPort = freePort();
    ASSERT_TRUE(sandbox.setPreferences("[General]\ndebugLevel=99\nvtUser=idle-engine\nsyncComputerName=0\n"
                                       "server=127.0.0.1\nkioskPort="
                                       + QByteArray::number(kioskPort) + "\n"));
    ASSERT_TRUE(sandbox.start({}));
    const QString kiosk = QStringLiteral("127.0.0.1:%1").arg(kioskPort);
    // Once the kiosk listens, start-up has passed every place that could
    // start the engine.
    ASSERT_TRUE(vttest::Sandbox::waitFor([&] { return listenersOf(sandbox.pid()).contains(kiosk); }, kStartTimeoutMs))
        << sandbox.logText().toStdString();
    // Equality also catches a listener on an unexpected port or address, and a second one on the
    // kiosk port.
    EXPECT_EQ(listenersOf(sandbox.pid()), QStringList{kiosk});
    for (const QString &name : threadNamesOf(sandbox.pid())) {
        EXPECT_FALSE(name.startsWith(QStringLiteral("IOThread_"))) << qPrintable(name);
        EXPECT_FALSE(name.startsWith(QStringLiteral("Worker["))) << qPrintable(name);
        EXPECT_NE(name, QStringLiteral("Loader"));
        EXPECT_NE(name, QStringLiteral("Status"));
    }
    ASSERT_TRUE(sandbox.sendSignal(SIGTERM));
    ASSERT_TRUE(sandbox.waitForExit(kStopTimeoutMs)) << sandbox.logText().toStdString();
}

} // namespace
