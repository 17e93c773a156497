// Keeps the static registrations of the subsystems in the executable. The
// linker takes an object file out of a static library only when something
// refers to it; the smart-group vocabulary and the policy payload creators
// are registered while the program is loaded but nothing in the daemon looks
// them up, so this unit, a source of the executable itself, refers to them.
#include "expression/SmartGroupVocabulary.h"
#include "inventory/PolicyPayloadRegistrations.h"

namespace {
const bool kRegistered = (ensureSmartGroupVocabulary(), registerBuiltInPolicyPayloads(), true);
} // namespace
