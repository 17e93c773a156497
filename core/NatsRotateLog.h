#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

// Removes old message-bus server logs ("nats-server.log.*", "nats-tornel.log.*")
// from one folder at every local midnight, keeping the nine newest. Lives on
// the main thread; its timers fire there.
class NatsRotateLog : public QObject
{
    Q_OBJECT

public:
    // Created on first use and destroyed at process exit.
    static NatsRotateLog *instance();

    void setLogDirectory(const QString &directory);
    QString logDirectory() const { return m_logDirectory; }

    // Arms the one-shot timer for the next local midnight; from then on the
    // logs are rotated every 24 hours.
    void start();

    // Removes every matching file but the nine with the newest birth times.
    void rotate();

    // Milliseconds from now to the start of the next local day.
    static qint64 msecsUntilNextMidnight(const QDateTime &now);

    static constexpr int kDailyIntervalMs = 86400000;
    static constexpr int kKeptLogFiles = 9;

    const QTimer &midnightTimerForTest() const { return m_midnightTimer; }
    const QTimer &dailyTimerForTest() const { return m_dailyTimer; }

    NatsRotateLog();

private:
    // Children of this object, so that moving it to the main thread moves them too.
    QTimer m_midnightTimer{this};
    QTimer m_dailyTimer{this};
    QString m_logDirectory;
};
