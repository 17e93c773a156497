// The catalog's activation actions.
#include "QtClient/Catalog/Catalog.h"

namespace VT {

} // namespace VT
