#include "security/ClientSecurity.h"

#include "core/PrefManager.h"
#include "core/Singleton.h"

ClientSecurity::ClientSecurity()
{
    // Every change of the preferences may change the server, so the
    // certificate is checked again.
    connect(VT::PrefManager::instance(), &VT::PrefManager::preferencesChanged, this,
            &Security::signalCheckCertificate);
}

ClientSecurity *ClientSecurity::instance()
{
    static ClientSecurity security;
    moveSingletonToMainThread(&security);
    return &security;
}
