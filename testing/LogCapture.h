#pragma once

#include "core/Log.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace vttest {

// Sends the process-wide log to a file of its own while the object lives, so
// a test can look for the lines it expects. At destruction the log's level,
// component and echo flag are put back, and the file that was open before (if
// any) is opened again.
//
// A death test may make the capture before EXPECT_DEATH/EXPECT_EXIT: the
// child inherits the open file and the parent reads what it wrote.
class LogCapture
{
public:
    explicit LogCapture(int level = VT::Log::Trace, const QByteArray &component = "TEST");
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QString path() const { return m_path; }
    // The whole file (header included), from the given byte on.
    QString text(qsizetype fromByte = 0) const;
    qsizetype size() const;
    // The log lines written so far (the header and other text left out).
    QStringList lines() const;
    // The messages (what follows the fourth '|') of the lines of one level
    // name ("FATAL", "WARN", ...); of every line when the name is empty.
    QStringList messages(const QString &levelName = QString()) const;
    bool contains(const QString &needle) const { return text().contains(needle); }
    int count(const QString &needle) const { return int(text().count(needle)); }

private:
    QTemporaryDir m_dir;
    QString m_path;
    QString m_previousPath;
    int m_previousLevel;
    QByteArray m_previousComponent;
    bool m_previousEcho;
};

} // namespace vttest
