/*
 * Collects stateless conversions between text and type names, error codes, UTF-16 bytes, file
 * modes and URL queries, along with small text checks and clean-ups. The functions work on copies
 * and return new values, so the caller's text is not changed. Failures of the lookups come back as
 * a fallback text; throwIoError is the one that reports by throwing.
 */
#include "core/TextHelpers.h"

#include <QUrl>
#include <QUrlQuery>

#include <QIODevice>
#include <QRegularExpression>

#include <cxxabi.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

namespace VT {

QString demangledClassName(const std::type_info &type)
{
    int status = 0;
    // __cxa_demangle allocates the name with malloc, so it must be released with free, not delete.
    std::unique_ptr<char, void (*)(void *)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                 std::free);
    if (status != 0 || !name)
        return QString::fromUtf8(type.name());
    return QString::fromUtf8(name.get());
}

// Rethrows the current exception to find out its type. Outside a catch handler there is nothing to
// rethrow, and the bare throw would end the program through std::terminate.
QString currentExceptionText()
{
    try {
        throw;
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("an exception of unknown type");
    }
}

// For example, 0x54455854 gives "TEXT" and 0x41420043 gives "AB", because the third byte is zero.
QString fourCharCode(quint32 code)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = uchar(code >> shift);
        if (byte == 0)
            break;
        text += QChar::fromLatin1(char(byte));
    }
    return text;
}

QString stringFromUtf16BE(const char16_t *units, qsizetype count)
{
    if (count <= 0 || !units)
        return {};
    QString text(count, Qt::Uninitialized);
    // Going through bytes makes the result independent of the machine's byte order: 0x00 0x41 is
    // "A" everywhere.
    const auto *bytes = reinterpret_cast<const uchar *>(units);
    for (qsizetype i = 0; i < count; ++i)
        text[i] = QChar(char16_t((bytes[2 * i] << 8) | bytes[2 * i + 1]));
    return text;
}

QByteArray utf16BEBytes(const QString &text)
{
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        // High byte first, the layout that stringFromUtf16BE reads back.
        bytes[2 * i] = char(unit >> 8);
        bytes[2 * i + 1] = char(unit & 0xff);
    }
    return bytes;
}

QString errnoText()
{
    return errnoText(errno);
}

QString errnoText(int error)
{
    char buffer[256] = {};
    // The GNU form returns the text, which may or may not be the buffer.
    const char *text = strerror_r(error, buffer, sizeof buffer);
    if (!text || !*text)
        return QStringLiteral("Unknown error %1").arg(error);
    return QString::fromLocal8Bit(text);
}

void throwIoError(const QByteArray &step, const QIODevice &device)
{
    const QByteArray text = "I/O error during " + step + " step: reason=" + device.errorString().toUtf8();
    throw std::runtime_error(text.toStdString());
}

QString joinWithComma(const QStringList &items)
{
    return items.join(QStringLiteral(", "));
}

// Cuts at the first equals sign only: "a=b=c" gives "b=c". Text without one is returned whole.
QString valueAfterEquals(const QString &text)
{
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    return eq < 0 ? text : text.mid(eq + 1);
}

QString underscoresToSpaces(const QString &text)
{
    return QString(text).replace(QLatin1Char('_'), QLatin1Char(' '));
}

QString spacesToUnderscores(const QString &text)
{
    return QString(text).replace(QLatin1Char(' '), QLatin1Char('_'));
}

namespace {
QString changeWordInitials(const QString &text, bool upper)
{
    QString result;
    // Skipping empty parts guarantees that word.at(0) exists and reduces runs of spaces to one: "
    // foo  bar " becomes "Foo Bar" with upper set. The rest of each word keeps its case.
    for (QString word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        word[0] = upper ? word.at(0).toUpper() : word.at(0).toLower();
        result += word + QLatin1Char(' ');
    }
    return result.trimmed();
}
} // namespace

QString capitalizeWords(const QString &text)
{
    return changeWordInitials(text, true);
}
QString lowercaseWordInitials(const QString &text)
{
    return changeWordInitials(text, false);
}

// Rewrites each line end as CRLF and compares: "a\r\nb\n" changes, so it fails. Text without a
// CRLF fails as well, and a lone carriage return does not count as a line end.
bool hasOnlyCrlfLineEndings(const QString &text)
{
    static const QRegularExpression lineEnd(QStringLiteral("\r?\n"));
    const QString crlf = QStringLiteral("\r\n");
    return text.contains(crlf) && QString(text).replace(lineEnd, crlf) == text;
}

// The counterpart test: text needs at least one line feed, and replacing CRLF must change nothing.
bool hasOnlyLfLineEndings(const QString &text)
{
    return text.contains(QLatin1Char('\n'))
           && QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) == text;
}

bool isMacAddress(const QString &text)
{
    static const QRegularExpression mac(QStringLiteral("^([a-fA-F0-9]{2}:){5}[a-fA-F0-9]{2}$"));
    return text.isEmpty() || mac.match(text).hasMatch();
}

// Backslashes and control characters stay too; the two-argument form replaces those as well.
QString sanitizeFileName(const QString &name)
{
    static const QString forbidden = QStringLiteral(":*?\"<>|");
    QString result = name;
    for (QChar &c : result)
        if (forbidden.contains(c))
            c = QLatin1Char('_');
    return result;
}

QString sanitizeFileName(const QString &name, QChar replacement)
{
    static const QString forbidden = QStringLiteral("/\\:?*<>\"|");
    QString result = name;
    for (QChar &c : result)
        if (c.unicode() <= 0x1F || forbidden.contains(c))
            c = replacement;
    return result;
}

QString urlQueryFromMap(const QMap<QString, QString> &items)
{
    QUrlQuery query;
    // QUrlQuery takes its items as percent-encoded text, so they are encoded first; otherwise a
    // literal "%41" in a value would come out as "A".
    for (auto it = items.constBegin(); it != items.constEnd(); ++it)
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(it.key())),
                           QString::fromLatin1(QUrl::toPercentEncoding(it.value())));
    return query.toString(QUrl::PrettyDecoded);
}

QString permissionString(int mode)
{
    QString text = QStringLiteral("rwxrwxrwx");
    // The mask moves from the owner's read bit down to the others' execute bit, so 0754 gives
    // "rwxr-xr--".
    for (int i = 0; i < 9; ++i)
        if (!(mode & (0400 >> i)))
            text[i] = QLatin1Char('-');
    if (mode & 04000)
        text[2] = QLatin1Char('S');
    if (mode & 02000)
        text[5] = QLatin1Char('S');
    // The sticky bit shares the last place with the others' execute bit, and the letter's case
    // tells whether that is set: 01777 ends in "t", 01776 in "T".
    if (mode & 01000)
        text[8] = (mode & 0001) ? QLatin1Char('t') : QLatin1Char('T');
    return text;
}

} // namespace VT
