#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>

class VTIBaseClass;

// A report schedule: six text parts (minute, hour, day, day_of_week, month,
// year) in crontab style, "*" standing for any value. A Qt meta-type named
// "ScheduleData" (each construction registers it, so it is known before
// the first value crosses a queued signal).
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

Q_DECLARE_METATYPE(ScheduleData)

// The schedule under the object's "schedule" field, taken as a map.
ScheduleData scheduleOf(const VTIBaseClass &object);
