#pragma once

#include "transfer/TornelContentContainer.h"
#include "transfer/TornelMsg.h"

namespace VT {

// An outgoing message: its number and its payload as a queue of writers.
class TornelMsgOut : public TornelMsg, public TornelContentContainer
{
public:
    TornelMsgOut() = default;
    ~TornelMsgOut() override;
};

} // namespace VT
