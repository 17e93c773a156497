#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <typeinfo>

class QIODevice;

namespace VT {

// The demangled name of the object's dynamic type, for log lines; the raw
// run-time name when it cannot be demangled.
QString demangledClassName(const std::type_info &type);
template<typename T>
QString demangledClassName(const T *object)
{
    return demangledClassName(typeid(*object));
}

// Inside a catch handler: what the exception being handled says (its what()
// for a std::exception), so that a catch-all can tell what failed.
QString currentExceptionText();

// The code's bytes from the most significant down, as Latin-1, stopping
// before the first zero byte.
QString fourCharCode(quint32 code);

// count code units stored big-endian; a count of 0 or less gives "".
QString stringFromUtf16BE(const char16_t *units, qsizetype count);
QByteArray utf16BEBytes(const QString &text);

// The system's text for an errno value (the current errno by default), or
// "Unknown error <n>" when it has none.
QString errnoText();
QString errnoText(int error);

// Throws std::runtime_error "I/O error during <step> step: reason=<error>".
[[noreturn]] void throwIoError(const QByteArray &step, const QIODevice &device);

QString joinWithComma(const QStringList &items);
QString valueAfterEquals(const QString &text);
QString underscoresToSpaces(const QString &text);
QString spacesToUnderscores(const QString &text);
QString capitalizeWords(const QString &text);
QString lowercaseWordInitials(const QString &text);
bool hasOnlyCrlfLineEndings(const QString &text);
bool hasOnlyLfLineEndings(const QString &text);
// True for the empty string too.
bool isMacAddress(const QString &text);
// Colons, asterisks, question marks, double quotes, angle brackets and
// vertical bars become "_"; slashes stay, so a relative path keeps its folders.
QString sanitizeFileName(const QString &name);
// A single path component: every character up to U+001F and each of
// / \ : ? * < > " | becomes the replacement.
QString sanitizeFileName(const QString &name, QChar replacement);
// A URL query with one item per pair, in key order, in Qt's pretty-decoded
// form (delimiters inside keys and values stay encoded).
QString urlQueryFromMap(const QMap<QString, QString> &items);
// "rwxr-xr-x" from the low 12 bits of a POSIX mode.
QString permissionString(int mode);

} // namespace VT
