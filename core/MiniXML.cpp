/*
 * Writes and reads flat typed records as text. The writers turn a value into decimal, hexadecimal
 * or plain text and hand it to appendRecord, which puts key, type name and text length in front.
 * readValue goes the other way: it searches for the key and checks field after field. The typed
 * readers reach it through readTyped, which also demands the expected type, and then decode the
 * text. No position is kept between calls, so each read scans the document from its start.
 */
#include "core/MiniXML.h"

#include "core/Log.h"

#include <QStringDecoder>

#include <cstdlib>
#include <cstring>

namespace MiniXML {

const QByteArray kDocumentHeader = QByteArrayLiteral("<miniXML version=\"1.0\">\n<begin>\n");

namespace {

const QByteArray kHeaderStart = QByteArrayLiteral("<miniXML ");
const QByteArray kBegin = QByteArrayLiteral("<begin>");
const QByteArray kEnd = QByteArrayLiteral("<end>");

// The reader looks for the end of the type field within 8 characters of its
// "<" and for the end of the length field within 5.
constexpr int kTypeFieldSearch = 8;
constexpr int kLengthFieldSearch = 5;

struct TypeName
{
    const char *name;
    Type code;
};

// Writers and readers share this table, so a type added here is known by the same name in both
// directions.
constexpr TypeName kTypeNames[] = {
    {"UINT16", UInt16}, {"UINT32", UInt32}, {"UINT64", UInt64}, {"ASCII", Ascii}, {"HEX", Hex}, {"UTF16", Utf16},
};

const char *typeName(Type code)
{
    for (const TypeName &entry : kTypeNames) {
        if (entry.code == code)
            return entry.name;
    }
    return "";
}

const char kHexDigits[] = "0123456789abcdef";

// digits lower-case hexadecimal digits of value, most significant first.
void appendHexDigits(QByteArray &text, uint value, int digits)
{
    // For the value 0x41 and four digits the shift runs through 12, 8, 4 and 0, which gives
    // "0041".
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        text += kHexDigits[(value >> shift) & 0x0f];
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Any other character counts as zero, so decoding has no failure result for bad digits.
    return 0;
}

QByteArray decodeHex(const QByteArray &text)
{
    QByteArray bytes;
    bytes.reserve(text.size() / 2);
    // Works on whole pairs only: "41f" gives the single byte 0x41 and the odd last digit is
    // dropped.
    for (qsizetype i = 0; i + 1 < text.size(); i += 2)
        bytes.append(char(hexValue(text[i]) * 16 + hexValue(text[i + 1])));
    return bytes;
}

void appendRecord(QByteArray &document, const char *key, Type type, qsizetype length, const QByteArray &text)
{
    document += '<';
    document += key;
    document += "><";
    document += typeName(type);
    document += "><";
    document += QByteArray::number(qlonglong(length));
    document += "><";
    document += text;
    document += ">\n";
}

void appendNumber(QByteArray &document, const char *key, Type type, const QByteArray &digits)
{
    appendRecord(document, key, type, digits.size(), digits);
}

int readTyped(const QByteArray &document, const char *key, Type expected, QByteArray &value)
{
    quint16 type = 0;
    QByteArray text;
    // All the failure codes of readValue become WrongType here. The text goes into a local first,
    // so the caller's value changes only on success.
    if (readValue(document, QByteArray(key), text, type) != Found || type != expected)
        return WrongType;
    value = text;
    return Found;
}

bool allDigits(const QByteArray &text)
{
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    // An empty text is no number, which makes the length field "<>" malformed.
    return !text.isEmpty();
}

// Position of '>' within search characters of the '<' at position, or -1.
qsizetype fieldEnd(const QByteArray &document, qsizetype position, int search)
{
    if (position >= document.size() || document[position] != '<')
        return -1;
    // The '<' itself counts towards search. With a search of 5 the last position looked at is 4,
    // so "<999>" is accepted and "<1000>" is not.
    for (int i = 1; i < search && position + i < document.size(); ++i) {
        if (document[position + i] == '>')
            return position + i;
    }
    return -1;
}

} // namespace

int writeUInt16(QByteArray &document, const char *key, quint16 value)
{
    appendNumber(document, key, UInt16, QByteArray::number(uint(value)));
    return 0;
}

int writeUInt32(QByteArray &document, const char *key, quint32 value)
{
    appendNumber(document, key, UInt32, QByteArray::number(value));
    return 0;
}

int writeUInt64(QByteArray &document, const char *key, quint64 value)
{
    appendNumber(document, key, UInt64, QByteArray::number(qulonglong(value)));
    return 0;
}

int writeAscii(QByteArray &document, const char *key, const QByteArray &value)
{
    appendRecord(document, key, Ascii, value.size(), value);
    return 0;
}

int writeHex(QByteArray &document, const char *key, const QByteArray &value)
{
    QByteArray text;
    text.reserve(value.size() * 2);
    for (char c : value)
        appendHexDigits(text, static_cast<unsigned char>(c), 2);
    // The length is that of the hex text, not of the bytes: 0x01 0xff is written as "01ff" with
    // length 4.
    appendRecord(document, key, Hex, text.size(), text);
    return 0;
}

int writeUtf16(QByteArray &document, const char *key, const QString &value)
{
    QByteArray text;
    text.reserve(value.size() * 4);
    // Goes by UTF-16 code unit, so "A" becomes "0041", and a character outside the basic plane
    // takes two units and eight digits.
    for (QChar ch : value)
        appendHexDigits(text, ch.unicode(), 4);
    appendRecord(document, key, Utf16, text.size(), text);
    return 0;
}

int writeEnd(QByteArray &document)
{
    document += "<end>\n";
    return 0;
}

QByteArray serialize(const QVariantMap &map)
{
    QByteArray document = kDocumentHeader;
    // The map iterates in ascending key order, so equal maps give identical documents.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QByteArray key = it.key().toLatin1();
        const QVariant &value = it.value();
        switch (value.typeId()) {
        case QMetaType::Bool:
            writeUInt32(document, key.constData(), value.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
            // A negative int keeps its bit pattern: -1 is written as 4294967295.
            writeUInt32(document, key.constData(), quint32(value.toInt()));
            break;
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            writeUInt64(document, key.constData(), value.toULongLong());
            break;
        case QMetaType::QString:
            writeUtf16(document, key.constData(), value.toString());
            break;
        default:
            VT_LOG(VT::Log::Fatal,
                   QStringLiteral("MiniXML: don't know how to serialize QVariant type %1").arg(value.typeId()));
            break;
        }
    }
    writeEnd(document);
    return document;
}

int readValue(const QByteArray &document, const QByteArray &key, QByteArray &value, quint16 &type)
{
    if (!document.startsWith(kHeaderStart))
        return NoHeader;
    // Both markers are only looked for somewhere in the document; their order and place are not
    // checked.
    if (!document.contains(kBegin))
        return NoBegin;
    if (!document.contains(kEnd))
        return NoEnd;

    // The first match counts, so if a key was written twice, the later record is not reached.
    const qsizetype tag = document.indexOf('<' + key + '>');
    if (tag < 0)
        return KeyNotFound;
    // Now at the '<' of the type field. In "<a><HEX><2><ff>" p is 3, typeEnd 7, lengthEnd 10 and
    // the value starts at 12.
    qsizetype p = tag + key.size() + 2;

    const qsizetype typeEnd = fieldEnd(document, p, kTypeFieldSearch);
    // The second test rejects an empty type field, "<>".
    if (typeEnd < 0 || typeEnd == p + 1)
        return MalformedField;
    const QByteArray name = document.mid(p + 1, typeEnd - p - 1);
    const TypeName *match = nullptr;
    for (const TypeName &entry : kTypeNames) {
        if (name == entry.name)
            match = &entry;
    }
    if (!match)
        return UnknownType;
    // Assigned before the length is checked, so type may have changed even when MalformedField is
    // returned; value changes only on Found.
    type = match->code;
    p = typeEnd + 1;

    const qsizetype lengthEnd = fieldEnd(document, p, kLengthFieldSearch);
    if (lengthEnd < 0)
        return MalformedField;
    const QByteArray digits = document.mid(p + 1, lengthEnd - p - 1);
    if (!allDigits(digits))
        return MalformedField;
    // At most three digits get this far, so the conversion cannot overflow.
    const qsizetype length = digits.toInt();
    const qsizetype start = lengthEnd + 2; // after "><"
    // The value must lie inside the document, after its own "<".
    if (lengthEnd + 1 >= document.size() || document[lengthEnd + 1] != '<' || length > document.size() - start)
        return MalformedField;
    // Cut out by length alone, so the value text may itself contain '<' or '>'.
    value = document.mid(start, length);
    return Found;
}

// Accepts a record of any type and passes on the exact result code, unlike the typed readers.
int readRaw(const QByteArray &document, const char *key, QByteArray &value)
{
    quint16 type = 0;
    return readValue(document, QByteArray(key), value, type);
}

int readUtf8String(const QByteArray &document, const char *key, QString &value)
{
    QByteArray bytes;
    const int result = readRaw(document, key, bytes);
    // The type is not looked at: a UTF16 record would give its hex digits as the string, not the
    // decoded text.
    if (result == Found)
        value = QString::fromUtf8(bytes);
    return result;
}

int readUInt16(const QByteArray &document, const char *key, quint16 &value)
{
    QByteArray text;
    if (readTyped(document, key, UInt16, text) != Found)
        return WrongType;
    // A number too large for 16 bits, such as 70000, converts to 0 and the result is still Found.
    value = text.toUShort();
    return Found;
}

int readUInt32(const QByteArray &document, const char *key, quint32 &value)
{
    QByteArray text;
    if (readTyped(document, key, UInt32, text) != Found)
        return WrongType;
    // strtol: leading blanks and a sign allowed, stops at the first non-digit.
    value = quint32(std::strtol(text.constData(), nullptr, 10));
    return Found;
}

int readUInt64(const QByteArray &document, const char *key, quint64 &value)
{
    QByteArray text;
    if (readTyped(document, key, UInt64, text) != Found)
        return WrongType;
    value = text.toULongLong(nullptr, 10);
    return Found;
}

int readHex(const QByteArray &document, const char *key, QByteArray &value)
{
    QByteArray text;
    if (readTyped(document, key, Hex, text) != Found)
        return WrongType;
    value = decodeHex(text);
    return Found;
}

int readUtf16Bytes(const QByteArray &document, const char *key, QByteArray &value)
{
    QByteArray text;
    if (readTyped(document, key, Utf16, text) != Found)
        return WrongType;
    QByteArray bytes = decodeHex(text);
    // Clears the lowest bit of the size, so only whole 16-bit units remain: three decoded bytes
    // are cut to two.
    bytes.truncate(bytes.size() & ~qsizetype(1));
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        // The document holds each unit most significant byte first.
        const quint16 unit = quint16((uchar(bytes[i]) << 8) | uchar(bytes[i + 1]));
        // Both bytes have been read by now, so the unit can be stored in place. On a little-endian
        // machine 00 41 becomes 41 00.
        memcpy(bytes.data() + i, &unit, 2);
    }
    value = bytes;
    return Found;
}

int readString(const QByteArray &document, const char *key, QString &value)
{
    QByteArray units;
    if (readUtf16Bytes(document, key, units) != Found)
        return WrongType;
    // Without a byte order mark this decoder assumes the machine's byte order, which is what
    // readUtf16Bytes delivers.
    QStringDecoder decoder(QStringDecoder::Utf16);
    value = decoder.decode(units);
    return Found;
}

QString readStringOrDefault(const QByteArray &document, const char *key)
{
    QString value;
    // A record with an empty string is Found and gives an empty string; only a failed read gives
    // the placeholder.
    if (readString(document, key, value) != Found)
        return QStringLiteral("(no value)");
    return value;
}

} // namespace MiniXML
