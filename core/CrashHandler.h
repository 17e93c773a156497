#pragma once

#include <csignal>

namespace VT {

// Crash reporting into the log. The service does not install it: crashes
// follow the system's default handling (and core dumps where allowed).

// With core dumps disabled (soft RLIMIT_CORE 0 or unreadable), installs
// onCrashSignal for SIGABRT, SIGBUS, SIGSEGV, SIGFPE and SIGILL; otherwise
// installs nothing so as not to interfere with core dumps.
void setupCrashHandlers();
void installCrashHandler(int signum);
// Logs the signal and a backtrace, then re-raises it with the default
// disposition so the process ends as the signal demands.
void onCrashSignal(int signum, siginfo_t *info, void *context);
// Up to 16 frames of the calling thread, each as "module - function +offset".
void logBacktrace();

} // namespace VT
