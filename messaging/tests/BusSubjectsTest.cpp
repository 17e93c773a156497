/*
 * Checks that the subject builders join their parts with dots and encode names as UTF-8, comparing
 * bytes in a table of cases.
 */
#include "messaging/BusSubjects.h"

#include <gtest/gtest.h>

namespace {

TEST(BusSubjects, NamesAndNumbersInUtf8)
{
    // The "%1" inside a name must come through literally rather than be taken as a placeholder,
    // and an empty prefix still leaves its dot.
    const struct
    {
        msg::Subject subject;
        const char *expected;
    } cases[] = {
        {msg::nats::tornelCertificateChangeSubject(QStringLiteral("cache-1")), "tornel.cache-1.certificate_change"},
        {msg::nats::tornelUpgradeSubject(QStringLiteral("cache-1")), "tornel.cache-1.upgrade"},
        {msg::nats::tornelUpgradeSubject(QStringLiteral("k\u00f6ln")), "tornel.k\xc3\xb6ln.upgrade"},
        {VT::joinSubject(QByteArrayLiteral("server.k\xc3\xb6"), QStringLiteral("%1 \u00e9")),
         "server.k\xc3\xb6.%1 \xc3\xa9"},
        {VT::joinSubject(QByteArray(), QStringLiteral("x")), ".x"},
        {VT::adminNotificationsChangedSubject(42), "admin_notifications.42.changed"},
        {VT::adminNotificationsChangedSubject(-7), "admin_notifications.-7.changed"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.subject, QByteArray(c.expected));
}

} // namespace
