#pragma once

#include <QDateTime>

#include <string>

#include <libical/ical.h>

namespace VT {

// Whether the current time (UTC with useUtc, else local time) lies in one
// of the VEVENT windows of an iCalendar text. An empty text, and a text
// that is no VCALENDAR (unparsable included), do not restrict: true.
bool isInsideAllowedTimeslot(const std::string &text, bool useUtc);

// True at the first VEVENT of the component whose window contains the time.
bool calendarHasMatchingEvent(icalcomponent *calendar, const QDateTime &time);

// The window test of one VEVENT. It needs DTSTART and DTEND. When DTSTART
// has no time zone the time's date and clock are read as UTC, so a floating
// event matches by wall-clock value. With an RRULE each occurrence lasts
// DTEND - DTSTART, a date-only occurrence matches by calendar date, and the
// walk ends at the first occurrence that starts after the time.
bool eventContainsTime(icalcomponent *event, const QDateTime &time);

} // namespace VT
