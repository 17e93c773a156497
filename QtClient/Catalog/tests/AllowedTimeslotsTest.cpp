/*
 * Checks which moments a calendar text lets through. Small iCalendar texts are put together by
 * nested helpers, with event lines inside a VEVENT inside a VCALENDAR, and parsed with libical.
 * Fixed moments are then asked of the parsed component, so those results don't depend on the day
 * the test runs. The check that reads the clock itself gets windows built around the present
 * instead, and it takes the raw text rather than a parsed component.
 */
#include "QtClient/Catalog/AllowedTimeslots.h"

#include <QTimeZone>

#include <memory>

#include <gtest/gtest.h>

namespace {

// The events must be complete VEVENT blocks ending in CRLF, the line ending iCalendar uses,
// because END:VCALENDAR follows them directly.
std::string calendar(const std::string &events)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + events + "END:VCALENDAR\r\n";
}

std::string event(const std::string &lines)
{
    return "BEGIN:VEVENT\r\nUID:1\r\n" + lines + "END:VEVENT\r\n";
}

// Converts to UTC before formatting, so the literal Z at the end is true whatever zone the
// argument has: 11:00 at +02:00 becomes 090000Z.
std::string stamp(const QDateTime &utc)
{
    return utc.toUTC().toString(QStringLiteral("yyyyMMddTHHmmssZ")).toStdString();
}

struct Calendar
{
    // The parser returns null for text it can't read, and unique_ptr then skips the deleter.
    // Whoever builds a Calendar from doubtful text has to test the component before using it.
    explicit Calendar(const std::string &text)
        : component(icalparser_parse_string(text.c_str()), icalcomponent_free)
    { }
    std::unique_ptr<icalcomponent, void (*)(icalcomponent *)> component;
};

// The text needs its Z suffix. Without it Qt reads local time, and the result would shift with the
// zone of the machine.
QDateTime utc(const char *text)
{
    return QDateTime::fromString(QLatin1String(text), Qt::ISODate).toUTC();
}

