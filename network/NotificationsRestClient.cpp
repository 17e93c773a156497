/*
 * Passes its connection settings unchanged to the base client and adds one blocking POST, whose
 * reply goes back to the caller unexamined.
 */
#include "network/NotificationsRestClient.h"

NotificationsRestClient::NotificationsRestClient(const QString &host, int port, const QString &basePath,
                                                 bool verifyPeer)
    : DjangoRestClient(host, port, basePath, verifyPeer)
{ }

NetworkReply NotificationsRestClient::deletePendingAuth() const
{
    return blockingPostJson(QStringLiteral("configuration/delete-pending-auth"), QVariant());
}
