/*
 * Runs external programs through QProcess and blocks the caller until the program ends or the
 * time-out passes. Callers use the two free functions, which load one shared executor pointer and
 * hand the call to it, or to a ProcessExecutor on the stack when the pointer is null. The pointer
 * is atomic, so it can be swapped while other threads start programs.
 */
#include "QtClient/FilesetContainer/ProcessExecutor.h"

#include <QProcess>

#include <atomic>

namespace VT {

namespace {

std::atomic<ProcessExecutorInterface *> &executorSlot()
{
    static std::atomic<ProcessExecutorInterface *> installed{nullptr};
    return installed;
}

ProcessExecutorInterface *installedExecutor()
{
    return executorSlot().load(std::memory_order_acquire);
}

} // namespace

ProcessExecutorInterface::~ProcessExecutorInterface() = default;

// A program that cannot be started also gives false. The output is overwritten in either case, so
// after a time-out it holds what had arrived by then. The QProcess destructor ends a program that
// is still running.
bool ProcessExecutor::run(const QString &program, const QStringList &arguments, int timeoutMs, QByteArray &output)
{
    QProcess process;
    process.start(program, arguments, QIODevice::ReadOnly);
    const bool finished = process.waitForFinished(timeoutMs);
    output = process.readAllStandardOutput();
    return finished;
}

bool ProcessExecutor::runWithInput(const QString &program, const QStringList &arguments, int timeoutMs,
                                   const QByteArray &input, QByteArray &output)
{
    QProcess process;
    process.start(program, arguments, QIODevice::ReadWrite | QIODevice::Unbuffered);
    process.waitForStarted(timeoutMs);
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    const bool finished = process.waitForFinished(timeoutMs);
    output = process.readAllStandardOutput();
    return finished;
}

bool executeProcess(const QString &program, const QStringList &arguments, int timeoutMs, QByteArray &output)
{
    if (ProcessExecutorInterface *executor = installedExecutor())
        return executor->run(program, arguments, timeoutMs, output);
    ProcessExecutor executor;
    return executor.run(program, arguments, timeoutMs, output);
}

bool executeProcessWithInput(const QString &program, const QStringList &arguments, int timeoutMs,
                             const QByteArray &input, QByteArray &output)
{
    if (ProcessExecutorInterface *executor = installedExecutor())
        return executor->runWithInput(program, arguments, timeoutMs, input, output);
    ProcessExecutor executor;
    return executor.runWithInput(program, arguments, timeoutMs, input, output);
}

void setProcessExecutor(ProcessExecutorInterface *executor)
{
    // The release store pairs with the acquire load in installedExecutor(), so a thread that sees
    // the pointer also sees the executor fully constructed.
    executorSlot().store(executor, std::memory_order_release);
}

void resetProcessExecutor()
{
    executorSlot().store(nullptr, std::memory_order_release);
}

} // namespace VT
