// The catalog's remote wipe.
#include "QtClient/Catalog/Catalog.h"

namespace VT {

} // namespace VT
