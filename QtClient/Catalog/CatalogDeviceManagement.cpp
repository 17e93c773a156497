// The catalog's device-management information.
#include "QtClient/Catalog/Catalog.h"

namespace VT {

} // namespace VT
