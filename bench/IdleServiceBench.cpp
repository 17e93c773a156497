// The idle service beside peer agents: memory and processor use of the real
// vtcld, started in the sandbox with a preferences file and left alone, and
// of cf-execd + cf-serverd and of zabbix_agentd, each started in the same
// window with a configuration of its own in a temporary folder. Needs root
// (the sandbox makes a private mount namespace).
//
// The peers come from the Debian packages cfengine3 and zabbix-agent:
//   sudo scripts/bench-peers.sh
// installs them without starting their system services; a peer that is not
// installed is left out (its counters are missing).
//
// Counters of BM_IdleService, per agent (vtcld_, cfengine_, zabbix_; a peer's
// figures are the sums over all of its processes):
//   *_rss_kb      resident set (counts every touched page of shared libraries)
//   *_pss_kb      proportional set (shared pages divided among their users)
//   *_private_kb  pages no other process maps
//   *_cpu_pct     share of one core used while idle (the scheduler's run
//                 time of every thread alive at the end, in nanoseconds)
//   *_rss_ratio, *_pss_ratio, *_private_ratio, *_cpu_ratio
//                 vtcld's figure / the peer's (below 1: vtcld uses less)
//
// When VTCLD_BASELINE_BINARY names another build of vtcld (for example one of
// the current main), it idles beside in a sandbox of its own and is reported
// as a peer named baseline_.
//
// MALLOC_CONF in the benchmark's environment reaches the sandboxed vtcld,
// after the allocator settings built into it, so that other settings can be
// measured without a rebuild.
//
// BM_ExecToFirstLogLine: the time from the exec of the program inside the
// sandbox to the first line in its log, median of several alternating starts of this build's
// vtcld and, when VTCLD_BASELINE_BINARY names one (for example a build of the
// current main), of that binary:
//   vtcld_ms, baseline_ms, ratio (vtcld / baseline; below 1: faster).

#include "bench/ProcFiles.h"
#include "bench/SandboxBench.h"
#include "testing/Sandbox.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kSettleSeconds = 5; // start-up work of every agent is done
constexpr int kIdleSeconds = 60;  // seconds measured after that
constexpr int kStartRuns = 9;     // starts of each binary for the median
constexpr int kLogPollUs = 200;
const char kPreferences[] = "[General]\ndebugLevel=10\n";

struct Footprint
{
    double rssKb = 0;
    double pssKb = 0;
    double privateKb = 0;
    qint64 cpuNs = 0;
};

qint64 smapsValueKb(qint64 pid, const QByteArray &key)
{
    return vtbench::procValueKb(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), key);
}

// The fields after the command name of /proc/PID/stat (the name may hold
// blanks); field 0 is the state.
QList<QByteArray> statFields(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = f.readAll();
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}

// The process and all its descendants that are alive now.
std::vector<qint64> processTree(qint64 root)
{
    std::vector<std::pair<qint64, qint64>> parentOf; // pid, ppid
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (ok)
            parentOf.emplace_back(pid, statFields(pid).value(1).toLongLong());
    }
    std::vector<qint64> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto &[pid, ppid] : parentOf)
            if (ppid == tree[i])
                tree.push_back(pid);
    return tree;
}

// Run time of the process's threads in nanoseconds: the clock ticks of
// /proc/PID/stat are 10 ms, too coarse for an idle minute.
qint64 cpuNs(qint64 pid)
{
    qint64 sum = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks + QLatin1Char('/') + task + QStringLiteral("/schedstat"));
        if (f.open(QIODevice::ReadOnly))
            sum += f.readAll().split(' ').value(0).toLongLong();
    }
    return sum;
}

Footprint footprint(const std::vector<qint64> &pids)
{
    Footprint sum;
    for (qint64 pid : pids) {
        if (statFields(pid).isEmpty())
            continue;
        sum.cpuNs += cpuNs(pid);
        sum.rssKb += double(std::max<qint64>(0, smapsValueKb(pid, "Rss")));
        sum.pssKb += double(std::max<qint64>(0, smapsValueKb(pid, "Pss")));
        sum.privateKb += double(std::max<qint64>(0, smapsValueKb(pid, "Private_Clean"))
                                + std::max<qint64>(0, smapsValueKb(pid, "Private_Dirty")));
    }
    return sum;
}

