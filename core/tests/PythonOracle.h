#pragma once

#include "testing/TestSupport.h"

#include <QString>
#include <QStringList>

// Runs a short python3 program and returns its standard output, so that the
// tests compare our results with an independent computation made at test time.
inline QByteArray pythonOutput(const QString &program, const QStringList &args = {})
{
    const vttest::ProgramRun run = vttest::runPython(program, args);
    if (!run.ok)
        return QByteArray("python3 failed: ") + run.errorOutput;
    return run.output;
}
