#pragma once

#include "network/DjangoRestClient.h"

// The client of the management server's App Store service (base path
// "api/vppv2"), configured from the server-delivered settings.
// Process-wide singleton in the main thread.
class VPPRestClient : public DjangoRestClient
{
    Q_OBJECT
public:
    static VPPRestClient *instance();

private:
    VPPRestClient();
};
