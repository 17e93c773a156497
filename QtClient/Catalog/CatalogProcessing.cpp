// The catalog's worklist processing.
#include "QtClient/Catalog/Catalog.h"

namespace VT {

} // namespace VT
