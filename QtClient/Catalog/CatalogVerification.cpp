// The catalog's verification of all filesets.
#include "QtClient/Catalog/Catalog.h"

namespace VT {

} // namespace VT
