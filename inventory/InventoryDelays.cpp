/*
 * Supplies one shared pass-through instance, built on first use, that leaves delays unchanged.
 */
#include "inventory/InventoryDelays.h"

namespace {

class RealDelays : public InventoryDelays
{
public:
    int waitMs(int ms) const override { return ms; }
};

} // namespace

InventoryDelays &InventoryDelays::real()
{
    static RealDelays delays;
    return delays;
}
