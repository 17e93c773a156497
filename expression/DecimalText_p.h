#pragma once

#include <QChar>
#include <QString>

#include <array>

// The decimal text of small numbers without building a string: the client
// values of the option fields are such texts, made on every evaluation.
namespace VTExpressionPrivate {

struct DecimalTextEntry
{
    QChar digits[3];
    qsizetype size;
};

constexpr std::array<DecimalTextEntry, 256> makeDecimalTexts()
{
    std::array<DecimalTextEntry, 256> table{};
    for (int n = 0; n < 256; ++n) {
        DecimalTextEntry &entry = table[n];
        const int hundreds = n / 100;
        const int tens = n / 10 % 10;
        qsizetype size = 0;
        if (hundreds)
            entry.digits[size++] = QChar(char16_t(u'0' + hundreds));
        if (hundreds || tens)
            entry.digits[size++] = QChar(char16_t(u'0' + tens));
        entry.digits[size++] = QChar(char16_t(u'0' + n % 10));
        entry.size = size;
    }
    return table;
}

inline constexpr std::array<DecimalTextEntry, 256> kDecimalTexts = makeDecimalTexts();

// Equal to QString::number(n); for 0 to 255 the text refers to a constant
// table and allocates nothing.
inline QString decimalText(int n)
{
    if (n < 0 || n >= int(kDecimalTexts.size()))
        return QString::number(n);
    const DecimalTextEntry &entry = kDecimalTexts[n];
    return QString::fromRawData(entry.digits, entry.size);
}

} // namespace VTExpressionPrivate
