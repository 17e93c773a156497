#pragma once

#include "core/Log.h"

#include <QFile>
#include <QTemporaryDir>

// Sends the process-wide log to a temporary file for the life of the object,
// so a test can look for the lines it expects.
class LogCapture
{
public:
    explicit LogCapture(int level = VT::Log::Trace)
    {
        VT::Log::logFile().close();
        VT::Log::initialize(m_dir.filePath(QStringLiteral("test.log")), level, false, "TEST");
    }
    ~LogCapture() { VT::Log::logFile().close(); }

    QString text() const
    {
        VT::Log::logFile().flush();
        QFile f(m_dir.filePath(QStringLiteral("test.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    int count(const QString &needle) const { return int(text().count(needle)); }

private:
    QTemporaryDir m_dir;
};
