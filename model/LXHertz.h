#pragma once

#include <QMetaType>
#include <QString>

class QDebug;

// An inventory field value: a frequency in hertz.
class LXHertz
{
public:
    LXHertz(quint64 hertz = 0)
        : hertz(hertz)
    { }
    virtual ~LXHertz() = default;

    quint64 value() const { return hertz; }
    // Like LXByteSize::toString with base 1000: "999 Hz", "2.4 GHz".
    QString toString() const;

    bool operator==(const LXHertz &o) const { return hertz == o.hertz; }
    bool operator<(const LXHertz &o) const { return hertz < o.hertz; }

private:
    quint64 hertz;
};

QDebug operator<<(QDebug debug, const LXHertz &frequency);

Q_DECLARE_METATYPE(LXHertz)
