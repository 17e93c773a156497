#pragma once

#include <QByteArray>

namespace msg {

// Writes the keys of one bucket of the bus. Failures are std::logic_error.
class KeyValueWriterBase
{
public:
    virtual ~KeyValueWriterBase() = default;

    virtual void putValue(const QByteArray &key, const QByteArray &value) = 0;
    // A missing key is no error.
    virtual void deleteValue(const QByteArray &key) = 0;
};

} // namespace msg
