/*
 * Builds bus subjects by adding fixed endings to names and numbers; the number 7 gives
 * "admin_notifications.7.changed".
 */
#include "messaging/BusSubjects.h"

#include "messaging/MessagingController.h"

namespace msg::nats {

Subject tornelCertificateChangeSubject(const QString &name)
{
    return tornelSubject(name) + ".certificate_change";
}

Subject tornelUpgradeSubject(const QString &name)
{
    return tornelSubject(name) + ".upgrade";
}

} // namespace msg::nats

namespace VT {

msg::Subject joinSubject(const QByteArray &prefix, const QString &text)
{
    // Both texts go into one arg call, so a "%2" inside the prefix is not replaced.
    return QStringLiteral("%1.%2").arg(QString::fromUtf8(prefix), text).toUtf8();
}

msg::Subject adminNotificationsChangedSubject(qint32 number)
{
    return joinSubject(QByteArrayLiteral("admin_notifications"), QString::number(number)) + ".changed";
}

} // namespace VT
