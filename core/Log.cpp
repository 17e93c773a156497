/*
 * Formats log lines, writes them to one process-wide file and optionally to standard output, and
 * rotates the file by size. write() passes a line to append(), which writes it under the file's
 * mutex and calls rotate(); rotate() reopens through openLogFile(), which appends the header. The
 * component and the echo flag are plain fields outside that mutex, so initialize() has to run
 * before other threads log. At process end the file's destructor writes the footer and sets
 * closed, after which lines are dropped.
 */
#include "core/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRecursiveMutex>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace {

// The file object carries the mutex that makes write, flush, size test,
// rotation and the header one step; it must be recursive because rotation
// reopens and reopening appends the header while the lock is held.
class LogFile : public QFile
{
    Q_OBJECT

public:
    ~LogFile() override;
    QRecursiveMutex mutex;
    bool rotating = false;
    // A file that cannot take the lines (full or read-only file system) is
    // reported once per opening, not for every line.
    bool writeFailureReported = false;
};

// Settings read on each log call. The atomics let isEnabled() test a level without taking the
// file's mutex.
struct LogState
{
    std::atomic<int> threshold{VT::Log::Debug};
    std::atomic<qint64> maxFileSize{VT::Log::kDefaultMaxFileSize};
    std::atomic<int> maxFileCount{VT::Log::kDefaultMaxFileCount};
    QByteArray component;
    bool echo = false;
    // Set by the file's destructor and not reset; VT::Log::close() leaves it alone, so logging can
    // resume after that.
    std::atomic<bool> closed{false};
};

LogState &state()
{
    static LogState s;
    return s;
}

LogFile::~LogFile()
{
    // Waits for a line or rotation in progress on another thread, so the footer cannot land in the
    // middle of it.
    QMutexLocker lock(&mutex);
    if (isOpen()) {
        write("============= FOOTER =============\n\n");
        flush();
    }
    state().closed = true;
}

struct LevelRow
{
    int level;
    const char *name;
};
constexpr LevelRow kLevelNames[] = {
    {VT::Log::Fatal, "FATAL"}, {VT::Log::Warn, "WARN"},   {VT::Log::Info, "INFO"},
    {VT::Log::Debug, "DEBUG"}, {VT::Log::Trace, "TRACE"},
};

LogFile &logFile()
{
    static LogFile file;
    return file;
}

// Declared ahead because the three call each other in a circle: append, rotate, openLogFile,
// append.
void openLogFile(LogFile &lf, const QString &path);
void append(LogFile &lf, const QByteArray &line);
void rotate(LogFile &lf);

} // namespace

namespace VT::Log {

QString levelName(int level)
{
    for (const auto &row : kLevelNames)
        if (row.level == level)
            return QString::fromLatin1(row.name);
    return {};
}

bool isEnabled(int level)
{
    // Larger numbers are less severe: at threshold Debug (99) an Info line (10) passes and a Trace
    // line (101) does not. The threshold guards no other data, so a relaxed load is enough.
    return level <= state().threshold.load(std::memory_order_relaxed) && !state().closed.load();
}

// Values between two levels fall to the lower one: 8 gives Warn and 50 gives Info. 100 still
// counts as Debug, and anything above it is Trace.
void setLevel(int d)
{
    int t;
    // 0 lies below Fatal, so a configured level under 5 disables all five levels, fatal lines
    // included.
    if (d < Fatal)
        t = 0;
    else if (d < Warn)
        t = Fatal;
    else if (d < Info)
        t = Warn;
    else if (d < Debug)
        t = Info;
    else if (d <= 100)
        t = Debug;
    else
        t = Trace;
    state().threshold = t;
}

int level()
{
    return state().threshold;
}

// A new limit takes effect when rotate() next runs, normally after the next appended line.
void setMaxFileSize(qint64 bytes)
{
    state().maxFileSize = bytes;
}
qint64 maxFileSize()
{
    return state().maxFileSize;
}
void setMaxFileCount(int count)
{
    state().maxFileCount = count;
}
int maxFileCount()
{
    return state().maxFileCount;
}

void initialize(const QString &path, int configuredLevel, bool echo, const QByteArray &component)
{
    state().component = component;
    state().echo = echo;
    setLevel(configuredLevel);
    if (!path.isEmpty())
        openLogFile(logFile(), path);
}

void close()
{
    LogFile &lf = logFile();
    QMutexLocker lock(&lf.mutex);
    lf.close();
}

QString filePath()
{
    LogFile &lf = logFile();
    QMutexLocker lock(&lf.mutex);
    return lf.isOpen() ? lf.fileName() : QString();
}

QByteArray component()
{
    return state().component;
}

bool echoes()
{
    return state().echo;
}

void createObjects()
{
    // The order matters: statics are destroyed in reverse, so the state built first still exists
    // when the file's destructor sets closed in it.
    state();
    logFile();
}

void write(int lvl, const QString &message)
{
    if (!isEnabled(lvl))
        return;
    const QThread *thread = QThread::currentThread();
    const QString threadName = thread ? thread->objectName() : QString();
    // The multi-argument arg() fills all places in one pass, so a "%1" inside the message or the
    // thread name stays as it is.
    const QString line = QStringLiteral("%1|%2|%3|%4|%5\n")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd h:mm:ss.zzz")),
                                  threadName, levelName(lvl), QString::fromUtf8(state().component), message);
    const QByteArray bytes = line.toUtf8();
    // The echo happens outside the file's mutex, so lines of different threads may appear here in
    // another order than in the file.
    if (state().echo)
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    append(logFile(), bytes);
}

} // namespace VT::Log

