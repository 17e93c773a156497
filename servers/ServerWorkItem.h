#pragma once

// The work item lives with the protocol's outgoing messages, which are built
// from it.
#include "transfer/ServerWorkItem.h"
