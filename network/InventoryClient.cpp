#include "network/InventoryClient.h"

#include "core/Singleton.h"

InventoryClient *InventoryClient::instance()
{
    static InventoryClient client;
    moveSingletonToMainThread(&client);
    return &client;
}

InventoryClient::InventoryClient()
    : DjangoRestClient(QStringLiteral("127.0.0.1"), kPlaceholderPort, QStringLiteral("inv/api/v1"), true)
{ }
