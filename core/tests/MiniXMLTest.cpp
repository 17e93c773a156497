/*
 * Tests the writer and the reader of a text format whose records consist of a key, a type, a
 * length and a value, each in angle brackets, between a header and an end line. Writer tests
 * compare the exact bytes produced. Reader tests look up keys in documents made by the writer or
 * typed by hand, and check the return code together with the output variable. Code 0 means the
 * value was read; negative codes tell the kinds of failure apart.
 */
#include "core/MiniXML.h"
#include "core/tests/CodecTestSupport.h"
#include "testing/LogCapture.h"

#include <QDate>

#include <gtest/gtest.h>

namespace {

QByteArray document(const QByteArray &records)
{
    // The header constant already contains the begin line, so callers pass records only.
    return MiniXML::kDocumentHeader + records + "<end>\n";
}

TEST(MiniXMLWriter, RecordLines)
{
    QByteArray doc;
    MiniXML::writeUInt32(doc, "serverPort", 20015);
    // Text is written as four hex digits per UTF-16 unit, highest digit first: three letters give
    // length 12.
    MiniXML::writeUtf16(doc, "clientName", QStringLiteral("abc"));
    // The length field counts characters of the written value, not the bytes it stands for, so two
    // bytes give 4.
    MiniXML::writeHex(doc, "k", QByteArray("\x01\xab", 2));
    MiniXML::writeAscii(doc, "k2", "hello");
    MiniXML::writeUInt16(doc, "u16", 65535);
    // The largest 64-bit value needs all 20 digits.
    MiniXML::writeUInt64(doc, "u64", 18446744073709551615ULL);
    MiniXML::writeEnd(doc);
    EXPECT_EQ(doc, "<serverPort><UINT32><5><20015>\n"
                   "<clientName><UTF16><12><006100620063>\n"
                   "<k><HEX><4><01ab>\n"
                   "<k2><ASCII><5><hello>\n"
                   "<u16><UINT16><5><65535>\n"
                   "<u64><UINT64><20><18446744073709551615>\n"
                   "<end>\n");
}

TEST(MiniXMLWriter, SerializeMap)
{
    EXPECT_EQ(MiniXML::serialize(QVariantMap()), MiniXML::kDocumentHeader + "<end>\n");
    EXPECT_TRUE(MiniXML::kDocumentHeader.startsWith("<miniXML "));

    vttest::LogCapture log;
    // The map iterates in key order, which fixes the order of the records. Booleans become 1 or 0.
    // Negative numbers wrap to the unsigned type of their width: int -1 gives 4294967295 and the
    // 64-bit -2 gives 18446744073709551614. The date has no matching type, so its record is left
    // out and a message logged.
    const QVariantMap map{
        {"a", true}, {"b", 7},    {"c", QStringLiteral("x")}, {"d", QDate(2020, 1, 1)}, {"e", -1}, {"f", qlonglong(-2)},
        {"g", 3u},   {"h", false}};
    EXPECT_EQ(MiniXML::serialize(map), document("<a><UINT32><1><1>\n"
                                                "<b><UINT32><1><7>\n"
                                                "<c><UTF16><4><0078>\n"
                                                "<e><UINT32><10><4294967295>\n"
                                                "<f><UINT64><20><18446744073709551614>\n"
                                                "<g><UINT32><1><3>\n"
                                                "<h><UINT32><1><0>\n"));
    EXPECT_EQ(log.messages("FATAL"), QStringList{"MiniXML: don't know how to serialize QVariant type 14"});
}

TEST(MiniXMLReader, TypedRoundTrip)
{
    QByteArray doc = MiniXML::kDocumentHeader;
    MiniXML::writeUInt16(doc, "a", 513);
    // Too large for a signed 32-bit number, so a signed conversion on either side would show.
    MiniXML::writeUInt32(doc, "b", 4000000000u);
    MiniXML::writeUInt64(doc, "c", 1ULL << 60);
    // The value contains the closing bracket: the reader has to go by the length and not by the
    // next bracket.
    MiniXML::writeAscii(doc, "d", "raw > bytes");
    // The explicit size is needed because the first byte is zero and would otherwise end the
    // string.
    MiniXML::writeHex(doc, "e", QByteArray("\x00\x10\xfe\xff", 4));
    MiniXML::writeUtf16(doc, "f", QString::fromUtf8("caf\u00e9 \u2603"));
    MiniXML::writeEnd(doc);

    quint16 u16 = 0;
    quint32 u32 = 0;
    quint64 u64 = 0;
    QByteArray bytes;
    QString text;
    EXPECT_EQ(MiniXML::readUInt16(doc, "a", u16), 0);
    EXPECT_EQ(u16, 513);
    EXPECT_EQ(MiniXML::readUInt32(doc, "b", u32), 0);
    EXPECT_EQ(u32, 4000000000u);
    EXPECT_EQ(MiniXML::readUInt64(doc, "c", u64), 0);
    EXPECT_EQ(u64, 1ULL << 60);
    EXPECT_EQ(MiniXML::readRaw(doc, "d", bytes), 0);
    EXPECT_EQ(bytes, "raw > bytes");
    EXPECT_EQ(MiniXML::readUtf8String(doc, "d", text), 0);
    EXPECT_EQ(text, QStringLiteral("raw > bytes"));
    EXPECT_EQ(MiniXML::readHex(doc, "e", bytes), 0);
    EXPECT_EQ(bytes, QByteArray("\x00\x10\xfe\xff", 4));
    EXPECT_EQ(MiniXML::readString(doc, "f", text), 0);
    EXPECT_EQ(text, QString::fromUtf8("caf\u00e9 \u2603"));
    EXPECT_EQ(MiniXML::readStringOrDefault(doc, "f"), QString::fromUtf8("caf\u00e9 \u2603"));
    EXPECT_EQ(MiniXML::readUtf16Bytes(doc, "f", bytes), 0);
    // The text has six UTF-16 units, hence 12 bytes, here in the byte order of the host. The
    // temporary string lives until the end of the statement, long enough for QByteArray to copy
    // from it.
    EXPECT_EQ(bytes, QByteArray(reinterpret_cast<const char *>(QString::fromUtf8("caf\u00e9 \u2603").utf16()), 12));

    quint16 type = 0;
    EXPECT_EQ(MiniXML::readValue(doc, "e", bytes, type), 0);
    EXPECT_EQ(type, MiniXML::Hex);
    // readValue returns the text as it stands in the document; turning the digits into bytes is
    // left to readHex.
    EXPECT_EQ(bytes, "0010feff");
}

TEST(MiniXMLReader, WrongTypeLeavesTheOutputAlone)
{
    QByteArray doc = MiniXML::kDocumentHeader;
    MiniXML::writeUInt64(doc, "n", 123);
    MiniXML::writeEnd(doc);
    quint32 u32 = 77;
    // The types must match exactly: 123 would fit, but a UINT64 record is not read as UINT32.
    EXPECT_EQ(MiniXML::readUInt32(doc, "n", u32), -1);
    EXPECT_EQ(u32, 77u);
    QByteArray raw;
    // readRaw takes the text of a numeric record too.
    EXPECT_EQ(MiniXML::readRaw(doc, "n", raw), 0);
    EXPECT_EQ(raw, "123");
    QString text = QStringLiteral("kept");
    EXPECT_EQ(MiniXML::readString(doc, "n", text), -1);
    EXPECT_EQ(text, QStringLiteral("kept"));
    EXPECT_EQ(MiniXML::readStringOrDefault(doc, "missing"), QStringLiteral("(no value)"));
}

TEST(MiniXMLReader, ResultCodes)
{
    const QByteArray good = document("<x><UINT32><1><5>\n");
    // A correct record whose length needs four digits, one more than the reader accepts.
    const QByteArray longValue = document("<k><ASCII><1000><" + QByteArray(1000, 'a') + ">\n");
    // Code -2 stands for the header, -3 for the begin line, -4 for the end line, -5 for the key,
    // -6 for a malformed or cut record and -7 for a well-formed but unknown type. An
    // eight-character type is already malformed, while FLOAT is merely unknown. In the cut records
    // the end line comes first, so the end check passes and the reader gets as far as the damaged
    // place.
    const struct
    {
        const char *name;
        QByteArray doc;
        QByteArray key;
        int expected;
    } cases[] = {
        {"found", good, "x", 0},
        {"no header", "<mini>\n<begin>\n<x><UINT32><1><5>\n<end>\n", "x", -2},
        {"header without the blank", "<miniXML>\n<begin>\n<x><UINT32><1><5>\n<end>\n", "x", -2},
        {"no begin", "<miniXML v>\n<x><UINT32><1><5>\n<end>\n", "x", -3},
        {"no end", MiniXML::kDocumentHeader + "<x><UINT32><1><5>\n", "x", -4},
        {"key missing", good, "y", -5},
        {"empty type", document("<x><><1><5>\n"), "x", -6},
        {"type too long", document("<x><UINT32XX><1><5>\n"), "x", -6},
        {"unknown type", document("<x><FLOAT><1><5>\n"), "x", -7},
        {"lower-case type", document("<x><uint32><1><5>\n"), "x", -7},
        {"no length digits", document("<x><UINT32><><5>\n"), "x", -6},
        {"four length digits", longValue, "k", -6},
        {"negative length", document("<x><ASCII><-1><5>\n"), "x", -6},
        {"length past the end", document("<x><ASCII><999><5>\n"), "x", -6},
        {"record cut at the length", MiniXML::kDocumentHeader + "<end>\n<x><ASCII><5", "x", -6},
        {"record cut at the type", MiniXML::kDocumentHeader + "<end>\n<x><ASC", "x", -6},
        {"key at the very end", MiniXML::kDocumentHeader + "<end>\n<x>", "x", -6},
    };
    for (const auto &c : cases) {
        QByteArray value = "untouched";
        quint16 type = 0;
        EXPECT_EQ(MiniXML::readValue(c.doc, c.key, value, type), c.expected) << c.name;
        if (c.expected != 0) {
            EXPECT_EQ(value, "untouched") << c.name;
        }
    }
}

TEST(MiniXMLReader, KeySearchRules)
{
    // The tag includes its brackets: "x" does not match "ax".
    const QByteArray doc = document("<ax><UINT32><1><1>\n<x><UINT32><1><2>\n");
    quint32 value = 0;
    EXPECT_EQ(MiniXML::readUInt32(doc, "x", value), 0);
    EXPECT_EQ(value, 2u);
    // A key inside an earlier ASCII value is found there first.
    const QByteArray shadowed = document("<a><ASCII><19><<k><UINT32><1><9>>\n<k><UINT32><1><3>\n");
    EXPECT_EQ(MiniXML::readUInt32(shadowed, "k", value), 0);
    EXPECT_EQ(value, 9u);
}

TEST(MiniXMLReader, LongValuesAreWrittenButNotRead)
{
    QByteArray doc = MiniXML::kDocumentHeader;
    // 250 units take 1000 hex digits, a four-digit length; 249 take 996, which still fits into
    // three.
    MiniXML::writeUtf16(doc, "s", QString(250, QLatin1Char('q')));
    MiniXML::writeUtf16(doc, "t", QString(249, QLatin1Char('q')));
    MiniXML::writeEnd(doc);
    EXPECT_TRUE(doc.contains("<s><UTF16><1000><"));
    QByteArray value;
    quint16 type = 0;
    EXPECT_EQ(MiniXML::readValue(doc, "s", value, type), -6);
    QString text;
    EXPECT_EQ(MiniXML::readString(doc, "t", text), 0);
    EXPECT_EQ(text, QString(249, QLatin1Char('q')));
}

TEST(MiniXMLReader, NumberTextRules)
{
    // Leading blanks are skipped and reading stops at the first character that does not fit, so
    // "-1x" is -1 and wraps to 4294967295. Text without digits still returns code 0 and stores 0,
    // replacing the 5 set below.
    const QByteArray doc = document("<a><UINT32><3>< 42>\n<b><UINT32><3><-1x>\n<c><UINT16><2><zz>\n"
                                    "<d><UTF16><4><feff>\n<e><HEX><3><abc>\n");
    quint32 u32 = 0;
    EXPECT_EQ(MiniXML::readUInt32(doc, "a", u32), 0);
    EXPECT_EQ(u32, 42u);
    EXPECT_EQ(MiniXML::readUInt32(doc, "b", u32), 0);
    EXPECT_EQ(u32, 4294967295u);
    quint16 u16 = 5;
    EXPECT_EQ(MiniXML::readUInt16(doc, "c", u16), 0);
    EXPECT_EQ(u16, 0);
    QString text = QStringLiteral("x");
    EXPECT_EQ(MiniXML::readString(doc, "d", text), 0);
    EXPECT_EQ(text, QString()); // a leading U+FEFF is a byte-order mark
    QByteArray bytes;
    // Digits are paired from the left: "ab" becomes one byte and the odd "c" is dropped.
    EXPECT_EQ(MiniXML::readHex(doc, "e", bytes), 0);
    EXPECT_EQ(bytes, QByteArray("\xab", 1));
}

} // namespace
