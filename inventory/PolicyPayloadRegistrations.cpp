#include "inventory/PolicyPayloadFactoryRegister.h"
#include "inventory/PolicyPayloadRegistrations.h"
#include "inventory/PolicyPayloads.h"

#include <mutex>

namespace {

void registerAll()
{
    static const PolicyPayloadFactoryRegister<PolicyGeneralPayload> general(PolicyGeneralPayload::bundleIdentifier());
    static const PolicyPayloadFactoryRegister<DDMGeneralPayload> ddmGeneral(DDMGeneralPayload::bundleIdentifier());
    static const PolicyPayloadFactoryRegister<DDMAssetGeneralPayload> ddmAssetGeneral(
        DDMAssetGeneralPayload::bundleIdentifier());
    static const PolicyPayloadFactoryRegister<BlockerScriptPayload> blockerScript(
        BlockerScriptPayload::bundleIdentifier());
    static const PolicyPayloadFactoryRegister<GeofencePayload> geofence(GeofencePayload::bundleIdentifier());
    static const PolicyPayloadFactoryRegister<KioskPayload> kiosk(KioskPayload::bundleIdentifier());
    static const PolicyPayloadFactoryRegister<SoftwareUpdatePayload> softwareUpdate(
        SoftwareUpdatePayload::bundleIdentifier());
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
