// The catalog's download actions.
#include "QtClient/Catalog/Catalog.h"

namespace VT {

} // namespace VT
