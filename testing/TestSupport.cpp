/*
 * Gives the tests their file helpers, waiting loops, program runs and reruns of a test in a child
 * process. Program runs and reruns both end in collectRun, so one place decides what counts as
 * success. A rerun starts the test program again with a filter for the current test and puts that
 * test's name into the child's environment; the same call made inside the child finds the name,
 * returns false and lets the body run there.
 */
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace vttest {

QString binaryDir()
{
    return qEnvironmentVariable("VTCLD_BINARY_DIR");
}
QString sourceDir()
{
    return qEnvironmentVariable("VTCLD_SOURCE_DIR");
}
QString vtcldBinary()
{
    return binaryDir() + QStringLiteral("/vtcld");
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QStringList machineSystemListing()
{
    QStringList names;
    for (const char *folder : {"/etc", "/usr/local", "/run", "/run/mount"}) {
        const QDir dir(QString::fromLatin1(folder));
        // A missing folder still adds an entry, such as "/run/mount (none)", so that a test which
        // creates it gets a different listing afterwards.
        if (!dir.exists()) {
            names << QStringLiteral("%1 (none)").arg(dir.path());
            continue;
        }
        for (const QString &name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            names << dir.path() + QLatin1Char('/') + name;
    }
    return names;
}

QByteArray patternBytes(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Xorshift turns a zero state into zero for ever, so the state has to start nonzero; seed 0
    // starts from the constant itself. Each step keeps the full 32-bit state and stores just its
    // low byte.
    quint32 x = 2463534242u + quint32(seed);
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x);
    }
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    // The result is not looked at because a folder that could not be made lets the open below
    // fail.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

bool processEventsUntil(const std::function<bool()> &condition, int timeoutMs)
{
    constexpr int kSliceMs = 20;
    QDeadlineTimer deadline(timeoutMs);
    // The condition comes before the deadline, so one that already holds succeeds even with a
    // time-out of 0.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, kSliceMs);
        // processEvents returns at once when nothing is pending, so without this 5 ms sleep the
        // loop would spin at full load.
        QThread::msleep(kSliceMs / 4);
    }
    return true;
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs, int pollMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(pollMs);
    }
    return true;
}

bool installPrivateFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).path());
    // QFile::copy does not overwrite, so an existing target makes this return false and keeps its
    // content and permissions.
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
}

QList<qint64> processesWithArgument(const QByteArray &argument)
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        // Folders of /proc that are no process, such as "sys", fail the number conversion.
        if (!ok)
            continue;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(entry));
        // The arguments in cmdline are separated by NUL bytes, so whole arguments are compared:
        // "41.3" does not match "41.35". A process that has ended since the listing fails to open
        // and is left out.
        if (file.open(QIODevice::ReadOnly) && file.readAll().split('\0').contains(argument))
            pids.append(pid);
    }
    return pids;
}

namespace {
// Feeds the input to a process that was asked to start and collects its run.
ProgramRun collectRun(QProcess &process, const QByteArray &input, int timeoutMs)
{
    ProgramRun run;
    if (!process.waitForStarted(timeoutMs)) {
        run.errorOutput = process.errorString().toLocal8Bit();
        return run;
    }
    process.write(input);
    // Gives the program the end of its input; one that reads until then would otherwise wait for
    // the whole time-out.
    process.closeWriteChannel();
    const bool ended = process.waitForFinished(timeoutMs);
    run.ok = ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run.output = process.readAllStandardOutput();
    run.errorOutput = process.readAllStandardError();
    if (!ended)
        run.errorOutput += process.errorString().toLocal8Bit();
    return run;
}
} // namespace

ProgramRun runProgram(const QString &program, const QStringList &arguments, const QByteArray &input, int timeoutMs)
{
    // When the time-out passes, the program may still be running; the QProcess destructor then
    // kills it on return.
    QProcess process;
    process.start(program, arguments);
    return collectRun(process, input, timeoutMs);
}

ProgramRun runPython(const QString &script, const QStringList &arguments)
{
    return runProgram(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + arguments);
}

QByteArray outputOrFail(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    const ProgramRun run = runProgram(program, arguments, input);
    if (!run.ok) {
        // ADD_FAILURE does not leave the test, so the caller goes on with the empty bytes.
        ADD_FAILURE() << program.toStdString() << ' ' << arguments.join(QLatin1Char(' ')).toStdString()
                      << " failed: " << run.errorOutput.toStdString();
        return {};
    }
    return run.output;
}

namespace {
const QString kTestChildVariable = QStringLiteral("VTTEST_CHILD_OF_TEST");

QString currentTestName()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name())
                : QString();
}
} // namespace

namespace {

// Runs the current test alone in a child of the test program, started by
// `wrapper` (empty: directly) with the program and its arguments after it.
bool runCurrentTestInChild(QProcessEnvironment environment, const QStringList &wrapper, int timeoutMs)
{
    const QString test = currentTestName();
    // Outside a running test the name is empty and equals the unset variable, so the caller runs
    // its body in this process.
    if (qEnvironmentVariable(kTestChildVariable.toLatin1().constData()) == test)
        return false;
    environment.insert(kTestChildVariable, test);
    QStringList command = wrapper;
    command << QCoreApplication::applicationFilePath() << QStringLiteral("--gtest_filter=") + test;
    QProcess child;
    child.setProcessEnvironment(environment);
    // start takes the list by reference and so sees it after takeFirst: without a wrapper the
    // program is the test binary and the filter its one argument; with one, the wrapper gets both.
    child.start(command.takeFirst(), command);
    const ProgramRun run = collectRun(child, QByteArray(), timeoutMs);
    if (!run.ok)
        ADD_FAILURE() << "the test failed in its child process:\n"
                      << run.output.constData() << run.errorOutput.constData();
    return true;
}

} // namespace

bool handedToChildProcess(QProcessEnvironment environment, int timeoutMs)
{
    return runCurrentTestInChild(std::move(environment), {}, timeoutMs);
}

bool handedToPrivateNetworkChild(int timeoutMs)
{
    return runCurrentTestInChild(QProcessEnvironment::systemEnvironment(),
                                 {sourceDir() + QStringLiteral("/testing/with-private-network.sh")}, timeoutMs);
}

} // namespace vttest
