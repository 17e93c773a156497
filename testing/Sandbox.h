#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

namespace vttest {

// Runs vtcld (or any command) through testing/sandbox.sh: as root, in a
// private mount namespace whose /var/log, /var/run, /var/Vantrell,
// /usr/local/etc and /etc/xdg are folders under root(); XDG_CONFIG_DIRS is
// removed from its environment, so Qt's system-scope settings lie in that
// private /etc/xdg. The process keeps the PID of the started script, so
// signals reach vtcld itself.
class Sandbox
{
public:
    // A new sandbox root, removed with the object; or the root of another
    // sandbox, so that two instances share the same folders.
    Sandbox();
    explicit Sandbox(const Sandbox &sharedWith);
    ~Sandbox();

    bool isValid() const { return !root().isEmpty(); }
    QString root() const { return sharedRoot.isEmpty() ? (dir.isValid() ? dir.path() : QString()) : sharedRoot; }
    // Where a system path of the daemon ("/var/log/vtcld.log") lies outside.
    QString hostPath(const QString &systemPath) const { return root() + systemPath; }
    QString logFile() const { return hostPath(QStringLiteral("/var/log/vtcld.log")); }
    QString pidFile() const { return hostPath(QStringLiteral("/var/run/vtcld.pid")); }

    // Writes the preferences file at vtcld's default path.
    bool setPreferences(const QByteArray &iniText);
    // Puts the client certificate and key in the data root and the CA
    // certificates (PEM files) in its trust store, all owner-only.
    bool installClientIdentity(const QString &certificatePath, const QString &keyPath, const QStringList &caPaths);
    void setEnvironment(const QString &name, const QString &value);
    // A folder outside /var that the run sees as root()/folder (sandbox.sh
    // --private); call before start.
    void addPrivateFolder(const QString &folder) { options << QStringLiteral("--private") << folder; }
    // Runs the sandbox as on a machine that lacks these system folders
    // (testing/without-folders.sh); call before start.
    void setMissingFolders(const QStringList &folders) { missingFolders = folders; }

    // Starts vtcld with the arguments (the program path is added).
    bool start(const QStringList &arguments);
    // Starts any program in the sandbox.
    bool startProgram(const QString &program, const QStringList &arguments);
    // The PID of the started process (kept after it has ended).
    qint64 pid() const { return startedPid; }
    bool sendSignal(int signum);
    // False when the process has not ended within the time-out.
    bool waitForExit(int timeoutMs);
    int exitCode() const { return process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process.exitStatus(); }
    QByteArray standardOutput();
    QByteArray standardError();

    // Polls until the predicate holds or the time-out has passed.
    static bool waitFor(const std::function<bool()> &condition, int timeoutMs);
    bool waitForLogLine(const QString &text, int timeoutMs);
    // Reads standard output until it holds the text.
    bool waitForOutput(const QByteArray &text, int timeoutMs);
    QString logText() const;

private:
    QTemporaryDir dir;
    QString sharedRoot;
    QProcess process;
    qint64 startedPid = 0;
    QStringList options; // sandbox.sh options: --env and --private entries
    QStringList missingFolders;
    QByteArray out;
    QByteArray err;
};

// Runs vtcld in a fresh sandbox to its end (for the one-shot tools).
struct ToolRun
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
ToolRun runTool(const QStringList &arguments, int timeoutMs = 30000);
// Waits for the run a sandbox was asked to start (started: what start or
// startProgram returned) and collects what it printed.
ToolRun finishRun(Sandbox &sandbox, bool started, int timeoutMs);

} // namespace vttest
