#include "security/ClientSecurity.h"

#include "core/PrefManager.h"
#include "core/Singleton.h"

ClientSecurity::ClientSecurity(const QString &dataRoot)
    : Security(dataRoot.isEmpty() ? VT::PrefManager::instance()->dataRoot : dataRoot, QStringLiteral("client.key"),
               QStringLiteral("client.crt"))
{
    // Every change of the preferences may change the server, so the
    // certificate is checked again.
    connect(VT::PrefManager::instance(), &VT::PrefManager::preferencesChanged, this, &Security::signalCheckCertificate);
}

ClientSecurity *ClientSecurity::instance()
{
    static ClientSecurity security{QString()};
    moveSingletonToMainThread(&security);
    return &security;
}
