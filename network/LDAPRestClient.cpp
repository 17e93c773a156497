/*
 * Maps each directory operation to one blocking PUT or DELETE on a fixed endpoint below the base
 * path and leaves judging the reply to the caller.
 */
#include "network/LDAPRestClient.h"

LDAPRestClient::LDAPRestClient(const QString &host, int port, const QString &basePath, bool verifyPeer)
    : DjangoRestClient(host, port, basePath, verifyPeer)
{ }

// The map is sent as given; no keys are checked or defaults filled in here.
NetworkReply LDAPRestClient::putConfiguration(const QVariantMap &configuration) const
{
    return blockingPutJson(QStringLiteral("configuration/"), configuration);
}

NetworkReply LDAPRestClient::deleteConfiguration() const
{
    return blockingDelete(QStringLiteral("configuration/"));
}

NetworkReply LDAPRestClient::compareMdmAuthConfiguration(const QVariantMap &configuration) const
{
    return blockingPutJson(QStringLiteral("compare_mdm_auth_configuration/"), configuration);
}

NetworkReply LDAPRestClient::putMdmAuthConfiguration(const QVariantMap &configuration) const
{
    return blockingPutJson(QStringLiteral("mdm_auth_configuration/"), configuration);
}
