/*
 * Runs a table of data_type values through VT::isNonBooleanCustomField and expects false for the
 * exact string "bool" alone; another letter case, a leading space, an empty string, a missing
 * value and a number all count as non-boolean.
 */
#include "inventory/CustomFieldType.h"

#include "model/VTICustomFieldDefinition.h"

#include <gtest/gtest.h>

namespace {

TEST(CustomFieldType, OnlyABoolTypeIsAFlag)
{
    const struct
    {
        QVariant dataType;
        bool nonBoolean;
    } cases[] = {
        {QStringLiteral("bool"), false},
        {QStringLiteral("string"), true},
        {QStringLiteral("int"), true},
        {QStringLiteral("Bool"), true},
        {QStringLiteral(" bool"), true},
        {QString(), true},
        {QVariant(), true},
        {QVariant(5), true},
    };
    for (const auto &c : cases) {
        VTICustomFieldDefinition definition;
        // An invalid QVariant stands for a definition without the key, so nothing is stored for
        // it.
        if (c.dataType.isValid())
            definition.setValue(QStringLiteral("data_type"), c.dataType);
        EXPECT_EQ(VT::isNonBooleanCustomField(definition), c.nonBoolean) << c.dataType.toString().toStdString();
    }
}

} // namespace
