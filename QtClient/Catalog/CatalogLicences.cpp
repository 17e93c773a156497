// The catalog's licence assignment.
#include "QtClient/Catalog/Catalog.h"

namespace VT {

} // namespace VT
