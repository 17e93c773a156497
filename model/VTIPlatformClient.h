#pragma once

#include "model/VTIDesktopClient.h"

// The client record of this platform: what a scanner reports and the
// inventory manager merges.
using VTIPlatformClient = VTIDesktopClient;
