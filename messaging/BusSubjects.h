#pragma once

#include "messaging/Message.h"

#include <QString>

// Subjects built from names and numbers at run time. The daemon publishes
// and subscribes on none of them.
namespace msg::nats {

// tornelSubject of the caching server's name followed by
// ".certificate_change" or ".upgrade".
Subject tornelCertificateChangeSubject(const QString &name);
Subject tornelUpgradeSubject(const QString &name);

} // namespace msg::nats

namespace VT {

// "<prefix>.<text>" in UTF-8.
msg::Subject joinSubject(const QByteArray &prefix, const QString &text);
// "admin_notifications.<number>.changed".
msg::Subject adminNotificationsChangedSubject(qint32 number);

} // namespace VT
