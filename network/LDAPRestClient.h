#pragma once

#include "network/DjangoRestClient.h"

#include <QVariantMap>

// The management server's directory (LDAP) service, base path "inv/ldap".
// Unusable until configure gives it a server. Blocking calls that return
// the reply as it came.
class LDAPRestClient : public DjangoRestClient
{
public:
    LDAPRestClient(const QString &host = QString(), int port = 0, const QString &basePath = QStringLiteral("inv/ldap"),
                   bool verifyPeer = true);

    NetworkReply putConfiguration(const QVariantMap &configuration) const;
    NetworkReply deleteConfiguration() const;
    NetworkReply compareMdmAuthConfiguration(const QVariantMap &configuration) const;
    NetworkReply putMdmAuthConfiguration(const QVariantMap &configuration) const;
};
