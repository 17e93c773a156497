// The catalog's conflicting activation periods.
#include "QtClient/Catalog/Catalog.h"

namespace VT {

} // namespace VT
