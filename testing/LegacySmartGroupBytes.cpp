/*
 * Composes binary definitions from the inside out: integers make up strings, strings and type
 * numbers make up variants, and variants go into records that can nest. Each function returns
 * finished bytes that the next one appends unchanged. Encoded input is not checked, so a test can
 * also build malformed data.
 */
#include "testing/LegacySmartGroupBytes.h"

namespace vttest::legacysg {

namespace {

// Type numbers of the variants of that stream version.
constexpr quint32 kInvalidType = 0;
constexpr quint32 kBoolType = 1;
constexpr quint32 kIntType = 2;
constexpr quint32 kMapType = 8;
constexpr quint32 kListType = 9;
constexpr quint32 kStringType = 10;
constexpr quint32 kStringListType = 11;
constexpr quint32 kNamedType = 127;

} // namespace

QByteArray u8(quint8 value)
{
    return QByteArray(1, char(value));
}

QByteArray u16(quint16 value)
{
    QByteArray bytes;
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xFF));
    return bytes;
}

QByteArray u32(quint32 value)
{
    QByteArray bytes;
    // From the high byte down: 0x01020304 gives 01 02 03 04. The shift must be signed, as the loop
    // ends when it reaches -8.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((value >> shift) & 0xFF));
    return bytes;
}

QByteArray string(const QString &text)
{
    // Null and empty differ in the stream: an empty, non-null text goes on to get length 0.
    if (text.isNull())
        return nullString();
    // The length is in bytes, two per UTF-16 unit: "AB" gives 00 00 00 04 00 41 00 42.
    QByteArray bytes = u32(quint32(text.size() * 2));
    for (const QChar unit : text)
        bytes.append(u16(unit.unicode()));
    return bytes;
}

QByteArray nullString()
{
    return u32(0xFFFFFFFF);
}

QByteArray invalidValue()
{
    return u32(kInvalidType) + nullString();
}

QByteArray boolValue(bool value)
{
    return u32(kBoolType) + u8(value ? 1 : 0);
}

QByteArray intValue(qint32 value)
{
    // The cast keeps the two's complement bits, so -1 is written as FF FF FF FF.
    return u32(kIntType) + u32(quint32(value));
}

QByteArray stringValue(const QString &text)
{
    return u32(kStringType) + string(text);
}

QByteArray stringListValue(const QStringList &texts)
{
    // The elements are bare strings without type numbers, unlike those of listValue(), which must
    // bring their own.
    QByteArray bytes = u32(kStringListType) + u32(quint32(texts.size()));
    for (const QString &text : texts)
        bytes.append(string(text));
    return bytes;
}

QByteArray namedTypeValue(const QByteArray &typeName, const QByteArray &data)
{
    // The name is a byte array, so its length is not doubled as in string(). No length covers the
    // data after it.
    return u32(kNamedType) + u32(quint32(typeName.size())) + typeName + data;
}

QByteArray listValue(const QList<QByteArray> &values)
{
    QByteArray bytes = u32(kListType) + u32(quint32(values.size()));
    for (const QByteArray &value : values)
        bytes.append(value);
    return bytes;
}

QByteArray mapValue(const QList<QPair<QString, QByteArray>> &entries)
{
    QByteArray bytes = u32(kMapType) + u32(quint32(entries.size()));
    // Entries keep the given order, and duplicate keys are all written, which a QMap could not
    // express.
    for (const auto &entry : entries)
        bytes.append(string(entry.first) + entry.second);
    return bytes;
}

QByteArray expressionRecord(quint16 fieldType, quint16 dataType, const QByteArray &value, quint32 operatorType)
{
    // The kind takes 4 + 28 bytes and the two types 4 more, so the value, an encoded variant,
    // starts at offset 36 of the record.
    return string(QStringLiteral("ExpressionRule")) + u16(fieldType) + u16(dataType) + value + u32(operatorType);
}

QByteArray logicalRecord(const QList<QByteArray> &children, quint32 operatorType)
{
    return logicalRecord(quint32(children.size()), children, operatorType);
}

QByteArray logicalRecord(quint32 childCount, const QList<QByteArray> &children, quint32 operatorType)
{
    // The operator comes after the children. With a count of 3 and two children, it stands where
    // the third child would begin.
    QByteArray bytes = string(QStringLiteral("LogicalRule")) + u32(childCount);
    for (const QByteArray &child : children)
        bytes.append(child);
    return bytes + u32(operatorType);
}

QByteArray definition(const QByteArray &record, quint8 leading)
{
    return u8(leading) + record;
}

} // namespace vttest::legacysg
