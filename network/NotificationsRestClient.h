#pragma once

#include "network/DjangoRestClient.h"

// The management server's notification service, base path
// "inv/notifications". Its settings are read and written with
// getNotificationSettings and putNotificationSettings.
class NotificationsRestClient : public DjangoRestClient
{
public:
    NotificationsRestClient(const QString &host = QString(), int port = 0,
                            const QString &basePath = QStringLiteral("inv/notifications"), bool verifyPeer = true);

    // POST "configuration/delete-pending-auth" with an empty JSON body.
    NetworkReply deletePendingAuth() const;
};
