#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

namespace vttest {

// Folder of the build tree (for the vtcld binary and generated files) and of
// the source tree (for fixtures and scripts); ctest passes both.
QString binaryDir();
QString sourceDir();

// Path of the vtcld executable that tests drive.
QString vtcldBinary();

QByteArray readFile(const QString &path);
// The names in the machine's /etc, /usr/local and /run and in the mount
// tools' table folder: what a test that mounts must leave as it found them.
QStringList machineSystemListing();
bool writeFile(const QString &path, const QByteArray &data);
// Bytes that differ from position to position and from seed to seed, and do
// not repeat with any buffer size (an xorshift sequence).
QByteArray patternBytes(qsizetype size, int seed = 0);
// Copies a file, making the target's folder first; the copy is readable and
// writable by its owner only (a key or certificate put in place for vtcld).
bool installPrivateFile(const QString &from, const QString &to);

// Runs the calling thread's event loop until the condition holds or the
// time-out has passed; returns the condition's last value.
bool processEventsUntil(const std::function<bool()> &condition, int timeoutMs = 20000);

// Sleeps in slices of pollMs, without running events, until the condition
// (set by another thread or process) holds or the time-out has passed;
// returns whether it holds.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs, int pollMs = 5);

// The pids of the machine's processes one of whose command-line arguments
// equals the text (a test gives its children an argument of their own, such
// as "sleep 41.3", to find what they leave behind).
QList<qint64> processesWithArgument(const QByteArray &argument);

// A helper program (python3, protoc, ...) run to its end.
struct ProgramRun
{
    bool ok = false;        // started, ended by itself in time, exit code 0
    QByteArray output;      // standard output
    QByteArray errorOutput; // standard error, or why it did not start or end
};

// Runs the program with the input on its standard input; blocks the calling
// thread (no event loop) until it ends or the time-out has passed.
ProgramRun runProgram(const QString &program, const QStringList &arguments, const QByteArray &input = {},
                      int timeoutMs = 60000);

// python3 -c script, with the arguments as sys.argv[1:].
ProgramRun runPython(const QString &script, const QStringList &arguments = {});

// The standard output of a run that must succeed; otherwise fails the current
// test with the program's standard error and returns empty bytes.
QByteArray outputOrFail(const QString &program, const QStringList &arguments, const QByteArray &input = {});

// A check that changes process-wide state which cannot be put back (a flag
// set once, a value cached for the run) runs its body in a child process of
// the test program, so the tests after it see the state untouched:
//     if (vttest::handedToChildProcess())
//         return;
//     ... the body; its failures fail the child ...
// In the test program this runs the current test alone in a child process
// with the given environment, reports the child's failure as a failure of
// the test, and returns true; inside that child it returns false.
bool handedToChildProcess(QProcessEnvironment environment = QProcessEnvironment::systemEnvironment(),
                          int timeoutMs = 60000);
// The same in a network namespace of its own with only a loopback
// interface (testing/with-private-network.sh), where the test may listen on
// fixed ports. A test run as root stays root there (it may start the
// sandbox); no user namespace is made for it, which a chroot would refuse.
bool handedToPrivateNetworkChild(int timeoutMs = 120000);

} // namespace vttest
