#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

// The text of a value in the largest fitting of five units, each unit base
// times the one before.
inline QString scaledUnitText(quint64 value, double base, const QStringList &labels, const QLocale &locale)
{
    double x = double(value);
    int unit = 0;
    while (x >= base && unit + 1 < labels.size()) {
        x /= base;
        ++unit;
    }
    QString text = locale.toString(x, 'f', 1);
    if (text.endsWith(QLatin1Char('0')))
        text.chop(2);
    return text + QLatin1Char(' ') + labels.at(unit);
}
