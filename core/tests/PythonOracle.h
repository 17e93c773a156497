#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Runs a short python3 program and returns its standard output, so that the
// tests compare our results with an independent computation made at test time.
inline QByteArray pythonOutput(const QString &program, const QStringList &args = {})
{
    QProcess python;
    python.start(QStringLiteral("python3"), QStringList { QStringLiteral("-c"), program } + args);
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return QByteArray("python3 failed: ") + python.readAllStandardError();
    return python.readAllStandardOutput();
}
