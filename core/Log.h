#pragma once

#include <QByteArray>
#include <QString>

// The process-wide log. Every thread may log at any time.
//
// Callers test the level first and only then format the message, so that a
// disabled line costs no formatting:
//     if (VT::Log::isEnabled(VT::Log::Info))
//         VT::Log::write(VT::Log::Info, QStringLiteral("[%1] ...").arg(x));
// VT_LOG does exactly that.
namespace VT::Log {

enum Level : int {
    Fatal = 5,
    Warn = 7,
    Info = 10,
    Debug = 99,
    Trace = 101,
};

constexpr qint64 kDefaultMaxFileSize = 52428800; // bytes (50 MiB)
constexpr int kDefaultMaxFileCount = 10;

bool isEnabled(int level);
void write(int level, const QString &message);

// Maps a configured debug level onto one of the five thresholds.
void setLevel(int configuredLevel);
int level();

void setMaxFileSize(qint64 bytes);
qint64 maxFileSize();
void setMaxFileCount(int count);
int maxFileCount();

// Takes over the component, stores the echo flag, sets the level and, for a
// non-empty path, opens the log file there (writing the header).
void initialize(const QString &path, int configuredLevel, bool echo, const QByteArray &component);

// Closes the log file without its footer; lines go nowhere (but to standard
// output when echoed) until initialize opens a file again. The footer is
// written only when the process ends.
void close();
// The file lines go to; empty when none is open.
QString filePath();
QByteArray component();
bool echoes();

// Creates the log's process-wide objects now, so that they are destroyed
// after every object created later (the footer stays the file's last line).
void createObjects();

// Name of a level as it appears in a line; empty for numbers outside the five.
QString levelName(int level);

// "Running on <system> <major>.<minor>.<patch> (intel)" and the TLS library's
// version, both at INFO.
void logPlatformBanner();

} // namespace VT::Log

#define VT_LOG(lvl, msg)                  \
    do {                                  \
        if (VT::Log::isEnabled(lvl))      \
            VT::Log::write((lvl), (msg)); \
    } while (0)
