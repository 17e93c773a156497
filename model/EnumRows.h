#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>

// The look-ups behind the generated enumeration conversions. Row i of a table
// is enumerator i; the count value (one past the last row) stands for a code
// or text the table does not know.
namespace VTIEnumRows {

struct CodeRow
{
    qlonglong code;   // the server's code
    const char *text; // display text, UTF-8
};

struct TextRow
{
    const char *stored; // the text in the field map, UTF-8
    const char *text;   // display text, UTF-8
};

// The enumerator of the code, compared over all 64 bits; the count value
// for any other code.
template<typename E, std::size_t N>
E fromCode(const CodeRow (&rows)[N], qlonglong code)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (rows[i].code == code)
            return E(i);
    }
    return E(N);
}

// 0 for the count value and beyond.
template<typename E, std::size_t N>
qlonglong toCode(const CodeRow (&rows)[N], E value)
{
    const std::size_t i = std::size_t(value);
    return i < N ? rows[i].code : 0;
}

// The exact stored text (case-sensitive, untrimmed); the count value for
// a null, empty or unknown text.
template<typename E, std::size_t N>
E fromString(const TextRow (&rows)[N], const QString &stored)
{
    if (stored.isEmpty())
        return E(N);
    for (std::size_t i = 0; i < N; ++i) {
        if (stored == QString::fromUtf8(rows[i].stored))
            return E(i);
    }
    return E(N);
}

// A null QString for the count value and beyond.
template<typename E, std::size_t N>
QString toString(const TextRow (&rows)[N], E value)
{
    const std::size_t i = std::size_t(value);
    return i < N ? QString::fromUtf8(rows[i].stored) : QString();
}

// The display text; nullptr for the count value and beyond.
template<typename Row, typename E, std::size_t N>
const char *text(const Row (&rows)[N], E value)
{
    const std::size_t i = std::size_t(value);
    return i < N ? rows[i].text : nullptr;
}

} // namespace VTIEnumRows
