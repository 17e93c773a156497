#pragma once

#include "model/VTIPlatformClient.h"

// The inventory manager's own client record: the merged data waiting to be
// sent and the data sent but not yet acknowledged.
class PlatformClient : public VTIPlatformClient
{
public:
    PlatformClient() = default;
    explicit PlatformClient(const QVariantMap &data)
        : VTIPlatformClient(data)
    { }
    PlatformClient(const VTIPlatformClient &record)
        : VTIPlatformClient(record)
    { }
    ~PlatformClient() override;
};
