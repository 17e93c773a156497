/*
 * Keeps a progress range, value, step and label in plain members and tells nobody about changes,
 * so a display has to ask for them. The constructor stores its arguments unchecked, while setup
 * goes through the virtual setters and their checks.
 */
#include "network/ProgressProxy.h"

#include <algorithm>

ProgressProxy::ProgressProxy(const QString &labelText, const QString &secondText, int minimum, int maximum, int value,
                             int step)
    : m_minimum(minimum)
    , m_maximum(maximum)
    , m_value(value)
    , m_step(step)
    , m_labelText(labelText)
    , m_secondText(secondText)
{
    Q_UNUSED(m_secondFlag);
}

ProgressProxy::~ProgressProxy() = default;

void ProgressProxy::setup(int minimum, int maximum, int value, int step, bool flag)
{
    m_flag = flag;
    // The range must come before the value, which is checked against the new maximum: with an old
    // maximum of 100, a value of 150 for a range up to 200 would be dropped.
    setRange(minimum, maximum);
    setValue(value);
    setStep(step);
}

void ProgressProxy::setFlag()
{
    m_flag = true;
}

void ProgressProxy::clearFlag()
{
    m_flag = false;
}

int ProgressProxy::complete()
{
    m_value = m_maximum;
    return m_value;
}

void ProgressProxy::setValue(int value)
{
    // A value outside the limits is ignored, not clamped, and the old one stays.
    if (value >= 0 && value <= m_maximum)
        m_value = value;
}

void ProgressProxy::setRange(int minimum, int maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
}

void ProgressProxy::setStep(int step)
{
    m_step = step;
}

void ProgressProxy::setLabelText(const QString &text)
{
    m_labelText = text;
}

void ProgressProxy::setSecondText(const QString &text)
{
    m_secondText = text;
}

void ProgressProxy::setOption(bool option)
{
    m_option = option;
}

// With value 95, step 10 and maximum 100 the result is {100, 100}.
std::pair<int, int> ProgressProxy::advance()
{
    // In 64 bits: a large step never wraps past the maximum.
    m_value = int(std::min<qint64>(qint64(m_value) + m_step, m_maximum));
    return {m_value, m_maximum};
}

bool ProgressProxy::flag() const
{
    return m_flag;
}

int ProgressProxy::minimum() const
{
    return m_minimum;
}

int ProgressProxy::maximum() const
{
    return m_maximum;
}

int ProgressProxy::value() const
{
    return m_value;
}

QString ProgressProxy::labelText() const
{
    return m_labelText;
}
