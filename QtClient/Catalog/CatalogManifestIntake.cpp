// The catalog's manifest intake.
#include "QtClient/Catalog/Catalog.h"

namespace VT {

} // namespace VT
