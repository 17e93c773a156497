#include "network/VPPRestClient.h"

#include "core/Singleton.h"

VPPRestClient *VPPRestClient::instance()
{
    static VPPRestClient client;
    moveSingletonToMainThread(&client);
    return &client;
}

VPPRestClient::VPPRestClient()
    : DjangoRestClient(QString(), 0, QStringLiteral("api/vppv2"), true)
{ }
