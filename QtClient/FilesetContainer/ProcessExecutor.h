#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace VT {

// Runs an auxiliary program with a time-out and collects its standard
// output. A program still running at the time-out is killed.
class ProcessExecutorInterface
{
public:
    // True when the program finished within the time-out (milliseconds).
    virtual bool run(const QString &program, const QStringList &arguments, int timeoutMs, QByteArray &output) = 0;
    // The same, with the input written to the program's standard input,
    // which is then closed (when the input is not empty).
    virtual bool runWithInput(const QString &program, const QStringList &arguments, int timeoutMs,
                              const QByteArray &input, QByteArray &output) = 0;
    virtual ~ProcessExecutorInterface();
};

class ProcessExecutor : public ProcessExecutorInterface
{
public:
    bool run(const QString &program, const QStringList &arguments, int timeoutMs, QByteArray &output) override;
    bool runWithInput(const QString &program, const QStringList &arguments, int timeoutMs, const QByteArray &input,
                      QByteArray &output) override;
};

// Through the installed executor, or a ProcessExecutor when none is.
bool executeProcess(const QString &program, const QStringList &arguments, int timeoutMs, QByteArray &output);
bool executeProcessWithInput(const QString &program, const QStringList &arguments, int timeoutMs,
                             const QByteArray &input, QByteArray &output);

// Installs an executor that replaces the default one (not owned; it must
// outlive its installation), and removes it again.
void setProcessExecutor(ProcessExecutorInterface *executor);
void resetProcessExecutor();

} // namespace VT
