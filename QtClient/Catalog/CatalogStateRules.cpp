// The catalog's state rules.
#include "QtClient/Catalog/Catalog.h"

namespace VT {

} // namespace VT
