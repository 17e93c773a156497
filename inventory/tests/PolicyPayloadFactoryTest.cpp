/*
 * Checks that a bundle identifier leads to the right payload class, that identifiers nobody
 * registered lead to none, and that a later registration takes the place of an earlier one. It
 * also checks that overrides of the policy folder undo themselves in nested scopes. Registrations
 * are shared by the whole process, so the test that adds one runs in a child process.
 */
#include "inventory/FixedFolder.h"
#include "inventory/PolicyPayloadFactory.h"
#include "inventory/PolicyPayloadFactoryRegister.h"
#include "inventory/PolicyPayloads.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// True only if a payload was created, is of type T and still holds the value 7 from the map, so a
// creator that drops its input fails as well.
template<typename T>
bool createsKind(const QString &bundleId)
{
    const auto payload =
        PolicyPayloadFactory::create({{QStringLiteral("bundle_id"), bundleId}, {QStringLiteral("value"), 7}});
    return payload && dynamic_cast<T *>(payload.get()) && payload->value(QStringLiteral("value")) == 7;
}

TEST(PolicyPayloadFactory, EveryBundleIdentifierCreatesItsKind)
{
    // Sorted so that the order of registration does not matter. The comparison is exact, so a
    // newly registered kind has to be added to this list.
    QStringList ids = PolicyPayloadFactory::registeredBundleIds();
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"com.vantrell.ddm.asset.general", "com.vantrell.ddm.general",
                                "com.vantrell.policy.blocker_script", "com.vantrell.policy.general",
                                "com.vantrell.policy.geofence", "com.vantrell.policy.kiosk2",
                                "com.vantrell.policy.software_update"}));
    EXPECT_TRUE(createsKind<BlockerScriptPayload>(QStringLiteral("com.vantrell.policy.blocker_script")));
    EXPECT_TRUE(createsKind<SoftwareUpdatePayload>(QStringLiteral("com.vantrell.policy.software_update")));
    EXPECT_TRUE(createsKind<KioskPayload>(QStringLiteral("com.vantrell.policy.kiosk2")));
    EXPECT_TRUE(createsKind<PolicyGeneralPayload>(QStringLiteral("com.vantrell.policy.general")));
    EXPECT_TRUE(createsKind<DDMGeneralPayload>(QStringLiteral("com.vantrell.ddm.general")));
    EXPECT_TRUE(createsKind<DDMAssetGeneralPayload>(QStringLiteral("com.vantrell.ddm.asset.general")));
    EXPECT_TRUE(createsKind<GeofencePayload>(QStringLiteral("com.vantrell.policy.geofence")));
}

TEST(PolicyPayloadFactory, UnknownIdentifiersCreateNothing)
{
    EXPECT_EQ(PolicyPayloadFactory::create({{QStringLiteral("bundle_id"), QStringLiteral("com.example.other")}}),
              nullptr);
    // A map without a "bundle_id" gives null just as an unknown id does. The upper-case id below
    // shows that matching is case-sensitive.
    EXPECT_EQ(PolicyPayloadFactory::create({}), nullptr);
    EXPECT_EQ(
        PolicyPayloadFactory::create({{QStringLiteral("bundle_id"), QStringLiteral("COM.VANTRELL.POLICY.KIOSK2")}}),
        nullptr);
}

TEST(PolicyPayloadFactory, RegisteringAgainReplacesTheCreator)
{
    // Registrations last for the process: these run in a child of their own.
    if (vttest::handedToChildProcess())
        return;
    // In the test's usual process this id would also turn up in the exact list checked above.
    const QString id = QStringLiteral("com.example.test.replaced");
    PolicyPayloadFactoryRegister<KioskPayload> first(id);
    PolicyPayloadFactoryRegister<GeofencePayload> second(id);
    EXPECT_TRUE(createsKind<GeofencePayload>(id));
}

// The policy files' folder: moved for a scope and put back after, also when
// moves nest.
TEST(FixedFolder, AMovedFolderIsPutBackWhenItsOverrideGoes)
{
    EXPECT_EQ(FixedFolder::path(), QLatin1String(FixedFolder::kPath));
    {
        FixedFolder::Override outer(QStringLiteral("/tmp/a"));
        EXPECT_EQ(FixedFolder::path(), QStringLiteral("/tmp/a"));
        {
            FixedFolder::Override inner(QStringLiteral("/tmp/b"));
            EXPECT_EQ(FixedFolder::path(), QStringLiteral("/tmp/b"));
        }
        // The inner override restores the folder it found, /tmp/a, and not the default; only the
        // end of the outer one brings kPath back.
        EXPECT_EQ(FixedFolder::path(), QStringLiteral("/tmp/a"));
    }
    EXPECT_EQ(FixedFolder::path(), QLatin1String(FixedFolder::kPath));
}

} // namespace
