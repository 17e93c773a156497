/*
 * Splits command lines with a single pass over the characters, and renders variants by mutual
 * recursion between describeVariant and describeVariantMap.
 */
#include "core/TextAndValueHelpers.h"

#include "core/VersionInfo.h"

namespace VT {

namespace {

bool isCommandLineSpace(QChar ch)
{
    const ushort u = ch.unicode();
    if ((u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0)
        return true;
    return u > 0x7F && ch.isSpace();
}

} // namespace

QStringList splitCommandLine(const QString &command, bool keepBackslashes)
{
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar ch = command.at(i);
        if (ch == QLatin1Char('\\') && !keepBackslashes) {
            if (i + 1 < command.size())
                current += command.at(++i);
            else
                current += ch;
            continue;
        }
        if (ch == QLatin1Char('"')) {
            current += ch;
            // The argument ends at the closing quote even without white space after it: "a b"c
            // gives "a b" with its quotes, then c.
            if (inQuotes) {
                arguments.append(current);
                current.clear();
            }
            inQuotes = !inQuotes;
            continue;
        }
        if (!inQuotes && isCommandLineSpace(ch)) {
            if (!current.isEmpty()) {
                arguments.append(current);
                current.clear();
            }
            continue;
        }
        current += ch;
    }
    // Also keeps the text after an unclosed quote, as one argument with its spaces.
    if (!current.isEmpty())
        arguments.append(current);
    return arguments;
}

QString describeVariant(const QVariant &value)
{
    if (value.canConvert<QVariantMap>())
        return describeVariantMap(value.toMap());
    if (value.typeId() != QMetaType::QString && value.canConvert<QVariantList>()) {
        QStringList parts;
        const QVariantList list = value.toList();
        // Nested lists get no brackets: a list of 1 and the list 2, 3 reads "1, 2, 3".
        for (const QVariant &element : list)
            parts.append(describeVariant(element));
        return parts.join(QStringLiteral(", "));
    }
    return value.toString();
}

QString describeVariantMap(const QVariantMap &map)
{
    QStringList entries;
    // The two-argument arg() fills both places in one pass, so a "%2" inside a key stays as text.
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        entries.append(QStringLiteral("[%1]: %2").arg(it.key(), describeVariant(it.value())));
    return QStringLiteral("{%1}").arg(entries.join(QStringLiteral(",\n ")));
}

quint32 versionCode()
{
    const VersionInfo version;
    // Version 16.1 gives 0x10010003. A minor version above 255 would spill into the major byte.
    return (quint32(version.major) << 24) + (quint32(version.minor) << 16) + 3;
}

} // namespace VT
