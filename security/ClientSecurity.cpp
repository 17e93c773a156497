#include "security/ClientSecurity.h"

#include "core/Singleton.h"

ClientSecurity::ClientSecurity() = default;

ClientSecurity *ClientSecurity::instance()
{
    static ClientSecurity security;
    moveSingletonToMainThread(&security);
    return &security;
}
