#include "network/KelvraRestClient.h"

#include "core/Singleton.h"

KelvraRestClient *KelvraRestClient::instance()
{
    static KelvraRestClient client;
    moveSingletonToMainThread(&client);
    return &client;
}

KelvraRestClient::KelvraRestClient()
    : DjangoRestClient(QString(), 0, QString(), true)
{ }
