#pragma once

#include "core/JsonHelpers.h"
#include "model/VTIClassRegistry.h"
#include "model/VTIFieldTypeRegistry.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

// Fills the process-wide inventory metadata registries from the JSON
// fixtures, as the inventory service's "component/" and "field_type/"
// answers would.
inline void loadInventoryMetadataFixtures()
{
    const QString folder = vttest::sourceDir() + QStringLiteral("/network/tests/fixtures/");
    const QVariantMap components =
        VT::variantFromJsonBytes(vttest::readFile(folder + QStringLiteral("inventory_components.json"))).toMap();
    const QVariantMap fieldTypes =
        VT::variantFromJsonBytes(vttest::readFile(folder + QStringLiteral("inventory_field_types.json"))).toMap();
    ASSERT_FALSE(components.isEmpty());
    ASSERT_FALSE(fieldTypes.isEmpty());
    VTIClassRegistry::loadComponents(components);
    VTIFieldTypeRegistry::load(fieldTypes);
}
