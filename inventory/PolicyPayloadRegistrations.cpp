#include "inventory/PolicyPayloadFactoryRegister.h"
#include "inventory/PolicyPayloadRegistrations.h"
#include "inventory/PolicyPayloads.h"

#include <mutex>

namespace {

void registerAll()
{
    static const PolicyPayloadFactoryRegister<PolicyGeneralPayload> general(PolicyGeneralPayload::staticBundleId());
    static const PolicyPayloadFactoryRegister<DDMGeneralPayload> ddmGeneral(DDMGeneralPayload::staticBundleId());
    static const PolicyPayloadFactoryRegister<DDMAssetGeneralPayload> ddmAssetGeneral(
        DDMAssetGeneralPayload::staticBundleId());
    static const PolicyPayloadFactoryRegister<BlockerScriptPayload> blockerScript(
        BlockerScriptPayload::staticBundleId());
    static const PolicyPayloadFactoryRegister<GeofencePayload> geofence(GeofencePayload::staticBundleId());
    static const PolicyPayloadFactoryRegister<KioskPayload> kiosk(KioskPayload::staticBundleId());
    static const PolicyPayloadFactoryRegister<SoftwareUpdatePayload> softwareUpdate(
        SoftwareUpdatePayload::staticBundleId());
}

// Registers while the program is loaded, as every static registration does.
const bool kRegisteredAtLoad = (registerBuiltInPolicyPayloads(), true);

} // namespace

// Also called by the factory before its look-ups, which keeps this unit in
// every program that uses the factory and fills the registry even when a
// look-up happens during loading, before this unit's own initialisation.
void registerBuiltInPolicyPayloads()
{
    static std::once_flag once;
    std::call_once(once, registerAll);
}
