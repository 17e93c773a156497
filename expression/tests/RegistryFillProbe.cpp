#include "expression/ExpressionFieldRegistry.h"
#include "expression/ExpressionOperator.h"
#include "expression/LogicalOperator.h"
#include "expression/RuleOperatorRegistry.h"

#include <gtest/gtest.h>

namespace {

// Runs during static initialisation of this program, in an order relative to
// the expression library's own registration that nobody controls.
struct ProbeAtLoad
{
    int notInType = -1;
    int fieldCount = -1;
    int logicalCount = -1;
    ProbeAtLoad()
    {
        notInType = RuleOperatorRegistry<ExpressionOperator>::entryForKey(QStringLiteral("in_not")).type;
        fieldCount = int(ExpressionFieldRegistry::selectableFields().size());
        logicalCount = int(RuleOperatorRegistry<LogicalOperator>::typesForTest().size());
    }
};
const ProbeAtLoad probe;

TEST(RegistryFill, RegistriesAreFullEvenWhenReadDuringLoading)
{
    EXPECT_EQ(probe.notInType, 10);
    EXPECT_EQ(probe.fieldCount, 9);
    EXPECT_EQ(probe.logicalCount, 2);
}

} // namespace
