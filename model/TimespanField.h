#pragma once

#include <QMetaType>
#include <QString>

class QDebug;

// An inventory field value: a duration in whole seconds.
class TimespanField
{
public:
    TimespanField(quint64 seconds = 0)
        : seconds(seconds)
    { }
    virtual ~TimespanField() = default;

    quint64 value() const { return seconds; }
    // "59 seconds" below a minute, else days, hours and minutes that are not
    // 0 ("1 hours 1 minutes"); remaining seconds are left out.
    QString toString() const;

    bool operator==(const TimespanField &o) const { return seconds == o.seconds; }
    bool operator<(const TimespanField &o) const { return seconds < o.seconds; }

private:
    quint64 seconds;
};

QDebug operator<<(QDebug debug, const TimespanField &span);

Q_DECLARE_METATYPE(TimespanField)
