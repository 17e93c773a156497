// The catalog's consistency checks.
#include "QtClient/Catalog/Catalog.h"

namespace VT {

} // namespace VT
