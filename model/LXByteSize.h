#pragma once

#include <QMetaType>
#include <QString>

class QDebug;

// An inventory field value: a size in bytes.
class LXByteSize
{
public:
    LXByteSize(quint64 bytes = 0)
        : bytes(bytes)
    { }
    virtual ~LXByteSize() = default;

    quint64 value() const { return bytes; }
    // In the largest fitting unit up to TB, one decimal unless it is 0:
    // "512 B", "1.5 kB", "1 MB".
    QString toString() const;

    bool operator==(const LXByteSize &o) const { return bytes == o.bytes; }
    bool operator<(const LXByteSize &o) const { return bytes < o.bytes; }

private:
    quint64 bytes;
};

QDebug operator<<(QDebug debug, const LXByteSize &size);

Q_DECLARE_METATYPE(LXByteSize)
