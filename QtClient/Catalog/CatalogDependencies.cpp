// The catalog's dependencies.
#include "QtClient/Catalog/Catalog.h"

namespace VT {

} // namespace VT
