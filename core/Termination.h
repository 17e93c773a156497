#pragma once

#include <csignal>

namespace VT {

// The process-wide termination flag: set by the SIGINT/SIGTERM handler, never
// cleared, read from any thread. Long loops and blocking waits test it to stop
// early.
bool isTerminationRequested();
void setTerminationRequested();

using SignalHandler = void (*)(int);

// Installs a handler (or SIG_DFL / SIG_IGN) with SA_RESTART, blocking the same
// signal while it runs. Returns 0 on success and for signal number 0, else
// sigaction's failing result (logged at FATAL).
int installSignalHandler(int signum, SignalHandler handler);

// The SIGINT/SIGTERM handler. Without an application object (more exactly,
// without a live TerminationHandover) it does nothing. Otherwise it sets the
// flag and hands the signal number to the main thread through a pipe; it
// neither allocates, logs nor locks.
void onTerminationSignal(int signum);

} // namespace VT
