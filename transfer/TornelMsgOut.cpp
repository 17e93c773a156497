#include "transfer/TornelMsgOut.h"

namespace VT {

TornelMsgOut::~TornelMsgOut() = default;

} // namespace VT