// A port of 127.0.0.1 that is free now, below the kernel's usual ephemeral
// range (zabbix_agentd takes none above 32767); never the same one twice, so
// two agents that start at once do not race for one port.
quint16 freePort()
{
    static quint16 next = 21000;
    while (next < 32767) {
        const quint16 port = next++;
        QTcpServer server;
        if (server.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// A peer agent: one or more foreground processes started from a temporary
// folder, stopped with SIGTERM (then SIGKILL) when the object goes.
class PeerAgent
{
public:
    bool isValid() const { return !m_processes.empty(); }
    QString folder() const { return m_dir.path(); }

    bool start(const QString &program, const QStringList &arguments, const QStringList &environment = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &pair : environment)
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(m_dir.path());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(m_dir.filePath(QFileInfo(program).fileName() + QStringLiteral(".out")));
        process->start(program, arguments);
        if (!process->waitForStarted(kStartTimeoutMs))
            return false;
        m_processes.push_back(std::move(process));
        return true;
    }

    bool allRunning() const
    {
        return std::all_of(m_processes.begin(), m_processes.end(),
                           [](const auto &process) { return process->state() == QProcess::Running; });
    }

    std::vector<qint64> pids() const
    {
        std::vector<qint64> all;
        for (const auto &process : m_processes)
            for (qint64 pid : processTree(process->processId()))
                all.push_back(pid);
        return all;
    }

    ~PeerAgent()
    {
        for (const auto &process : m_processes)
            process->terminate();
        for (const auto &process : m_processes)
            if (!process->waitForFinished(kStartTimeoutMs))
                process->kill();
    }

private:
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

QString installed(const QString &name)
{
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                                 QStringLiteral("/sbin"), QStringLiteral("/var/lib/cfengine3/bin")});
}

// cf-serverd and cf-execd on a policy that promises nothing, with a work
// folder of their own, the server on a free port of 127.0.0.1 and the
// executor on a schedule that never comes.
std::unique_ptr<PeerAgent> startCfengine()
{
    const QString serverd = installed(QStringLiteral("cf-serverd"));
    const QString execd = installed(QStringLiteral("cf-execd"));
    const QString key = installed(QStringLiteral("cf-key"));
    if (serverd.isEmpty() || execd.isEmpty())
        return nullptr;
    auto agent = std::make_unique<PeerAgent>();
    const QString work = agent->folder() + QStringLiteral("/work");
    const QString inputs = work + QStringLiteral("/inputs");
    for (const char *sub : {"/inputs", "/outputs", "/ppkeys", "/bin"})
        QDir().mkpath(work + QLatin1String(sub));
    // Its keys must be private, and it validates the policy with the
    // cf-promises of its work folder.
    QFile::setPermissions(work, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(work + QStringLiteral("/ppkeys"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString promisesTool = installed(QStringLiteral("cf-promises"));
    if (!promisesTool.isEmpty())
        QFile::link(promisesTool, work + QStringLiteral("/bin/cf-promises"));
    const QByteArray policy = QStringLiteral("body common control { bundlesequence => { \"idle\" }; }\n"
                                             "bundle agent idle { }\n"
                                             "body server control {\n"
                                             "  port => \"%1\";\n"
                                             "  bindtointerface => \"127.0.0.1\";\n"
                                             "  allowconnects => { \"127.0.0.1\" };\n"
                                             "}\n"
                                             "body executor control { schedule => { \"never_scheduled\" }; }\n")
                                  .arg(freePort())
                                  .toUtf8();
    const QString promises = inputs + QStringLiteral("/promises.cf");
    if (!writeFile(promises, policy))
        return nullptr;
    const QStringList env{QStringLiteral("CFENGINE_TEST_OVERRIDE_WORKDIR=") + work};
    if (!key.isEmpty()) {
        QProcess keys;
        QProcessEnvironment keyEnv = QProcessEnvironment::systemEnvironment();
        keyEnv.insert(QStringLiteral("CFENGINE_TEST_OVERRIDE_WORKDIR"), work);
        keys.setProcessEnvironment(keyEnv);
        keys.start(key, {});
        keys.waitForFinished(kStartTimeoutMs);
    }
    if (!agent->start(serverd, {QStringLiteral("--no-fork"), QStringLiteral("-f"), promises}, env)
        || !agent->start(execd, {QStringLiteral("--no-fork"), QStringLiteral("-f"), promises}, env))
        return nullptr;
    return agent;
}

// zabbix_agentd in the foreground with its default number of listeners on a
// free port of 127.0.0.1, passive checks only.
std::unique_ptr<PeerAgent> startZabbix()
{
    const QString agentd = installed(QStringLiteral("zabbix_agentd"));
    if (agentd.isEmpty())
        return nullptr;
    auto agent = std::make_unique<PeerAgent>();
    const QString dir = agent->folder();
    const QByteArray config = QStringLiteral("LogFile=%1/zabbix_agentd.log\n"
                                             "PidFile=%1/zabbix_agentd.pid\n"
                                             "ListenIP=127.0.0.1\n"
                                             "ListenPort=%2\n"
                                             "Server=127.0.0.1\n"
                                             "Hostname=idle-bench\n"
                                             "AllowRoot=1\n")
                                  .arg(dir)
                                  .arg(freePort())
                                  .toUtf8();
    const QString path = dir + QStringLiteral("/zabbix_agentd.conf");
    if (!writeFile(path, config) || !agent->start(agentd, {QStringLiteral("-f"), QStringLiteral("-c"), path}))
        return nullptr;
    return agent;
}

double cpuPercent(qint64 ns)
{
    return 100.0 * double(ns) / 1e9 / kIdleSeconds;
}

double ratio(double ours, double theirs)
{
    return theirs > 0 ? ours / theirs : 0;
}

void reportPeer(benchmark::State &state, const std::string &name, const Footprint &ours, const Footprint &peer,
                qint64 oursNs, qint64 peerNs)
{
    state.counters[name + "_rss_kb"] = peer.rssKb;
    state.counters[name + "_pss_kb"] = peer.pssKb;
    state.counters[name + "_private_kb"] = peer.privateKb;
    state.counters[name + "_cpu_pct"] = cpuPercent(peerNs);
    state.counters[name + "_rss_ratio"] = ratio(ours.rssKb, peer.rssKb);
    state.counters[name + "_pss_ratio"] = ratio(ours.pssKb, peer.pssKb);
    state.counters[name + "_private_ratio"] = ratio(ours.privateKb, peer.privateKb);
    // A peer that used no processor time at all gives no ratio.
    state.counters[name + "_cpu_ratio"] = ratio(double(oursNs), double(peerNs));
}

// Starts program (this build's vtcld when empty) in sandbox and waits until
// it has loaded its trust store and, for this build, until it has said that
// its start-up is done (an unconfigured client retries the CA download for
// several seconds first; that and the giving back of start-up pages are not
// idle work). An older build, which has no such line, gets the settling time
// only.
bool startIdleDaemon(vttest::Sandbox &sandbox, const QString &program)
{
    sandbox.setPreferences(kPreferences);
    if (qEnvironmentVariableIsSet("MALLOC_CONF"))
        sandbox.setEnvironment(QStringLiteral("MALLOC_CONF"), qEnvironmentVariable("MALLOC_CONF"));
    const bool started = program.isEmpty() ? sandbox.start({}) : sandbox.startProgram(program, {});
    if (!started || !sandbox.waitForLogLine(QStringLiteral("SSL trust store updated"), kStartTimeoutMs))
        return false;
    return !program.isEmpty() || sandbox.waitForLogLine(QStringLiteral("Start-up done:"), kStartTimeoutMs);
}

void BM_IdleService(benchmark::State &state)
{
    const QString baselineBinary = QString::fromLocal8Bit(qgetenv("VTCLD_BASELINE_BINARY"));
    for (auto _ : state) {
        vttest::Sandbox sandbox;
        if (!startIdleDaemon(sandbox, {})) {
            state.SkipWithError("vtcld did not start in the sandbox (root needed)");
            return;
        }
        std::unique_ptr<vttest::Sandbox> baseline;
        if (!baselineBinary.isEmpty()) {
            baseline = std::make_unique<vttest::Sandbox>();
            if (!startIdleDaemon(*baseline, baselineBinary)) {
                state.SkipWithError("the baseline vtcld did not start in the sandbox");
                return;
            }
        }
        const std::unique_ptr<PeerAgent> cfengine = startCfengine();
        const std::unique_ptr<PeerAgent> zabbix = startZabbix();
        std::string missing;
        if (!cfengine)
            missing += "cfengine3 ";
        if (!zabbix)
            missing += "zabbix-agent ";
        if (!missing.empty())
            state.SetLabel(missing + "not installed or not started (scripts/bench-peers.sh)");

        const qint64 pid = sandbox.pid();
        QThread::sleep(kSettleSeconds);
        const qint64 oursBefore = footprint({pid}).cpuNs;
        const qint64 cfBefore = cfengine ? footprint(cfengine->pids()).cpuNs : 0;
        const qint64 zbxBefore = zabbix ? footprint(zabbix->pids()).cpuNs : 0;
        const qint64 baseBefore = baseline ? footprint({baseline->pid()}).cpuNs : 0;
        QThread::sleep(kIdleSeconds);
        const Footprint ours = footprint({pid});
        const qint64 oursNs = ours.cpuNs - oursBefore;
        if (baseline) {
            const Footprint base = footprint({baseline->pid()});
            reportPeer(state, "baseline", ours, base, oursNs, base.cpuNs - baseBefore);
            baseline->sendSignal(SIGTERM);
            baseline->waitForExit(kStartTimeoutMs);
        }
        QCoreApplication::processEvents(); // QProcess learns of children that ended
        if (cfengine && !cfengine->allRunning()) {
            state.SkipWithError("a cfengine daemon ended early");
            return;
        }
        if (zabbix && !zabbix->allRunning()) {
            state.SkipWithError("zabbix_agentd ended early");
            return;
        }

        state.counters["vtcld_rss_kb"] = ours.rssKb;
        state.counters["vtcld_pss_kb"] = ours.pssKb;
        state.counters["vtcld_private_kb"] = ours.privateKb;
        state.counters["vtcld_anon_kb"] = double(smapsValueKb(pid, "Anonymous"));
        state.counters["vtcld_cpu_pct"] = cpuPercent(oursNs);
        if (cfengine) {
            const Footprint peer = footprint(cfengine->pids());
            reportPeer(state, "cfengine", ours, peer, oursNs, peer.cpuNs - cfBefore);
        }
        if (zabbix) {
            const Footprint peer = footprint(zabbix->pids());
            reportPeer(state, "zabbix", ours, peer, oursNs, peer.cpuNs - zbxBefore);
        }
        sandbox.sendSignal(SIGTERM);
        sandbox.waitForExit(kStartTimeoutMs);
    }
}
BENCHMARK(BM_IdleService)->Iterations(1)->Unit(benchmark::kSecond);

// Milliseconds from the exec of the program inside the sandbox to the first
// complete line of its log file; negative when none came. A shell notes the
// time just before it execs the program, so that the set-up of the sandbox
// (namespaces, mounts) is not counted.
double execToFirstLogLineMs(const QString &program)
{
    vttest::Sandbox sandbox;
    sandbox.setPreferences(kPreferences);
    QFile log(sandbox.logFile());
    const QString script = QStringLiteral("date +%s%N > /var/run/exec-ns && exec \"$0\"");
    QElapsedTimer clock;
    clock.start();
    if (!sandbox.startProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, program}))
        return -1;
    qint64 lineNs = 0;
    while (clock.elapsed() < kStartTimeoutMs) {
        if (log.isOpen() || log.open(QIODevice::ReadOnly)) {
            log.seek(0);
            if (log.readAll().contains('\n')) {
                lineNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
                break;
            }
        }
        QThread::usleep(kLogPollUs);
    }
    const qint64 execNs = vttest::readFile(sandbox.hostPath(QStringLiteral("/var/run/exec-ns"))).trimmed().toLongLong();
    sandbox.sendSignal(SIGTERM);
    sandbox.waitForExit(kStartTimeoutMs);
    return lineNs > 0 && execNs > 0 ? double(lineNs - execNs) / 1e6 : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

void BM_ExecToFirstLogLine(benchmark::State &state)
{
    const QString ours = vttest::vtcldBinary();
    const QString baseline = QString::fromLocal8Bit(qgetenv("VTCLD_BASELINE_BINARY"));
    for (auto _ : state) {
        std::vector<double> oursMs;
        std::vector<double> baselineMs;
        for (int i = 0; i < kStartRuns; ++i) {
            oursMs.push_back(execToFirstLogLineMs(ours));
            if (!baseline.isEmpty())
                baselineMs.push_back(execToFirstLogLineMs(baseline));
        }
        if (std::any_of(oursMs.begin(), oursMs.end(), [](double ms) { return ms < 0; })) {
            state.SkipWithError("vtcld wrote no log line in the sandbox (root needed)");
            return;
        }
        state.counters["vtcld_ms"] = median(oursMs);
        if (!baseline.isEmpty()) {
            state.counters["baseline_ms"] = median(baselineMs);
            state.counters["ratio"] = ratio(median(oursMs), median(baselineMs));
        } else {
            state.SetLabel("set VTCLD_BASELINE_BINARY to compare with another build");
        }
    }
}
BENCHMARK(BM_ExecToFirstLogLine)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    vtbench::pointSandboxAtBuildTree();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
