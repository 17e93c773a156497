// The catalog's model check and identities.
#include "QtClient/Catalog/Catalog.h"

namespace VT {

} // namespace VT
