#include "inventory/PolicyPayloadFactory.h"
#include "inventory/PolicyPayloads.h"

#include <gtest/gtest.h>

namespace {

// Runs during static initialisation of this program, in an order relative to
// the inventory library's own registrations that nobody controls.
struct ProbeAtLoad
{
    int registered = -1;
    bool createsKiosk = false;
    ProbeAtLoad()
    {
        registered = int(PolicyPayloadFactory::registeredBundleIds().size());
        const auto payload =
            PolicyPayloadFactory::create({{QStringLiteral("bundle_id"), KioskPayload::staticBundleId()}});
        createsKiosk = dynamic_cast<KioskPayload *>(payload.get()) != nullptr;
    }
};
const ProbeAtLoad probe;

TEST(PolicyPayloadLoad, RegistryIsFullEvenWhenReadDuringLoading)
{
    EXPECT_EQ(probe.registered, 7);
    EXPECT_TRUE(probe.createsKiosk);
}

} // namespace
