#pragma once

#include "network/NetworkReply.h"

#include <QString>
#include <QVariantMap>

class RestClient;

// How the management server sends its notification e-mails: over SMTP (the
// SMTP map holds the server's keys) or through a Google or Microsoft 365
// account. A plain value.
//
// The client secret and the SMTP password are credentials: they travel only
// in the request body, which is never logged.
struct NotificationSettings
{
    enum Provider {
        None = -1,
        Smtp = 0,
        Google = 2,
        Microsoft365 = 3,
    };

    QVariantMap smtp;
    int provider = None;
    QString clientId;
    QString clientSecret;
    QString tenantId;
    bool hasToken = false; // read, never written back

    static NotificationSettings fromMap(const QVariantMap &map);
    QVariantMap toMap() const;
};

// GET "notifications/configuration/" relative to the client's base path;
// the empty record (provider -1) when the read failed (logged).
NotificationSettings getNotificationSettings(const RestClient &client);
// PUT of the record's map; true when the server took it.
bool putNotificationSettings(const RestClient &client, const NotificationSettings &settings);