namespace {

void append(LogFile &lf, const QByteArray &line)
{
    // Tested before the mutex is touched, because after the destructor has run that mutex no
    // longer exists.
    if (state().closed)
        return;
    QMutexLocker lock(&lf.mutex);
    if (lf.isOpen()) {
        // A short write counts as a failure, just like an error from flush().
        const bool written = lf.write(line) == line.size() && lf.flush();
        if (!written && !lf.writeFailureReported) {
            lf.writeFailureReported = true;
            const QByteArray msg = "Could not write to log file " + lf.fileName().toLocal8Bit() + ": "
                                   + lf.errorString().toLocal8Bit() + '\n';
            std::fwrite(msg.constData(), 1, size_t(msg.size()), stderr);
            std::fflush(stderr);
        }
        rotate(lf);
    }
}

void rotate(LogFile &lf)
{
    QMutexLocker lock(&lf.mutex);
    // A rename that fails would reopen the same oversized file and ask for
    // another rotation at once; one attempt per appended line ends that.
    if (lf.rotating || lf.size() <= state().maxFileSize)
        return;
    // The size is tested after the write, so the line that crosses the limit stays in the old
    // file. A file exactly at the limit is not rotated.
    lf.rotating = true;
    // Renaming changes the object's own file name, so the original path is kept for reopening.
    const QString base = lf.fileName();
    const int count = state().maxFileCount;
    // Going from the highest number down keeps each target name free, which matters because
    // QFile::rename() does not overwrite. With a count of 3, .3 is deleted, .2 becomes .3 and .1
    // becomes .2; the current file then takes .1.
    for (int k = count; k >= 1; --k) {
        const QString name = base + QLatin1Char('.') + QString::number(k);
        if (!QFile::exists(name))
            continue;
        if (k == count)
            QFile::remove(name);
        else
            QFile::rename(name, base + QLatin1Char('.') + QString::number(k + 1));
    }
    lf.rename(base + QStringLiteral(".1"));
    lf.close();
    openLogFile(lf, base);
    lf.rotating = false;
}

void openLogFile(LogFile &lf, const QString &path)
{
    QMutexLocker lock(&lf.mutex);
    if (!path.isEmpty()) {
        // Unbuffered: every line goes straight to the file, and a file that
        // refuses it (a full disk) leaves no growing buffer behind.
        lf.setFileName(path);
        lf.writeFailureReported = false;
        // The directory is created only when the first attempt fails, then the opening is tried
        // once more.
        if (!lf.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            if (!lf.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
                const QByteArray msg = "Could not open log file " + path.toLocal8Bit() + '\n';
                std::fwrite(msg.constData(), 1, size_t(msg.size()), stderr);
            }
        }
        // A file that an earlier run left over the limit is rotated at opening. During a rotation
        // this call returns at once, because rotating is set.
        rotate(lf);
    }
    // If the opening failed, append() finds no open file and drops the header.
    append(lf, "============= HEADER =============\n");
}

} // namespace

#include "Log.moc"
