/*
 * Breaks a duration in seconds into translated days, hours and minutes, and writes the raw number
 * to debug output.
 */
#include "model/TimespanField.h"

#include <QDebug>
#include <QObject>
#include <QStringList>

QString TimespanField::toString() const
{
    static const QStringList labels = {QObject::tr("days"), QObject::tr("hours"), QObject::tr("minutes")};
    static const QString secondsLabel = QObject::tr("seconds");
    static const quint64 divisors[] = {86400, 3600, 60};
    // Handled apart because the loop below has no seconds unit and would return an empty text,
    // also for 0.
    if (seconds <= 59)
        return QString::number(seconds) + QLatin1Char(' ') + secondsLabel;
    QString text;
    quint64 rest = seconds;
    for (int i = 0; i < 3; ++i) {
        // 64 bits: a duration of 2^32 days or more still prints its whole day count.
        const quint64 count = rest / divisors[i];
        if (count != 0) {
            if (!text.isEmpty())
                text += QLatin1Char(' ');
            text += QString::number(count) + QLatin1Char(' ') + labels.at(i);
        }
        // Passes the remainder on: 90061 gives 1 day, then 3661 gives 1 hour, then 61 gives 1
        // minute.
        rest %= divisors[i];
    }
    return text;
}

QDebug operator<<(QDebug debug, const TimespanField &span)
{
    return debug << span.value();
}
