/*
 * Holds a schedule as a map of named text parts in which "*" is the default. The constructors
 * delegate down to the six-text one, which fills in every part and registers the meta-type; the
 * getters all read through part().
 */
#include "model/ScheduleData.h"

#include "model/VTIBaseClass.h"

namespace {

const QString kAny = QStringLiteral("*");
const QString kMinute = QStringLiteral("minute");
const QString kHour = QStringLiteral("hour");
const QString kDay = QStringLiteral("day");
const QString kDayOfWeek = QStringLiteral("day_of_week");
const QString kMonth = QStringLiteral("month");
const QString kYear = QStringLiteral("year");

QString orAny(const QString &text)
{
    return text.isEmpty() ? kAny : text;
}

void registerType()
{
    qRegisterMetaType<ScheduleData>("ScheduleData");
}

} // namespace

ScheduleData::ScheduleData()
    : ScheduleData(kAny, kAny, kAny, kAny, kAny, kAny)
{ }

ScheduleData::ScheduleData(const QVariantMap &map)
    : ScheduleData()
{
    // Entries replace the defaults key by key: {"hour": "3"} sets the hour and leaves the other
    // five parts at "*". Values are stored as they come, without orAny.
    m_data.insert(map);
}

ScheduleData::ScheduleData(const QString &minute, const QString &hour, const QString &day, const QString &dayOfWeek,
                           const QString &month, const QString &year)
    : m_data{{kMinute, orAny(minute)},       {kHour, orAny(hour)},   {kDay, orAny(day)},
             {kDayOfWeek, orAny(dayOfWeek)}, {kMonth, orAny(month)}, {kYear, orAny(year)}}
{
    // Every constructor above delegates to this one, so registering here covers them; registering
    // the same type again is harmless.
    registerType();
}

QString ScheduleData::part(const QString &key) const
{
    return m_data.value(key, kAny).toString();
}

QString ScheduleData::minute() const
{
    return part(kMinute);
}

QString ScheduleData::hour() const
{
    return part(kHour);
}

QString ScheduleData::day() const
{
    return part(kDay);
}

QString ScheduleData::dayOfWeek() const
{
    return part(kDayOfWeek);
}

QString ScheduleData::month() const
{
    return part(kMonth);
}

QString ScheduleData::year() const
{
    return part(kYear);
}

ScheduleData scheduleOf(const VTIBaseClass &object)
{
    // A value that is not a map converts to an empty one, giving six "*".
    return ScheduleData(object.value(QStringLiteral("schedule")).toMap());
}
