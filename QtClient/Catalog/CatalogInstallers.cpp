// The catalog's installers.
#include "QtClient/Catalog/Catalog.h"

namespace VT {

} // namespace VT
