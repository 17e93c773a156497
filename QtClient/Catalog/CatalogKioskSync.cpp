// The catalog's kiosk synchronisation.
#include "QtClient/Catalog/Catalog.h"

namespace VT {

} // namespace VT
