// The catalog's status reporting.
#include "QtClient/Catalog/Catalog.h"

namespace VT {

} // namespace VT
