#pragma once

#include <QString>

#include <utility>

// A progress record for the administration side's long operations: a range,
// a value kept inside it and a step to advance by, with a label. A value
// type without locks.
class ProgressProxy
{
public:
    ProgressProxy(const QString &labelText, const QString &secondText, int minimum, int maximum, int value, int step);
    virtual ~ProgressProxy();

    // Sets the flag, then range, value and step through the overridable setters.
    virtual void setup(int minimum, int maximum, int value, int step, bool flag);
    virtual void setFlag();
    virtual void clearFlag();
    // The value becomes the maximum; returns it.
    virtual int complete();
    // Kept only when 0 <= value <= maximum.
    virtual void setValue(int value);
    // Stored as given, without a check.
    virtual void setRange(int minimum, int maximum);
    virtual void setStep(int step);
    virtual void setLabelText(const QString &text);
    virtual void setSecondText(const QString &text);
    virtual void setOption(bool option);
    // value = min(value + step, maximum); the new value and the maximum.
    virtual std::pair<int, int> advance();
    virtual bool flag() const;
    virtual int minimum() const;
    virtual int maximum() const;
    virtual int value() const;
    virtual QString labelText() const;

private:
    int m_minimum;
    int m_maximum;
    int m_value;
    int m_step;
    bool m_flag = false;
    bool m_secondFlag = true;
    QString m_labelText;
    QString m_secondText;
    bool m_option = false;
};
