// The catalog's worklist creation.
#include "QtClient/Catalog/Catalog.h"

namespace VT {

} // namespace VT
