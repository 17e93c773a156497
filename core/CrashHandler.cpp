/*
 * Turns a fatal signal into log lines and then lets the signal take its usual effect. The setup
 * routine looks at the core dump limit and, where dumps are off, registers one shared handler for
 * each listed signal. That handler logs the signal, then the call stack, whose raw symbol lines
 * are made readable one by one, and ends by raising the signal again.
 */
#include "core/CrashHandler.h"

#include "core/Log.h"

#include <QString>

#include <cxxabi.h>
#include <execinfo.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace VT {

namespace {
constexpr int kMaxFrames = 16;
constexpr int kCrashSignals[] = {SIGABRT, SIGBUS, SIGSEGV, SIGFPE, SIGILL};

// Rewrites one backtrace_symbols line: "/lib/a.so(_ZN2VT3fooEv+0x1a) [0x7f00]" gives "/lib/a.so -
// VT::foo() +26". A line lacking any of the three marks is returned unchanged.
QString frameText(const char *symbol)
{
    const QString text = QString::fromLocal8Bit(symbol);
    const qsizetype open = text.indexOf(QLatin1Char('('));
    const qsizetype close = text.indexOf(QLatin1Char(')'));
    const qsizetype plus = text.indexOf(QLatin1Char('+'));
    if (open < 0 || close < 0 || plus < 0)
        return text;
    const QString module = text.left(open);
    QString function = text.mid(open + 1, plus - open - 1);
    QString offset = text.mid(plus + 1, close - plus - 1);
    if (offset.startsWith(QLatin1String("0x"))) {
        bool ok = false;
        const qulonglong value = offset.mid(2).toULongLong(&ok, 16);
        if (ok)
            offset = QString::number(value);
    }
    offset.prepend(QLatin1Char('+'));
    int status = 0;
    const QByteArray raw = function.toLocal8Bit();
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(raw.constData(), nullptr, nullptr, &status),
                                                      std::free);
    // Plain C names and empty names do not demangle; they keep the text taken from the symbol
    // line.
    if (status == 0 && demangled)
        function = QString::fromUtf8(demangled.get());
    return QStringLiteral("%1 - %2 %3").arg(module, function, offset);
}
} // namespace

void setupCrashHandlers()
{
    struct rlimit limit;
    // The call's result is tested first because limit is uninitialised when getrlimit fails.
    if (getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur == 0) {
        VT_LOG(Log::Debug,
               QStringLiteral("Core dump generation is disabled. Crashes will be reported in the log file."));
        for (int signum : kCrashSignals)
            installCrashHandler(signum);
    } else {
        VT_LOG(Log::Debug, QStringLiteral("Core dump generation is enabled. Crashes won't be reported in order not to "
                                          "interfere with core dump generation."));
    }
}

void installCrashHandler(int signum)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onCrashSignal;
    // SA_SIGINFO makes the system call the three-argument sa_sigaction member instead of
    // sa_handler.
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(signum, &action, nullptr) != 0)
        VT_LOG(Log::Fatal, QStringLiteral("failed to set up signal handler for signum: %1").arg(signum));
}

void onCrashSignal(int signum, siginfo_t *, void *)
{
    if (Log::isEnabled(Log::Fatal)) {
        const char *description = strsignal(signum);
        Log::write(Log::Fatal, QStringLiteral("*** CRASHED WITH SIGNAL %1 (%2) ***")
                                   .arg(signum)
                                   .arg(description ? QString::fromLocal8Bit(description) : QStringLiteral("unknown")));
    }
    logBacktrace();
    // The default action must be back before raise, or the handler would run again. The signal is
    // blocked while its handler runs, so the raised one takes effect when the handler returns.
    signal(signum, SIG_DFL);
    raise(signum);
}

void logBacktrace()
{
    void *frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    VT_LOG(Log::Fatal,
           QStringLiteral("*** BACKTRACE. The functions on the top might only refer to the signal handler ***"));
    // backtrace_symbols returns one malloc block holding the pointers and the texts, so a single
    // free releases everything.
    std::unique_ptr<char *, void (*)(void *)> symbols(backtrace_symbols(frames, count), std::free);
    if (!symbols)
        return;
    for (int i = 0; i < count; ++i)
        VT_LOG(Log::Fatal, QStringLiteral("****[stack]**** %1").arg(frameText(symbols.get()[i])));
}

} // namespace VT
