#pragma once

#include "network/DjangoRestClient.h"

// The client of the management server's inventory service (base path
// "inv/api/v1"). Starts on the placeholders 127.0.0.1 and 20445 until the
// inventory settings configure it. Process-wide singleton in the main thread.
class InventoryClient : public DjangoRestClient
{
    Q_OBJECT
public:
    static constexpr int kPlaceholderPort = 20445;

    static InventoryClient *instance();

private:
    InventoryClient();
};
