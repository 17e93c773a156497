/*
 * Builds the command line that runs a program inside a sandbox script, then follows that child
 * through its signals, output and log file. Files and options are laid down first, start() or
 * startProgram() launches, and the wait methods poll or block with a time-out. Output is gathered
 * in two buffers that only grow, so a reader sees what was printed from the start. runTool() and
 * finishRun() wrap this into one run with a result.
 */
#include "testing/Sandbox.h"

#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <signal.h>

namespace vttest {

namespace {
constexpr int kPollIntervalMs = 50;
constexpr int kKillTimeoutMs = 10000;
} // namespace

Sandbox::Sandbox()
{
    process.setProcessChannelMode(QProcess::SeparateChannels);
}

Sandbox::Sandbox(const Sandbox &sharedWith)
    : dir(QString())
    , sharedRoot(sharedWith.root())
{
    // root() answers with sharedRoot here, so this object's own temporary folder is not needed.
    // The sandbox that owns the root must outlive this one, as its end removes the shared folders.
    dir.remove();
    process.setProcessChannelMode(QProcess::SeparateChannels);
}

// The child is killed before the members are destroyed, so it no longer writes below the temporary
// folder while that is removed.
Sandbox::~Sandbox()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kKillTimeoutMs);
    }
}

bool Sandbox::setPreferences(const QByteArray &iniText)
{
    return writeFile(hostPath(QStringLiteral("/usr/local/etc/vtcld.plist")), iniText);
}

bool Sandbox::installClientIdentity(const QString &certificatePath, const QString &keyPath, const QStringList &caPaths)
{
    const QString dataRoot = hostPath(QStringLiteral("/var/Vantrell"));
    bool ok = installPrivateFile(certificatePath, dataRoot + QStringLiteral("/client.crt"))
              && installPrivateFile(keyPath, dataRoot + QStringLiteral("/client.key"));
    for (qsizetype i = 0; ok && i < caPaths.size(); ++i)
        ok = installPrivateFile(caPaths.at(i), dataRoot + QStringLiteral("/trust_store/ca%1.crt").arg(i));
    return ok
           && QFile::setPermissions(dataRoot + QStringLiteral("/trust_store"),
                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void Sandbox::setEnvironment(const QString &name, const QString &value)
{
    options << QStringLiteral("--env") << name + QLatin1Char('=') + value;
}

bool Sandbox::start(const QStringList &arguments)
{
    return startProgram(vtcldBinary(), arguments);
}

// With one missing folder /x the command becomes: without-folders.sh /x -- sandbox.sh --root R,
// the options, -- and the program with its arguments.
bool Sandbox::startProgram(const QString &program, const QStringList &arguments)
{
    const QString sandboxScript = sourceDir() + QStringLiteral("/testing/sandbox.sh");
    QStringList args{QStringLiteral("--root"), root()};
    args << options << QStringLiteral("--") << program << arguments;
    if (missingFolders.isEmpty()) {
        process.start(sandboxScript, args);
    } else {
        process.start(sourceDir() + QStringLiteral("/testing/without-folders.sh"),
                      QStringList(missingFolders) << QStringLiteral("--") << sandboxScript << args);
    }
    if (!process.waitForStarted()) {
        err += "cannot start the sandbox: " + process.errorString().toUtf8() + "\n";
        return false;
    }
    // QProcess gives 0 once the child has ended, so the number is saved for pid().
    startedPid = process.processId();
    return true;
}

bool Sandbox::sendSignal(int signum)
{
    // kill() with 0 would signal the test's own process group, so nothing is sent before a start.
    const qint64 id = pid();
    return id > 0 && ::kill(pid_t(id), signum) == 0;
}

bool Sandbox::waitForExit(int timeoutMs)
{
    // waitForFinished() returns false for a process that has already ended, hence the look at the
    // state first.
    const bool ended = process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
    return ended;
}

QByteArray Sandbox::standardOutput()
{
    out += process.readAllStandardOutput();
    return out;
}

QByteArray Sandbox::standardError()
{
    err += process.readAllStandardError();
    return err;
}

bool Sandbox::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    return waitUntil(condition, timeoutMs, kPollIntervalMs);
}

bool Sandbox::waitForLogLine(const QString &text, int timeoutMs)
{
    return waitFor([&] { return logText().contains(text); }, timeoutMs);
}

bool Sandbox::waitForOutput(const QByteArray &text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!standardOutput().contains(text)) {
        // Output that came in just before the end or the deadline still counts: the buffer is read
        // once more.
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return standardOutput().contains(text);
        process.waitForReadyRead(kPollIntervalMs);
    }
    return true;
}

QString Sandbox::logText() const
{
    return QString::fromUtf8(readFile(logFile()));
}

ToolRun runTool(const QStringList &arguments, int timeoutMs)
{
    Sandbox sandbox;
    return finishRun(sandbox, sandbox.start(arguments), timeoutMs);
}

ToolRun finishRun(Sandbox &sandbox, bool started, int timeoutMs)
{
    ToolRun run;
    if (!started) {
        run.err = sandbox.standardError();
        return run;
    }
    run.finished = sandbox.waitForExit(timeoutMs) && sandbox.exitStatus() == QProcess::NormalExit;
    run.exitCode = sandbox.exitCode();
    run.out = sandbox.standardOutput();
    run.err = sandbox.standardError();
    return run;
}

} // namespace vttest
