#pragma once

namespace VT {
// The write end of the hand-over pipe, or -1 while nobody receives.
void setTerminationHandoverFd(int fd);
} // namespace VT
