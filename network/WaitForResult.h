#pragma once

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>

// Thrown by waitForResult when its deadline passed.
class TimeoutError : public std::runtime_error
{
public:
    TimeoutError()
        : std::runtime_error("waitForResult timed out.")
    { }
};

// The text of the std::runtime_error that ends a wait because the daemon is
// shutting down.
inline constexpr char kWaitCancelledForShutdown[] = "waitForResult cancelled to allow client to shut down";

// An optional limit of a blocking wait. Once more than `seconds` have passed,
// `action` runs after every one-second slice of the wait (without the wait's
// lock held); it is expected to make the awaited signal come, for example by
// aborting the exchange. The wait then throws TimeoutError.
struct WaitDeadline
{
    int seconds = 0;
    std::function<void()> action;
};

// Blocks the calling thread until `signal` of `object` is emitted after
// `trigger` ran, and returns the arguments of that first emission.
//
// The signal is received by a direct connection, in whatever thread emits it;
// that thread must not be the calling one unless it emits from inside
// `trigger`. The wait wakes once a second and throws std::runtime_error with
// kWaitCancelledForShutdown when `terminationRequested` answers true. The
// state shared with the emitting thread outlives the wait, so an emission
// that comes after the caller gave up touches nothing freed.
template<typename Sender, typename Trigger, typename SignalOwner, typename... Args>
std::tuple<std::decay_t<Args>...> waitForResult(Sender *object, Trigger &&trigger, void (SignalOwner::*signal)(Args...),
                                                const std::optional<WaitDeadline> &deadline,
                                                const std::function<bool()> &terminationRequested)
{
    using Result = std::tuple<std::decay_t<Args>...>;
    struct State
    {
        // Recursive: a trigger that cannot hand the work on may emit the
        // signal itself, on the calling thread, while the wait holds the lock.
        std::recursive_mutex mutex;
        std::condition_variable_any wakeUp;
        bool done = false;
        std::optional<Result> result;
    };
    auto state = std::make_shared<State>();

    struct Disconnector
    {
        QMetaObject::Connection connection;
        ~Disconnector() { QObject::disconnect(connection); }
    } guard{QObject::connect(
        object, signal, object,
        [state](const std::decay_t<Args> &...args) {
            std::lock_guard<std::recursive_mutex> lock(state->mutex);
            if (state->done)
                return;
            state->result.emplace(args...);
            state->done = true;
            state->wakeUp.notify_one();
        },
        Qt::DirectConnection)};

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const auto deadlinePassed = [&] {
        return deadline && Clock::now() - start > std::chrono::seconds(deadline->seconds);
    };

    std::unique_lock<std::recursive_mutex> lock(state->mutex);
    trigger();
    for (;;) {
        state->wakeUp.wait_until(lock, Clock::now() + std::chrono::seconds(1), [&] { return state->done; });
        if (state->done)
            break;
        if (deadlinePassed() && deadline->action) {
            lock.unlock();
            deadline->action();
            lock.lock();
            if (state->done)
                break;
        }
        if (terminationRequested && terminationRequested())
            throw std::runtime_error(kWaitCancelledForShutdown);
    }
    if (deadlinePassed())
        throw TimeoutError();
    return std::move(*state->result);
}
