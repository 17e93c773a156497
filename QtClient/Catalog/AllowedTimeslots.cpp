/*
 * Decides whether a moment lies in a window of an iCalendar text, using libical. The text is
 * parsed anew for each question, its events are tried in turn until one matches, and the parsed
 * tree is freed on return. Event times and the asked moment are first brought to seconds on one
 * common scale, so the comparisons are plain integer ones.
 */
#include "QtClient/Catalog/AllowedTimeslots.h"

#include <QTimeZone>

#include <memory>

namespace VT {

namespace {

struct ComponentFree
{
    void operator()(icalcomponent *c) const { icalcomponent_free(c); }
};
struct IteratorFree
{
    void operator()(icalrecur_iterator *i) const { icalrecur_iterator_free(i); }
};

// False for a floating time, which names a clock reading without saying where.
bool hasZone(const icaltimetype &t)
{
    return icaltime_is_utc(t) || t.zone != nullptr;
}

qint64 secondsOf(const icaltimetype &t)
{
    // Only a time in a named zone needs the conversion; UTC and floating values are both read as
    // UTC.
    if (t.zone != nullptr && !icaltime_is_utc(t))
        return qint64(icaltime_as_timet_with_zone(t, t.zone));
    return qint64(icaltime_as_timet(t));
}

} // namespace

bool eventContainsTime(icalcomponent *event, const QDateTime &time)
{
    if (!icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY)
        || !icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY))
        return false;
    const icaltimetype start = icalcomponent_get_dtstart(event);
    const icaltimetype end = icalcomponent_get_dtend(event);
    // A floating 09:00 start becomes 09:00 UTC in secondsOf, so a caller's local 09:30 is also
    // read as 09:30 UTC and lies 1800 seconds after it. A zoned start is compared with the true
    // moment instead.
    const qint64 t =
        hasZone(start) ? time.toSecsSinceEpoch() : QDateTime(time.date(), time.time(), Qt::UTC).toSecsSinceEpoch();
    const qint64 startSeconds = secondsOf(start);
    const qint64 endSeconds = secondsOf(end);

    icalproperty *rule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
    // Both ends belong to the window.
    if (!rule)
        return startSeconds <= t && t <= endSeconds;

    // For a floating event this is the date on the caller's own clock, because t was built from
    // it.
    const QDate day = QDateTime::fromSecsSinceEpoch(t, Qt::UTC).date();
    const qint64 length = endSeconds - startSeconds;
    std::unique_ptr<icalrecur_iterator, IteratorFree> it(icalrecur_iterator_new(icalproperty_get_rrule(rule), start));
    if (!it)
        return false;
    // Occurrences come in ascending order, so the first one past the time settles the answer.
    // Without that exit a rule with no end could run on long after it.
    for (icaltimetype occurrence = icalrecur_iterator_next(it.get()); !icaltime_is_null_time(occurrence);
         occurrence = icalrecur_iterator_next(it.get())) {
        if (occurrence.is_date) {
            const QDate date(occurrence.year, occurrence.month, occurrence.day);
            if (date > day)
                return false;
            if (date == day)
                return true;
            continue;
        }
        const qint64 from = secondsOf(occurrence);
        if (t < from)
            return false;
        // A window of 28800 seconds from 09:00 still matches at 17:00:00; at 17:00:01 the walk
        // goes on to the next occurrence.
        if (t <= from + length)
            return true;
    }
    return false;
}

bool calendarHasMatchingEvent(icalcomponent *calendar, const QDateTime &time)
{
    // The walk uses a cursor kept inside the calendar component, so the loop body must not start
    // another walk over the same calendar.
    for (icalcomponent *event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT))
        if (eventContainsTime(event, time))
            return true;
    return false;
}

bool isInsideAllowedTimeslot(const std::string &text, bool useUtc)
{
    if (text.empty())
        return true;
    const QDateTime now = useUtc ? QDateTime::currentDateTimeUtc() : QDateTime::currentDateTime();
    // Otherwise libical may abort the process on malformed text instead of returning an error.
    icalerror_set_errors_are_fatal(0);
    std::unique_ptr<icalcomponent, ComponentFree> calendar(icalparser_parse_string(text.c_str()));
    // A bare VEVENT is no VCALENDAR and so does not restrict, whereas a VCALENDAR without a
    // matching event does.
    if (!calendar || icalcomponent_isa(calendar.get()) != ICAL_VCALENDAR_COMPONENT)
        return true;
    return calendarHasMatchingEvent(calendar.get(), now);
}

} // namespace VT
