// The catalog's passivation, deletion and updates.
#include "QtClient/Catalog/Catalog.h"

namespace VT {

} // namespace VT
