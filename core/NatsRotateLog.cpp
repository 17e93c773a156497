/*
 * Deletes surplus log files with two chained timers: the single-shot one waits for midnight, and
 * its handler starts the repeating one that drives rotate(). The folder is read at each rotation,
 * so setLogDirectory() may be called before or after start().
 */
#include "core/NatsRotateLog.h"

#include "core/Log.h"
#include "core/Singleton.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

NatsRotateLog::NatsRotateLog()
{
    m_midnightTimer.setSingleShot(true);
    connect(&m_midnightTimer, &QTimer::timeout, this, [this] {
        // Started before the deletion, so the period counts from midnight and not from the end of
        // rotate().
        m_dailyTimer.start(kDailyIntervalMs);
        rotate();
    });
    connect(&m_dailyTimer, &QTimer::timeout, this, &NatsRotateLog::rotate);
}

NatsRotateLog *NatsRotateLog::instance()
{
    static NatsRotateLog rotator;
    moveSingletonToMainThread(&rotator);
    return &rotator;
}

void NatsRotateLog::setLogDirectory(const QString &directory)
{
    m_logDirectory = directory;
}

qint64 NatsRotateLog::msecsUntilNextMidnight(const QDateTime &now)
{
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
    return now.msecsTo(midnight);
}

void NatsRotateLog::start()
{
    m_midnightTimer.setSingleShot(true);
    // Even a 25-hour day is 90,000,000 ms, which fits an int.
    m_midnightTimer.start(int(msecsUntilNextMidnight(QDateTime::currentDateTime())));
}

void NatsRotateLog::rotate()
{
    QFileInfoList files;
    // QDir treats an empty path as the current directory, so an unset folder must yield no files.
    if (!m_logDirectory.isEmpty()) {
        files = QDir(m_logDirectory)
                    .entryInfoList({QStringLiteral("nats-server.log.*"), QStringLiteral("nats-tornel.log.*")},
                                   QDir::Files, QDir::Time);
    }
    // Files of equal (or unknown) birth time keep their modification-time order.
    std::stable_sort(files.begin(), files.end(),
                     [](const QFileInfo &a, const QFileInfo &b) { return a.birthTime() > b.birthTime(); });
    VT_LOG(VT::Log::Debug, QStringLiteral("Rotating old nats logs."));
    // Newest come first and both name patterns share the nine places: of 11 matches, those at
    // indexes 9 and 10 go.
    for (int i = kKeptLogFiles; i < files.size(); ++i)
        QFile::remove(files.at(i).absoluteFilePath());
}
