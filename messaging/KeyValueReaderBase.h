#pragma once

#include <QByteArray>
#include <QDateTime>

#include <functional>

namespace msg {

// A value of a key-value bucket with the time the entry was created (UTC,
// millisecond precision).
struct KeyValueEntry
{
    QByteArray value;
    QDateTime created;
};

// Reads and watches the keys of one bucket of the bus.
class KeyValueReaderBase
{
public:
    using WatchCallback = std::function<void(const QByteArray &key, const QByteArray &value)>;

    virtual ~KeyValueReaderBase() = default;

    // Throws std::out_of_range when the key does not exist, std::logic_error
    // for any other failure.
    virtual KeyValueEntry getValue(const QByteArray &key) = 0;
    // The callback runs on a thread of the key's own: first with the current
    // value, then for every change (a deletion gives an empty value). It may
    // read this reader; it must not create readers, writers or
    // subscriptions, because a reconnect of the bus waits for a callback under
    // way while it holds the bus controller's lock.
    virtual void watchKey(const QByteArray &key, WatchCallback callback) = 0;
};

} // namespace msg
