#pragma once

#include <QString>
#include <QVariantMap>

// A report schedule: six text parts (minute, hour, day, day_of_week, month,
// year) in crontab style, "*" standing for any value.
class ScheduleData
{
public:
    // All six parts "*".
    ScheduleData();
    // All six parts "*", then every entry of the map (unknown keys too).
    explicit ScheduleData(const QVariantMap &map);
    // An empty text stores "*".
    ScheduleData(const QString &minute, const QString &hour, const QString &day, const QString &dayOfWeek,
                 const QString &month, const QString &year);

    // Each part as text; "*" when the map lacks it.
    QString minute() const;
    QString hour() const;
    QString day() const;
    QString dayOfWeek() const;
    QString month() const;
    QString year() const;

    const QVariantMap &data() const { return m_data; }

private:
    QString part(const QString &key) const;

    QVariantMap m_data;
};
