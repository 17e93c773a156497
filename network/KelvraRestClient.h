#pragma once

#include "network/DjangoRestClient.h"

// The client of the management server's newer device API (no base path),
// configured from the server-delivered settings. Process-wide singleton in
// the main thread.
class KelvraRestClient : public DjangoRestClient
{
public:
    static KelvraRestClient *instance();

private:
    KelvraRestClient();
};
