#include "core/StatusDisplay.h"

namespace VT {

StatusDisplay::~StatusDisplay() = default;

} // namespace VT