TEST(AllowedTimeslots, EventWindows)
{
    struct Case
    {
        const char *what;
        std::string vevent;
        QDateTime time;
        bool inside;
    };
    // A fixed offset of 7200 seconds without daylight saving. 11:30 here is 09:30 UTC, inside a
    // 09:00Z to 10:00Z window, but by wall clock it lies outside a floating 09:00 to 10:00 window.
    const QTimeZone plusTwo(2 * 3600);
    // The end counts as inside: 10:00:00 matches and 10:00:01 does not. A DURATION does not stand
    // in for a missing DTEND. COUNT=2 from 10 January covers the 10th and 11th, so the 12th fails.
    // The weekly all-day event of 1 January recurs on the 15th and ends as the 16th begins.
    const Case cases[] = {
        {"utc window", "DTSTART:20240110T090000Z\r\nDTEND:20240110T100000Z\r\n", utc("2024-01-10T09:30:00Z"), true},
        {"at its end", "DTSTART:20240110T090000Z\r\nDTEND:20240110T100000Z\r\n", utc("2024-01-10T10:00:00Z"), true},
        {"before", "DTSTART:20240110T090000Z\r\nDTEND:20240110T100000Z\r\n", utc("2024-01-10T08:59:59Z"), false},
        {"after", "DTSTART:20240110T090000Z\r\nDTEND:20240110T100000Z\r\n", utc("2024-01-10T10:00:01Z"), false},
        {"zoned time compared as an instant", "DTSTART:20240110T090000Z\r\nDTEND:20240110T100000Z\r\n",
         QDateTime(QDate(2024, 1, 10), QTime(11, 30), plusTwo), true},
        {"floating time compared by wall clock", "DTSTART:20240110T090000\r\nDTEND:20240110T100000\r\n",
         QDateTime(QDate(2024, 1, 10), QTime(9, 30), plusTwo), true},
        {"floating, same instant, other wall clock", "DTSTART:20240110T090000\r\nDTEND:20240110T100000\r\n",
         QDateTime(QDate(2024, 1, 10), QTime(11, 30), plusTwo), false},
        {"no DTEND", "DTSTART:20240110T090000Z\r\nDURATION:PT1H\r\n", utc("2024-01-10T09:30:00Z"), false},
        {"no DTSTART", "DTEND:20240110T100000Z\r\n", utc("2024-01-10T09:30:00Z"), false},
        {"daily, a later day", "DTSTART:20240110T090000Z\r\nDTEND:20240110T100000Z\r\nRRULE:FREQ=DAILY\r\n",
         utc("2024-03-05T09:45:00Z"), true},
        {"daily, outside the hour", "DTSTART:20240110T090000Z\r\nDTEND:20240110T100000Z\r\nRRULE:FREQ=DAILY\r\n",
         utc("2024-03-05T10:30:00Z"), false},
        {"daily, before the first", "DTSTART:20240110T090000Z\r\nDTEND:20240110T100000Z\r\nRRULE:FREQ=DAILY\r\n",
         utc("2024-01-09T09:30:00Z"), false},
        {"count exhausted", "DTSTART:20240110T090000Z\r\nDTEND:20240110T100000Z\r\nRRULE:FREQ=DAILY;COUNT=2\r\n",
         utc("2024-01-12T09:30:00Z"), false},
        {"weekly all-day, its date",
         "DTSTART;VALUE=DATE:20240101\r\nDTEND;VALUE=DATE:20240102\r\nRRULE:FREQ=WEEKLY\r\n",
         utc("2024-01-15T23:00:00Z"), true},
        {"weekly all-day, the day after",
         "DTSTART;VALUE=DATE:20240101\r\nDTEND;VALUE=DATE:20240102\r\nRRULE:FREQ=WEEKLY\r\n",
         utc("2024-01-16T01:00:00Z"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Calendar cal(calendar(event(c.vevent)));
        ASSERT_TRUE(cal.component);
        EXPECT_EQ(VT::calendarHasMatchingEvent(cal.component.get(), c.time), c.inside);
    }
}

TEST(AllowedTimeslots, AnyOfSeveralEventsMatches)
{
    // Two windows with a gap from 10:00 to 13:00's start at noon: 12:30 is found through the
    // second event, while 11:00 falls between them.
    Calendar cal(calendar(event("DTSTART:20240110T090000Z\r\nDTEND:20240110T100000Z\r\n")
                          + event("DTSTART:20240110T120000Z\r\nDTEND:20240110T130000Z\r\n")));
    EXPECT_TRUE(VT::calendarHasMatchingEvent(cal.component.get(), utc("2024-01-10T12:30:00Z")));
    EXPECT_FALSE(VT::calendarHasMatchingEvent(cal.component.get(), utc("2024-01-10T11:00:00Z")));
}

TEST(AllowedTimeslots, TheCurrentTime)
{
    // Read once, so both windows share one reference. The hour of margin on either side keeps a
    // slow run inside the ongoing window.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::string ongoing =
        calendar(event("DTSTART:" + stamp(now.addSecs(-3600)) + "\r\nDTEND:" + stamp(now.addSecs(3600)) + "\r\n"));
    const std::string endedYesterday = calendar(
        event("DTSTART:" + stamp(now.addDays(-1).addSecs(-3600)) + "\r\nDTEND:" + stamp(now.addDays(-1)) + "\r\n"));

    EXPECT_TRUE(VT::isInsideAllowedTimeslot("", true));
    // Text that yields no VCALENDAR restricts nothing, whereas a valid calendar whose events don't
    // cover the present blocks.
    EXPECT_TRUE(VT::isInsideAllowedTimeslot("not a calendar at all", false));
    EXPECT_TRUE(VT::isInsideAllowedTimeslot(event("DTSTART:20240110T090000Z\r\nDTEND:20240110T100000Z\r\n"), false))
        << "a VEVENT alone is no VCALENDAR";
    EXPECT_TRUE(VT::isInsideAllowedTimeslot(ongoing, true));
    EXPECT_TRUE(VT::isInsideAllowedTimeslot(ongoing, false));
    EXPECT_FALSE(VT::isInsideAllowedTimeslot(endedYesterday, true));
    EXPECT_FALSE(VT::isInsideAllowedTimeslot(calendar(""), false)) << "a calendar without events blocks";
}

} // namespace
