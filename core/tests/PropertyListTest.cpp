/*
 * Tests reading and writing of property lists in XML and binary form, through byte arrays, devices
 * and files. Small builders lay out binary objects and join them into a document, while Python's
 * plistlib serves as an independent writer and reader. The resulting bytes go through the parser,
 * and the returned map is compared with expected values, often after another trip through the
 * writer. Tests that pass a status flag set it beforehand to the value they do not expect, so a
 * parser that leaves it untouched fails. The fixture documents are shared between direct tests and
 * a comparison with the corpus files on disk, so changing a fixture means changing its corpus file
 * too.
 */
#include "core/PlistFiles.h"
#include "core/PropertyList.h"
#include "core/SkipInvalidCharFile.h"
#include "core/TwoDecimalDouble.h"
#include "core/tests/CodecTestSupport.h"
#include "fuzz/PlistRoundTrip.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

// There is no line break between the declaration and the doctype. The empty-map test compares the
// writer's output with this text byte for byte, so a change in spacing here breaks it.
const QByteArray kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";

// The body is inserted as it stands, without escaping or checking, so the reader tests can pass
// broken markup through it.
QByteArray plistXml(const QByteArray &body)
{
    return kHead + "<plist version=\"1.0\">" + body + "</plist>";
}

// Binary property list written by Python's plistlib from a Python literal.
QByteArray pythonBinaryPlist(const QByteArray &literal)
{
    // The literal becomes part of the script as Python source, so it may hold any expression,
    // including datetime values because that module is imported. Base64 carries the binary result
    // through standard output as plain text, where NUL bytes or line-end translation could
    // otherwise damage it.
    const QByteArray script =
        "import plistlib, sys, base64, datetime\n"
        "value = "
        + literal
        + "\n"
          "sys.stdout.write(base64.b64encode(plistlib.dumps(value, fmt=plistlib.FMT_BINARY)).decode())\n";
    return QByteArray::fromBase64(codectest::runPython(script));
}

// A binary document from objects laid out by hand (1-byte offsets and
// references), for the malformed cases no writer produces.
QByteArray handBinary(const QList<QByteArray> &objects, int top, int refSize = 1, int offsetSize = 1,
                      qint64 objectCountOverride = -1)
{
    // An object's number is its position in the list, and references inside the objects use those
    // numbers. Nothing is checked here: refSize is merely recorded in the trailer, so the caller
    // must have written references of that width into the objects.
    QByteArray data = "bplist00";
    QList<int> offsets;
    for (const QByteArray &object : objects) {
        // The offset is taken before the object is appended, so it points at the marker byte. The
        // first object is at 8, directly after the magic.
        offsets.append(int(data.size()));
        data += object;
    }
    const int tableOffset = int(data.size());
    // Offsets are written high byte first. With the default width of one byte an object must start
    // below 256, as higher bits are cut off; longer documents pass offsetSize 2.
    for (int offset : offsets) {
        for (int i = offsetSize - 1; i >= 0; --i)
            data += char((offset >> (8 * i)) & 0xff);
    }
    // The trailer is the last 32 bytes: byte 6 is the offset width, byte 7 the reference width,
    // then three big-endian 8-byte numbers follow: object count at 8, top object at 16, offset
    // table position at 24. Bytes 0 to 5 stay zero.
    QByteArray trailer(32, '\0');
    trailer[6] = char(offsetSize);
    trailer[7] = char(refSize);
    // The override lets the trailer claim a count that differs from the table actually written. A
    // negative value, the default, means the real count.
    const qint64 count = objectCountOverride >= 0 ? objectCountOverride : objects.size();
    for (int i = 0; i < 8; ++i) {
        trailer[8 + i] = char((count >> (8 * (7 - i))) & 0xff);
        trailer[16 + i] = char((qint64(top) >> (8 * (7 - i))) & 0xff);
        trailer[24 + i] = char((qint64(tableOffset) >> (8 * (7 - i))) & 0xff);
    }
    return data + trailer;
}

// Comparing the written length makes a short write count as failure. The local QFile closes on
// return, so the caller can read the path straight away.
bool vtWriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Builds an ASCII string object. Up to 14 bytes the length sits in the marker's low nibble, so
// "ok" becomes 52 6f 6b. Nibble 15 means that an integer object with the length follows, here 0x10
// and one byte, which limits the text to 255 bytes.
QByteArray ascii(const QByteArray &text)
{
    if (text.size() < 15)
        return char(0x50 | text.size()) + text;
    return QByteArray("\x5f\x10", 2) + char(text.size()) + text;
}

// Emits the low width bytes of the value, highest first: bigEndian(256, 4) gives 00 00 01 00.
// Negative numbers are passed as quint64 and so come out in two's complement.
QByteArray bigEndian(quint64 value, int width)
{
    QByteArray bytes;
    for (int i = width - 1; i >= 0; --i)
        bytes += char((value >> (8 * i)) & 0xff);
    return bytes;
}

// Builds a UTF-16 string object whose count is in code units, not characters, so a surrogate pair
// counts as two. The count must stay below 15, because nibble 15 would announce a separate length
// object. Units are not checked, which lets tests store unpaired surrogates.
QByteArray utf16(const QList<char16_t> &units)
{
    QByteArray object(1, char(0x60 | units.size()));
    for (char16_t unit : units)
        object += bigEndian(unit, 2);
    return object;
}

// The bits are copied with memcpy because reading a double through an integer pointer is undefined
// in C++. Marker 0x23 means a real of 2^3 = 8 bytes; 1.5 becomes 23 3f f8 followed by six zero
// bytes.
QByteArray real8(double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return "\x23" + bigEndian(bits, 8);
}

// Same as real8 with marker 0x22, a real of 2^2 = 4 bytes. A value such as 0.1f keeps its float
// rounding, so the expected value must be double(0.1f), not 0.1.
QByteArray real4(float value)
{
    quint32 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return "\x22" + bigEndian(bits, 4);
}

// A date has the same payload as an 8-byte real, so the real's marker is dropped with mid(1) and
// replaced by 0x33. Seconds count from 2001-01-01 UTC and may be negative or fractional.
QByteArray date8(double secondsSince2001)
{
    return "\x33" + real8(secondsSince2001).mid(1);
}

// A dictionary object of up to 14 entries with 1-byte references.
QByteArray dict(const QList<int> &keys, const QList<int> &values)
{
    // The key references come first, then the value references in the same order: dict({1, 2}, {3,
    // 4}) gives d2 01 02 03 04. The count is taken from the keys, so both lists must have the same
    // length.
    QByteArray object(1, char(0xd0 | keys.size()));
    for (int ref : keys + values)
        object += char(ref);
    return object;
}

// Up to 14 elements with 1-byte references: array({8, 9}) gives a2 08 09. An element may name any
// object number, including one used elsewhere or the array itself, which is how shared and cyclic
// documents are made.
QByteArray array(const QList<int> &elements)
{
    QByteArray object(1, char(0xa0 | elements.size()));
    for (int ref : elements)
        object += char(ref);
    return object;
}

QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

// Documents other writers produce that once read wrongly, each with what it
// holds. The fuzz target's corpus holds each one under its name.
struct Fixture
{
    const char *name;
    QByteArray data;
    QVariantMap expected;
};

// In the binary fixtures object 0 is the top dictionary and the others are numbered by their place
// in the list. When adding an object in the middle, shift the references after it, and update the
// corpus file, which must match byte for byte.
QList<Fixture> fixtures()
{
    // These are the first units of the two surrogate ranges. In the first fixture the leading low,
    // the high before "x" and the high at the end have no partner and read as U+FFFD. Between them
    // d83d de00 is a real pair: 0x10000 + (0x3d << 10) + 0x200 = 0x1F600.
    constexpr char16_t high = 0xd800, low = 0xdc00;
    // Some expected values need working out. The date at 86400 * 366 + 3661.5 is 366 days, one
    // hour, one minute and 1.5 seconds after the epoch, so 2002-01-02 01:01:01; -0.25 falls in the
    // last second of 2000. A UID marker's low nibble is its length minus one, so 82 01 00 00 is a
    // three-byte 65536. In XML, integers outside both 64-bit ranges, such as 2^64, read as 0.
    return {
        {"binary-unpaired-surrogates",
         handBinary({dict({1, 2}, {3, 4}), ascii("s"), ascii("t"), utf16({low, 0xd83d, 0xde00, high, u'x', high}),
                     ascii("ok")},
                    0),
         {{"s", QString::fromUtf16(u"\ufffd\U0001F600\ufffdx\ufffd")}, {"t", QStringLiteral("ok")}}},
        {"binary-signed-integers",
         handBinary({dict({1, 2, 3, 4}, {5, 6, 7, 8}), ascii("neg"), ascii("min"), ascii("max"), ascii("big"),
                     "\x13" + bigEndian(quint64(-5), 8), "\x13" + bigEndian(1ULL << 63, 8),
                     "\x13" + bigEndian((1ULL << 63) - 1, 8), "\x13" + bigEndian(1ULL << 62, 8)},
                    0),
         {{"neg", qlonglong(-5)},
          {"min", std::numeric_limits<qlonglong>::min()},
          {"max", qulonglong(std::numeric_limits<qlonglong>::max())},
          {"big", qulonglong(1ULL << 62)}}},
        {"binary-reals-and-dates",
         handBinary({dict({1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}), ascii("r"), ascii("f"), ascii("d"), ascii("frac"),
                     ascii("list"), real8(1.5), real4(0.25f), date8(0), date8(-0.25), array({11, 12, 13, 14}),
                     real8(-2.5), date8(86400 * 366 + 3661.5), ascii("x"), real4(0.1f)},
                    0),
         {{"r", 1.5},
          {"f", 0.25},
          {"d", utc(2001, 1, 1)},
          {"frac", utc(2000, 12, 31, 23, 59, 59)},
          {"list", QVariantList{-2.5, utc(2002, 1, 2, 1, 1, 1), QStringLiteral("x"), double(0.1f)}}}},
        {"binary-uid-lengths",
         // Each UID is directly followed by another object, which a wrong
         // length would read into.
         handBinary({dict({1, 2, 3, 4}, {5, 6, 7, 8}), ascii("one"), ascii("three"), ascii("four"), ascii("eight"),
                     "\x80\x07", QByteArray("\x82\x01\x00\x00", 4), "\x83" + bigEndian(256, 4),
                     "\x87" + bigEndian(~0ULL, 8)},
                    0),
         {{"one", 7}, {"three", 65536u}, {"four", 256u}, {"eight", qulonglong(~0ULL)}}},
        {"binary-shared-containers",
         // "a" and "b" are one array, "c" and the element of "d" one dict.
         handBinary({dict({1, 2, 3, 4}, {5, 5, 6, 7}), ascii("a"), ascii("b"), ascii("c"), ascii("d"), array({8, 9}),
                     dict({10}, {5}), array({6}), ascii("x"), "\x10\x2a", ascii("k")},
                    0),
         {{"a", QVariantList{QStringLiteral("x"), 42}},
          {"b", QVariantList{QStringLiteral("x"), 42}},
          {"c", QVariantMap{{"k", QVariantList{QStringLiteral("x"), 42}}}},
          {"d", QVariantList{QVariantMap{{"k", QVariantList{QStringLiteral("x"), 42}}}}}}},
        {"xml-unsigned-integers",
         plistXml("<dict><key>u</key><integer>18446744073709551615</integer>"
                  "<key>h</key><integer>9223372036854775808</integer>"
                  "<key>s</key><integer>-9223372036854775808</integer>"
                  "<key>over</key><integer>18446744073709551616</integer>"
                  "<key>under</key><integer>-9223372036854775809</integer></dict>"),
         {{"u", qulonglong(~0ULL)},
          {"h", qulonglong(1ULL << 63)},
          {"s", std::numeric_limits<qlonglong>::min()},
          {"over", qlonglong(0)},
          {"under", qlonglong(0)}}},
    };
}

// Each array holds the previous one twice: 40 levels stand for 2^40 values.
QByteArray doublingArrays(int levels)
{
    // Object 0 is a placeholder, since the index of the outermost array is not known until the
    // loop ends. Array i gets index 3 + i and holds 2 + i twice, so the first doubles "leaf" and
    // three levels give 2^3 = 8 leaves.
    QList<QByteArray> objects{dict({1}, {2}), ascii("k"), ascii("leaf")};
    for (int i = 0; i < levels; ++i)
        objects.append(array({2 + i, 2 + i}));
    // The last object added is the outermost array. References and offsets take one byte: the last
    // array starts at 18 + 3 * (levels - 1), which stays below 256 up to 80 levels.
    objects[0] = dict({1}, {int(objects.size()) - 1});
    return handBinary(objects, 0);
}

QString corpusPath(const char *name)
{
    return QStringLiteral(VT_PLIST_CORPUS_DIR "/") + QLatin1String(name) + QStringLiteral(".plist");
}

// Takes each fixture through three paths: a direct parse, the round trip helper with both
// formatting settings, and a file. An empty string from the helper means that it found no fault.
TEST(PropertyListForeignData, FixturesReadAndSurviveAWrite)
{
    for (const Fixture &fixture : fixtures()) {
        bool readable = false;
        const QVariantMap read = VT::parsePlist(fixture.data, &readable).values;
        EXPECT_TRUE(readable) << fixture.name;
        EXPECT_TRUE(vtfuzz::samePlistValue(read, fixture.expected))
            << fixture.name << ": " << ::testing::PrintToString(QVariant(read));
        for (bool autoFormatting : {false, true}) {
            EXPECT_EQ(vtfuzz::plistRoundTripFault(fixture.data, autoFormatting), QString()) << fixture.name;
        }
        // Through a file, as the stores keep them.
        QTemporaryDir dir;
        const QString path = dir.filePath("copy.plist");
        VT::PlistDocument document;
        document.values = read;
        ASSERT_TRUE(VT::writePropertyListFile(document, path, false)) << fixture.name;
        EXPECT_TRUE(vtfuzz::samePlistValue(VT::readPlistFile(path, false).values, fixture.expected)) << fixture.name;
    }
}

TEST(PropertyListForeignData, SharingMayNotExpandADocument)
{
    // Within the budget the copies are read; past it the document is refused.
    EXPECT_EQ(VT::parsePlist(doublingArrays(3)).values.value("k").toList().size(), 2);
    // The 40-level document is under 256 bytes of objects yet stands for about 10^12 values, so
    // the reader has to refuse it before building the copies. The flag tells the refusal from a
    // document that is simply empty.
    bool readable = true;
    EXPECT_TRUE(VT::parsePlist(doublingArrays(40), &readable).values.isEmpty());
    EXPECT_FALSE(readable);

    // A shared container may not be nested deeper by its second use than
    // the depth limit allows: "k" holds a chain of arrays just within the
    // limit, "j" wraps that same chain in three more arrays.
    const int chain = VT::kMaxPlistDepth - 1;
    // References take two bytes here, because the chain's length follows kMaxPlistDepth and object
    // numbers may pass 255. This first dictionary is a placeholder that is replaced once the
    // wrapper's index is known.
    QList<QByteArray> objects{QByteArray("\xd2\x00\x01\x00\x02\x00\x03\x00\x04", 9), ascii("k"), ascii("j")};
    const auto ref = [](int index) { return bigEndian(quint64(index), 2); };
    // Array i has index 3 + i and holds the next one; the last holds object 1, the string "k", so
    // the chain ends in a plain value and not in a cycle.
    for (int i = 0; i < chain; ++i)
        objects.append("\xa1" + ref(i + 1 < chain ? 3 + i + 1 : 1)); // chain: 3 .. 3 + chain - 1
    // Three arrays lead to the chain: wrapper, wrapper + 1, wrapper + 2, then object 3, the
    // chain's head.
    const int wrapper = int(objects.size());
    objects.append("\xa1" + ref(wrapper + 1));
    objects.append("\xa1" + ref(wrapper + 2));
    objects.append("\xa1" + ref(3));
    // Key "k" reaches the chain directly and "j" through the wrappers. A reader that stored the
    // finished chain after "k" and reused it for "j" without adding its depth would accept the
    // document.
    objects[0] = QByteArray("\xd2\x00\x01\x00\x02", 5) + ref(3) + ref(wrapper);
    readable = true;
    EXPECT_TRUE(VT::parsePlist(handBinary(objects, 0, 2, 2), &readable).values.isEmpty());
    EXPECT_FALSE(readable);
    // With both keys on the chain itself the depth stays within the limit. This shows that the
    // refusal above comes from the three wrappers and not from sharing as such.
    objects[0] = QByteArray("\xd2\x00\x01\x00\x02", 5) + ref(3) + ref(3);
    EXPECT_EQ(VT::parsePlist(handBinary(objects, 0, 2, 2)).values.size(), 2);
}

TEST(PropertyListForeignData, CorpusHoldsTheFixturesAndEveryFileSurvivesAWrite)
{
    // Hex text keeps a mismatch readable in the test output, as the binary fixtures hold
    // unprintable bytes. A missing corpus file shows up here as a mismatch as well.
    for (const Fixture &fixture : fixtures())
        EXPECT_EQ(vttest::readFile(corpusPath(fixture.name)).toHex(), fixture.data.toHex()) << fixture.name;
    EXPECT_EQ(vttest::readFile(corpusPath("binary-shared-expansion")), doublingArrays(40));

    const QDir corpus(QStringLiteral(VT_PLIST_CORPUS_DIR));
    const QStringList files = corpus.entryList(QDir::Files);
    EXPECT_FALSE(files.isEmpty());
    // The corpus may hold more files than the fixtures, and the round trip has to be faultless for
    // documents the reader refuses too, such as the 40-level one checked above.
    for (const QString &file : files) {
        const QByteArray data = vttest::readFile(corpus.filePath(file));
        EXPECT_EQ(vtfuzz::plistRoundTripFault(data, true), QString()) << file.toStdString();
        // The added magic sends arbitrary content to the binary reader. For an XML file the last
        // 32 characters then act as the trailer; for a binary file the stored offsets are 8 bytes
        // short of their objects.
        EXPECT_EQ(vtfuzz::plistRoundTripFault("bplist00" + data, false), QString()) << file.toStdString();
    }
}

TEST(PropertyListForeignData, PythonSharedContainersAndArraysOfReals)
{
    // The lambda binds one list to l and uses it three times. plistlib writes a container once per
    // identity, so the document holds a single array with several references to it, as a foreign
    // writer produces it.
    const QVariantMap map = VT::parsePlist(pythonBinaryPlist("(lambda l: {'a': l, 'b': [l, l, 0.5,"
                                                             " datetime.datetime(2020, 1, 2, 3, 4, 5)]})(['x', -7])"))
                                .values;
    const QVariantList shared{QStringLiteral("x"), qlonglong(-7)};
    EXPECT_TRUE(vtfuzz::samePlistValue(map.value("a"), shared));
    EXPECT_TRUE(vtfuzz::samePlistValue(map.value("b"), QVariantList{shared, shared, 0.5, utc(2020, 1, 2, 3, 4, 5)}));
}

TEST(PropertyListWriter, TextAndIntegersReadBackAsWritten)
{
    // Carriage returns survive (an XML reader turns a plain one into a line
    // feed); characters XML cannot hold are left out, nothing else.
    VT::PlistDocument document;
    // The integers sit at the edges of the 64-bit types: 2^63 and 2^64 - 1 fit only unsigned,
    // -2^63 only signed. A writer or reader that passed them through one type would change a sign
    // or lose the value.
    document.values = {{QStringLiteral("cr\r"), QStringLiteral("a\r\nb\rc")},
                       {QStringLiteral("ctl"), QStringLiteral("a\x01") + QChar(0xffff) + QStringLiteral("b")},
                       {QStringLiteral("max"), qulonglong(~0ULL)},
                       {QStringLiteral("half"), qulonglong(1ULL << 63)},
                       {QStringLiteral("min"), std::numeric_limits<qlonglong>::min()}};
    for (bool rawStrings : {false, true}) {
        document.rawStrings = rawStrings;
        bool ok = false;
        const QByteArray xml = VT::plistToXml(document, false, &ok);
        ASSERT_TRUE(ok);
        // Raw mode leaves byte 0x01 in the output, which XML 1.0 does not allow and the parser
        // would refuse. Replacing it with "?" stands in for the filtering that readPlistFile does
        // when asked to. U+FFFF is missing in both modes.
        const QVariantMap back = VT::parsePlist(rawStrings ? QByteArray(xml).replace('\x01', '?') : xml).values;
        EXPECT_EQ(back.value("cr\r"), QVariant(QStringLiteral("a\r\nb\rc"))) << xml.constData();
        EXPECT_EQ(back.value("ctl").toString(), rawStrings ? QStringLiteral("a?b") : QStringLiteral("ab"));
        EXPECT_EQ(back.value("max"), QVariant(qulonglong(~0ULL)));
        EXPECT_EQ(back.value("half"), QVariant(qulonglong(1ULL << 63)));
        EXPECT_EQ(back.value("min"), QVariant(std::numeric_limits<qlonglong>::min()));
    }
}

TEST(PropertyListWriter, EmptyMapIsDeclarationDoctypeAndEmptyDict)
{
    EXPECT_EQ(VT::plistToXml(VT::PlistDocument(), false), plistXml("<dict/>") + "\n");
}

TEST(PropertyListWriter, EveryTypeRoundTrips)
{
    // The map covers each value type the test expects the writer to accept. The "text" entry
    // contains closing tags and an ampersand, so an unescaped write would break the document.
    QVariantMap nested{{QStringLiteral("inner"), QStringLiteral("x")}};
    const QDateTime when(QDate(2023, 7, 14), QTime(12, 30, 45), Qt::UTC);
    QVariantMap map{
        {QStringLiteral("bool"), true},
        {QStringLiteral("int"), -7},
        {QStringLiteral("uint"), 4000000000u},
        {QStringLiteral("ll"), qlonglong(-9000000000LL)},
        {QStringLiteral("ull"), qulonglong(9000000000ULL)},
        {QStringLiteral("double"), 2.5},
        {QStringLiteral("two"), QVariant::fromValue(TwoDecimalDouble{12.5})},
        {QStringLiteral("map"), nested},
        {QStringLiteral("list"), QVariantList{1, QStringLiteral("a")}},
        {QStringLiteral("strings"), QStringList{QStringLiteral("s1"), QStringLiteral("s2")}},
        {QStringLiteral("text"), QStringLiteral("a</string><b>&c\"")},
        {QStringLiteral("bytes"), QByteArray("\x00\x01\xff", 3)},
        {QStringLiteral("when"), when},
    };
    for (bool autoFormatting : {false, true}) {
        VT::PlistDocument document;
        document.values = map;
        const QByteArray xml = VT::plistToXml(document, autoFormatting);
        // TwoDecimalDouble keeps two digits in the text, 12.50 rather than 12.5, but reads back as
        // an ordinary double because XML has one real element.
        EXPECT_TRUE(xml.contains("<real>12.50</real>"));
        EXPECT_TRUE(xml.contains("<date>2023-07-14T12:30:45Z</date>"));
        // Base64 of 00 01 ff: the 24 bits split into the groups 0, 0, 7 and 63, which are A, A, H
        // and "/". No padding is needed for three bytes.
        EXPECT_TRUE(xml.contains("<data>AAH/</data>"));
        const QVariantMap back = VT::parsePlist(xml).values;
        EXPECT_EQ(back.value("bool").typeId(), QMetaType::Bool);
        // XML has a single integer element, so the original width is lost: an int comes back as a
        // 64-bit qlonglong. In the same way a QStringList comes back as a plain list.
        EXPECT_EQ(back.value("int").typeId(), QMetaType::LongLong);
        EXPECT_EQ(back.value("int").toLongLong(), -7);
        EXPECT_EQ(back.value("uint").toLongLong(), 4000000000LL);
        EXPECT_EQ(back.value("ll").toLongLong(), -9000000000LL);
        EXPECT_EQ(back.value("ull").toLongLong(), 9000000000LL);
        EXPECT_EQ(back.value("double").typeId(), QMetaType::Double);
        EXPECT_EQ(back.value("double").toDouble(), 2.5);
        EXPECT_EQ(back.value("two").toDouble(), 12.5);
        EXPECT_EQ(back.value("map").toMap(), nested);
        EXPECT_EQ(back.value("list").toList(), (QVariantList{qlonglong(1), QStringLiteral("a")}));
        EXPECT_EQ(back.value("strings").toList(), (QVariantList{QStringLiteral("s1"), QStringLiteral("s2")}));
        EXPECT_EQ(back.value("text").toString(), map.value("text").toString());
        EXPECT_EQ(back.value("bytes").toByteArray(), QByteArray("\x00\x01\xff", 3));
        EXPECT_EQ(back.value("when").toDateTime(), when);
        // The size check catches keys that were dropped or added, for instance by markup leaking
        // out of the "text" value.
        EXPECT_EQ(back.size(), map.size());
    }
}

TEST(PropertyListWriter, PythonReadsWhatWeWrite)
{
    VT::PlistDocument document;
    document.values = {{QStringLiteral("name"), QStringLiteral("caf\u00e9 <&>")},
                       {QStringLiteral("n"), 42},
                       {QStringLiteral("list"), QVariantList{true, 1.5}}};
    QTemporaryDir dir;
    const QString path = dir.filePath("out.plist");
    ASSERT_TRUE(VT::writePropertyListFile(document, path, true));
    // plistlib judges the file independently, so a mistake that our writer and reader share cannot
    // hide. Items are sorted to make the repr stable, and it shows types too: True, 1.5 and 42 are
    // distinct.
    const QByteArray repr = codectest::runPython("import plistlib, sys\n"
                                                 "v = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                                 "sys.stdout.write(repr(sorted(v.items())))\n",
                                                 {path});
    EXPECT_EQ(QString::fromUtf8(repr),
              QString::fromUtf8("[('list', [True, 1.5]), ('n', 42), ('name', 'caf\u00e9 <&>')]"));
}

TEST(PropertyListWriter, DateAloneIsLocalMidnightInUtc)
{
    VT::PlistDocument document;
    const QDate date(2024, 3, 5);
    document.values = {{QStringLiteral("d"), date}};
    // The expected text goes through the same local conversion, so the test holds in any time
    // zone. At UTC+1, for example, 2024-03-05 is written as 2024-03-04T23:00:00Z.
    const QByteArray expected = QDateTime(date, QTime(0, 0), Qt::LocalTime).toUTC().toString(Qt::ISODate).toLatin1();
    const QByteArray xml = VT::plistToXml(document, false);
    EXPECT_TRUE(xml.contains("<date>" + expected + "</date>")) << xml.constData();
    const QVariant back = VT::parsePlist(xml).values.value("d");
    // The date element always carries a time, so a QDate does not come back as one. QDateTime
    // equality compares the moment, so a UTC value matches local midnight.
    EXPECT_EQ(back.typeId(), QMetaType::QDateTime);
    EXPECT_EQ(back.toDateTime(), QDateTime(date, QTime(0, 0), Qt::LocalTime));
}

TEST(PropertyListWriter, UnsupportedValuesAreSkippedWithOneLine)
{
    vttest::LogCapture log;
    VT::PlistDocument document;
    // An unsupported map value takes its key with it, and an unsupported list element is left out,
    // so the list gets shorter: [null, 1] becomes [1]. The rest of the document is still written.
    document.values = {{QStringLiteral("url"), QUrl("http://x")},
                       {QStringLiteral("list"), QVariantList{QVariant(), 1}},
                       {QStringLiteral("ok"), 1}};
    const QByteArray xml = VT::plistToXml(document, false);
    EXPECT_FALSE(xml.contains("<key>url</key>"));
    EXPECT_TRUE(xml.contains("<key>list</key><array><integer>1</integer></array>"));
    // The order of the lines follows the map, which QVariantMap sorts by key: "list" with its null
    // element comes before "url".
    EXPECT_EQ(log.messages("FATAL"), (QStringList{"Plist value skipped, a null value cannot be written to a plist",
                                                  "Plist key url skipped, a QUrl value cannot be written to a plist"}));
}

TEST(PropertyListWriter, RawStringsKeepControlCharactersButStayWellFormed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("raw.plist");
    VT::PlistDocument document;
    document.rawStrings = true;
    // If the markup in this value were written unescaped, "evil" would become a key of its own.
    // The test therefore expects raw mode to keep byte 0x01 but still to escape the angle
    // brackets.
    const QString control = QStringLiteral("a\x01</string><key>evil</key>");
    // The literal is split after \x02 because a hex escape takes as many hex digits as follow, and
    // the "f" of "first" would be read as one.
    document.values = {{QStringLiteral("k"), control},
                       {QStringLiteral("list"), QVariantList{QStringLiteral("\x02"
                                                                            "first"),
                                                             QStringLiteral("second")}}};
    for (bool autoFormatting : {false, true}) {
        const QByteArray xml = VT::plistToXml(document, autoFormatting);
        EXPECT_TRUE(xml.contains("<string>a\x01&lt;/string&gt;&lt;key&gt;evil&lt;/key&gt;</string>"))
            << xml.constData();
        ASSERT_TRUE(VT::writePropertyListFile(document, path, autoFormatting));
        // The second argument asks for filtering: the control byte arrives as "?", which lets the
        // XML parse, and the returned document is marked as holding raw strings.
        const VT::PlistDocument back = VT::readPlistFile(path, true);
        EXPECT_TRUE(back.rawStrings);
        EXPECT_EQ(back.values.value("k").toString(), QStringLiteral("a?</string><key>evil</key>"));
        EXPECT_EQ(back.values.value("list").toList(),
                  (QVariantList{QStringLiteral("?first"), QStringLiteral("second")}));
        EXPECT_FALSE(back.values.contains("evil"));
    }
    // Without raw strings the writer leaves the control character out.
    document.rawStrings = false;
    EXPECT_EQ(VT::parsePlist(VT::plistToXml(document, false)).values.value("k").toString(),
              QStringLiteral("a</string><key>evil</key>"));
}

TEST(PropertyListWriter, FileIsReplacedAtomically)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.plist");
    VT::PlistDocument document;
    document.values = {{QStringLiteral("a"), 1}};
    ASSERT_TRUE(VT::writePropertyListFile(document, path, false));
    EXPECT_EQ(VT::readPlistFile(path, false).values.value("a").toLongLong(), 1);

    // Text that cannot be encoded fails the whole write; the file stays.
    const QByteArray before = vttest::readFile(path);
    // A lone high surrogate has no UTF-8 form. Unlike an unsupported type, which is skipped, it
    // fails the whole document, whether it sits in a value, in a key or inside a list. Documents
    // read from binary do not run into this, since the reader puts U+FFFD in its place.
    const QString lone = QStringLiteral("x") + QChar(0xd800);
    const QVariantMap broken[] = {{{QStringLiteral("s"), lone}, {QStringLiteral("t"), QStringLiteral("ok")}},
                                  {{lone, QStringLiteral("v")}},
                                  {{QStringLiteral("l"), QVariantList{1, lone}}}};
    for (const QVariantMap &values : broken) {
        VT::PlistDocument unencodable;
        unencodable.values = values;
        bool ok = true;
        EXPECT_TRUE(VT::plistToXml(unencodable, true, &ok).isEmpty());
        EXPECT_FALSE(ok);
        EXPECT_FALSE(VT::writePropertyListFile(unencodable, path, false));
        // The earlier content must still be there byte for byte after each failed write, so the
        // writer may not truncate the target before it knows that encoding worked.
        EXPECT_EQ(vttest::readFile(path), before);
    }
    // A path that cannot be written leaves nothing behind and says so.
    EXPECT_FALSE(VT::writePropertyListFile(document, dir.filePath("missing/p.plist"), false));
    // A directory as the target must also be reported as a failure.
    EXPECT_FALSE(VT::writePropertyListFile(document, dir.path(), false));
    // A missing file gives an empty map, so the caller needs the readable flag to notice. The
    // rawStrings mark follows the argument even though nothing was read.
    EXPECT_EQ(VT::readPlistFile(dir.filePath("none.plist"), true).values, QVariantMap());
    EXPECT_TRUE(VT::readPlistFile(dir.filePath("none.plist"), true).rawStrings);
}

TEST(PropertyListXmlReader, StructureCases)
{
    // Each body is wrapped by plistXml. Odd but well-formed content still counts as readable: a
    // value without a key goes under the empty key and a key without a value disappears. A
    // structural error discards everything, including entries already read, as with "a" in the
    // mismatched end case.
    const struct
    {
        const char *name;
        QByteArray body;
        QVariantMap expected;
        bool readable; // a property list, entries or none, not a corrupt one
    } cases[] = {
        {"array of dicts merges, later wins",
         "<array><dict><key>a</key><integer>1</integer><key>b</key><integer>2</integer></dict>"
         "<dict><key>a</key><integer>3</integer></dict></array>",
         {{"a", qlonglong(3)}, {"b", qlonglong(2)}},
         true},
        {"single string gives empty map", "<string>x</string>", {}, true},
        {"value before key under empty key, key without value",
         "<dict><string>v</string><key>k</key></dict>",
         {{"", QStringLiteral("v")}},
         true},
        {"second value under one key replaces the first",
         "<dict><key>k</key><string>1</string><string>2</string></dict>",
         {{"k", QStringLiteral("2")}},
         true},
        {"empty elements",
         "<dict><key>s</key><string></string><key>i</key><integer/></dict>",
         {{"s", QStringLiteral("")}, {"i", qlonglong(0)}},
         true},
        {"bad numbers read as 0",
         "<dict><key>r</key><real>x</real><key>i</key><integer>y</integer></dict>",
         {{"r", 0.0}, {"i", qlonglong(0)}},
         true},
        {"unknown element gives invalid value", "<dict><key>u</key><foo>1</foo></dict>", {{"u", QVariant()}}, true},
        {"text split by CDATA and entities",
         "<dict><key>s</key><string>a<![CDATA[<b>]]>&amp;c</string></dict>",
         {{"s", QStringLiteral("a<b>&c")}},
         true},
        {"whitespace and comments between entries",
         "<dict>\n <!-- c -->\n <key>t</key>\n <true/>\n</dict>",
         {{"t", true}},
         true},
        {"mismatched dict end", "<dict><key>a</key><integer>1</integer></array>", {}, false},
        {"element inside a string", "<dict><key>a</key><string><b/></string></dict>", {}, false},
        {"element inside a key", "<dict><key>a<b/></key><string>x</string></dict>", {}, false},
        {"no end after value", "<dict><key>a</key><string>x<!--c--><b/></string></dict>", {}, false},
        {"truncated", "<dict><key>a</key><string>x", {}, false},
        {"empty plist", "", {}, true},
    };
    for (const auto &c : cases) {
        bool readable = !c.readable;
        EXPECT_EQ(VT::parsePlist(plistXml(c.body), &readable).values, c.expected) << c.name;
        EXPECT_EQ(readable, c.readable) << c.name;
    }
    // These documents skip plistXml, so that the root element itself can be wrong or absent.
    const struct
    {
        QByteArray document;
        QVariantMap expected;
        bool readable;
    } documents[] = {
        {"<notplist><dict><key>a</key><true/></dict></notplist>", {}, false},
        {"", {}, false},
        {"garbage <<<", {}, false},
        // Nothing after the first value is looked at.
        {"<plist><dict><key>a</key><true/></dict><broken", {{"a", true}}, true},
    };
    for (const auto &d : documents) {
        bool readable = !d.readable;
        EXPECT_EQ(VT::parsePlist(d.document, &readable).values, d.expected) << d.document.constData();
        EXPECT_EQ(readable, d.readable) << d.document.constData();
    }
}

TEST(PropertyListXmlReader, ErrorsAreLoggedAtDebug)
{
    vttest::LogCapture log;
    EXPECT_TRUE(VT::parsePlist(plistXml("<array><string>x</string></dict>")).values.isEmpty());
    EXPECT_TRUE(VT::parsePlist(plistXml("<dict><key>k</key><integer>5<b/></integer></dict>")).values.isEmpty());
    const QStringList lines = log.messages("DEBUG");
    ASSERT_EQ(lines.size(), 2);
    // The rest of this line is the XML reader's own description of the error, so the test checks
    // the prefix and leaves the wording open. The second line below is composed from the element
    // and its value and can be matched in full.
    EXPECT_TRUE(lines.at(0).startsWith("Error during parsing XML to Map, ")) << lines.at(0).toStdString();
    EXPECT_EQ(lines.at(1),
              QStringLiteral("Error during parsing XML to Map, no end of element after value, type integer, value 5"));
}

TEST(PropertyListXmlReader, DeepNestingIsRefused)
{
    QByteArray body;
    // At 5000 levels a reader that recursed for each element without a limit could run out of
    // stack before it met the unmatched end, so it has to stop by depth.
    for (int i = 0; i < 5000; ++i)
        body += "<array>";
    EXPECT_TRUE(VT::parsePlist(plistXml(body)).values.isEmpty());
}

TEST(PropertyListXmlReader, ReadsPythonXml)
{
    const QByteArray xml =
        codectest::runPython("import plistlib, sys, datetime\n"
                             "v = {'s': 'caf\\u00e9 & <x>', 'i': -5, 'big': 2**62, 'r': 0.25, 't': True, 'f': False,\n"
                             "     'd': b'\\x00\\x01binary', 'date': datetime.datetime(2020, 1, 2, 3, 4, 5),\n"
                             "     'nested': {'a': [1, 'two', {'three': 3}]}, 'empty': ''}\n"
                             "sys.stdout.buffer.write(plistlib.dumps(v))\n");
    const QVariantMap map = VT::parsePlist(xml).values;
    EXPECT_EQ(map.value("s").toString(), QString::fromUtf8("caf\u00e9 & <x>"));
    EXPECT_EQ(map.value("i").toLongLong(), -5);
    EXPECT_EQ(map.value("big").toLongLong(), 1LL << 62);
    EXPECT_EQ(map.value("r").toDouble(), 0.25);
    EXPECT_EQ(map.value("t"), QVariant(true));
    EXPECT_EQ(map.value("f"), QVariant(false));
    // The literal is split because the "b" of "binary" would otherwise extend the hex escape. The
    // explicit length 8, two bytes plus six letters, is needed since the data starts with NUL.
    EXPECT_EQ(map.value("d").toByteArray(), QByteArray("\x00\x01"
                                                       "binary",
                                                       8));
    EXPECT_EQ(map.value("date").toDateTime(), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));
    const QVariantList list = map.value("nested").toMap().value("a").toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(1).toString(), QStringLiteral("two"));
    EXPECT_EQ(list.at(2).toMap().value("three").toLongLong(), 3);
    EXPECT_TRUE(map.contains("empty"));
}

TEST(PropertyListValue, SingleValueConversions)
{
    // A single value is written as a bare element without declaration or plist root. Reading takes
    // such a fragment with or without an XML declaration, as the cases below show.
    EXPECT_EQ(VT::variantToPlistXml(QStringLiteral("a<b")), QStringLiteral("<string>a&lt;b</string>"));
    EXPECT_EQ(VT::variantToPlistXml(true), QStringLiteral("<true/>"));
    EXPECT_EQ(VT::plistXmlToVariant("<integer>5</integer>"), QVariant(qlonglong(5)));
    EXPECT_EQ(VT::plistXmlToVariant("<?xml version=\"1.0\"?><array><true/><real>1.5</real></array>"),
              QVariant(QVariantList{true, 1.5}));
    EXPECT_FALSE(VT::plistXmlToVariant("").isValid());
    vttest::LogCapture log;
    EXPECT_FALSE(VT::plistXmlToVariant("<array><string>x</dict>").isValid());
    EXPECT_FALSE(VT::plistXmlToVariant("<array><string>x<b/></string></array>").isValid());
    // Errors for single values are logged at FATAL, whereas parsePlist logs its errors at DEBUG.
    const QStringList lines = log.messages("FATAL");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.at(0).startsWith("Error during deserializing XML to QVariant, ")) << lines.at(0).toStdString();
    EXPECT_GT(lines.at(0).size(), QString("Error during deserializing XML to QVariant, ").size());
    // An element inside a string is well-formed XML, so there is no parser description to add and
    // the line ends after the prefix. For the mismatched tag above, a description does follow.
    EXPECT_EQ(lines.at(1), QStringLiteral("Error during deserializing XML to QVariant, "));
}

TEST(PropertyListBinaryReader, ReadsPythonBinary)
{
    // The numbers make plistlib use integers of 1, 2, 4 and 8 bytes; -1 takes 8 because shorter
    // ones are unsigned. Lengths of 300 do not fit in a marker nibble or a single byte, and more
    // than 255 objects force 2-byte references.
    const QByteArray data = pythonBinaryPlist(
        "{'s': 'ascii', 'u': 'caf\\u00e9 \\u2603', 'small': 7, 'two': 300, 'four': 70000, 'eight': 2**40,"
        " 'neg': -1, 't': True, 'f': False, 'd': b'\\x00\\xff', 'real': 1.5,"
        " 'date': datetime.datetime(2020, 1, 1), 'nested': {'k': ['x', 'y']}, 'emptystr': '',"
        " 'long': 'z' * 300, 'many': list(range(300))}");
    const QVariantMap map = VT::parsePlist(data).values;
    EXPECT_EQ(map.value("s").toString(), QStringLiteral("ascii"));
    EXPECT_EQ(map.value("u").toString(), QString::fromUtf8("caf\u00e9 \u2603"));
    EXPECT_EQ(map.value("small"), QVariant(7));
    EXPECT_EQ(map.value("two"), QVariant(300));
    EXPECT_EQ(map.value("four"), QVariant(70000u));
    EXPECT_EQ(map.value("eight"), QVariant(qulonglong(1ULL << 40)));
    EXPECT_EQ(map.value("neg"), QVariant(qlonglong(-1)));
    EXPECT_EQ(map.value("t"), QVariant(true));
    EXPECT_EQ(map.value("f"), QVariant(false));
    EXPECT_EQ(map.value("d").toByteArray(), QByteArray("\x00\xff", 2));
    EXPECT_EQ(map.value("real"), QVariant(1.5));
    EXPECT_EQ(map.value("date"), QVariant(QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC)));
    EXPECT_EQ(map.value("nested").toMap().value("k").toList(), (QVariantList{"x", "y"}));
    EXPECT_TRUE(map.contains("emptystr"));
    EXPECT_EQ(map.value("long").toString(), QString(300, QLatin1Char('z')));
    const QVariantList many = map.value("many").toList();
    ASSERT_EQ(many.size(), 300);
    EXPECT_EQ(many.at(299).toInt(), 299);
}

TEST(PropertyListBinaryReader, TopObjectMustBeADictionary)
{
    // Both are well-formed documents, but neither has keys at the top to fill a map with.
    EXPECT_TRUE(VT::parsePlist(pythonBinaryPlist("['a', 'b']")).values.isEmpty());
    EXPECT_TRUE(VT::parsePlist(pythonBinaryPlist("'text'")).values.isEmpty());
}

TEST(PropertyListBinaryReader, MalformedDocumentsGiveEmptyMaps)
{
    // The layout is 8 bytes of magic, the dictionary at 8, "k" at 11, "v" at 13, a 3-byte offset
    // table at 15 and the 32-byte trailer, 50 bytes in all. The variants below each alter one byte
    // of it.
    const QByteArray good = handBinary({QByteArray("\xd1\x01\x02", 3), ascii("k"), ascii("v")}, 0);
    bool readable = false;
    ASSERT_EQ(VT::parsePlist(good, &readable).values, (QVariantMap{{"k", QStringLiteral("v")}}));
    EXPECT_TRUE(readable);

    QByteArray badOffset = good;
    badOffset[good.size() - 32 - 3] = char(0xf0); // first object's offset past the data
    // The last byte is the low end of the table position, which moves from 15 to 127, past the end
    // of the 50 bytes.
    QByteArray badTable = good;
    badTable[good.size() - 1] = char(0x7f);
    // Trailer byte 8 is the highest byte of the object count, so 3 becomes 0x7f00000000000003.
    // Multiplying that by an entry size can overflow, so a bounds check has to avoid a plain
    // product.
    QByteArray hugeCount = good;
    hugeCount[good.size() - 32 + 8] = char(0x7f);

    // Some cases depend on how bytes run on. The string marked 5f 12 announces a 4-byte length but
    // has two bytes left, so the length takes in the start of the offset table and becomes about
    // two billion. In df 55 the count is not an integer object, and df 10 ff claims 255 entries,
    // hence 510 references. The document with offset size 3 is consistent in itself and is still
    // refused.
    const struct
    {
        const char *name;
        QByteArray data;
    } cases[] = {
        {"magic only", "bplist00"},
        {"truncated trailer", good.left(good.size() - 5)},
        {"offset outside the data", badOffset},
        {"offset table outside the data", badTable},
        {"object count beyond the table", hugeCount},
        {"top object beyond the table", handBinary({ascii("k")}, 5)},
        {"reference beyond the table", handBinary({QByteArray("\xd1\x01\x09", 3), ascii("k"), ascii("v")}, 0)},
        {"dictionary containing itself", handBinary({QByteArray("\xd1\x01\x00", 3), ascii("k")}, 0)},
        {"array cycle", handBinary({QByteArray("\xd1\x01\x02", 3), ascii("k"), QByteArray("\xa1\x02", 2)}, 0)},
        {"string longer than the data",
         handBinary({QByteArray("\xd1\x01\x02", 3), ascii("k"), QByteArray("\x5f\x12\x7f\xff", 4)}, 0)},
        {"count with bad integer marker", handBinary({QByteArray("\xdf\x55\x01\x02", 4), ascii("k"), ascii("v")}, 0)},
        {"references past the objects", handBinary({QByteArray("\xdf\x10\xff", 3)}, 0)},
        {"offset size 3", handBinary({QByteArray("\xd1\x01\x02", 3), ascii("k"), ascii("v")}, 0, 1, 3)},
    };
    for (const auto &c : cases) {
        readable = true;
        EXPECT_TRUE(VT::parsePlist(c.data, &readable).values.isEmpty()) << c.name;
        EXPECT_FALSE(readable) << c.name;
    }
}

TEST(PropertyListBinaryReader, DeepNestingIsRefused)
{
    // Objects: 0 dict {k: array1}, 1 "k", 2..n arrays each holding the next
    // one (2-byte references).
    const int arrays = VT::kMaxPlistDepth + 5;
    QList<QByteArray> objects;
    objects.append(QByteArray("\xd1\x00\x01\x00\x02", 5));
    objects.append(ascii("k"));
    for (int i = 0; i < arrays; ++i) {
        // Array i has index 2 + i, so the next one is 3 + i. The last array refers to "k", which
        // makes depth the reason for refusal rather than a cycle or a bad reference.
        const int next = i + 1 < arrays ? 3 + i : 1;
        objects.append(QByteArray("\xa1", 1) + char(next >> 8) + char(next & 0xff));
    }
    EXPECT_TRUE(VT::parsePlist(handBinary(objects, 0, 2, 2)).values.isEmpty());
    // The same chain within the limit reads.
    QList<QByteArray> shallow;
    shallow.append(QByteArray("\xd1\x00\x01\x00\x02", 5));
    shallow.append(ascii("k"));
    // The same construction with 10 arrays shows that the layout with 2-byte references and
    // offsets is valid.
    for (int i = 0; i < 10; ++i) {
        const int next = i + 1 < 10 ? 3 + i : 1;
        shallow.append(QByteArray("\xa1", 1) + char(next >> 8) + char(next & 0xff));
    }
    EXPECT_EQ(VT::parsePlist(handBinary(shallow, 0, 2, 2)).values.size(), 1);
}

TEST(PropertyListBinaryReader, OldWriterKeysLoseTheirStringTags)
{
    // The key is stored with its tags and a trailing line feed as part of the string, and the
    // reader strips both. At 21 bytes it takes the long form in ascii(), with an explicit length
    // byte.
    const QByteArray data = handBinary({QByteArray("\xd1\x01\x02", 3), ascii("<string>key</string>\n"), ascii("v")}, 0);
    EXPECT_EQ(VT::parsePlist(data).values, (QVariantMap{{"key", QStringLiteral("v")}}));
}

TEST(PropertyListDevice, PeekConsumesNothingAndDecides)
{
    const QByteArray binary = pythonBinaryPlist("{'a': 'b'}");
    const QByteArray xml = plistXml("<dict><key>a</key><string>b</string></dict>");
    for (const QByteArray &data : {binary, xml}) {
        // QBuffer works on a non-const array that it does not own, so it gets a copy that outlives
        // it within the loop.
        QByteArray copy = data;
        QBuffer buffer(&copy);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        // Both formats go through the same call, so the device's content decides. Whatever is
        // looked at for that decision must still be there for the actual parse.
        EXPECT_EQ(VT::parsePlistDevice(&buffer).values, (QVariantMap{{"a", QStringLiteral("b")}}));
    }
    // A device that was never opened gives an empty map.
    QBuffer closed;
    EXPECT_TRUE(VT::parsePlistDevice(&closed).values.isEmpty());
}

TEST(PropertyListFile, MissingAndCorruptFilesAreToldFromEmptyOnes)
{
    QTemporaryDir dir;
    const struct
    {
        const char *name;
        const char *content; // null: no file
        bool readable;
    } cases[] = {
        {"missing", nullptr, false},
        {"zero bytes", "", false},
        {"not a property list", "<html/>", false},
        {"truncated", "<plist><dict><key>a</key>", false},
        {"no entries", "<plist><dict/></plist>", true},
        {"one entry", "<plist><dict><key>a</key><true/></dict></plist>", true},
    };
    // A null content leaves the file absent, while an empty string creates one of zero bytes.
    // Neither is readable, but a plist with an empty dictionary is, which lets a caller tell lost
    // data from no data.
    for (const auto &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        if (c.content)
            ASSERT_TRUE(vttest::writeFile(path, c.content));
        // The filtered and the plain way of reading must agree on the flag.
        for (const bool skip : {false, true}) {
            bool readable = !c.readable;
            VT::readPlistFile(path, skip, &readable);
            EXPECT_EQ(readable, c.readable) << c.name << (skip ? " (filtered)" : "");
        }
        bool readable = !c.readable;
        // The signed reader has its own entry point, so the flag is checked there too. Null for
        // the signature result is allowed.
        VT::readSignedPlistFile(path, nullptr, &readable);
        EXPECT_EQ(readable, c.readable) << c.name << " (signed reader)";
    }
}

TEST(PropertyListFile, SkipInvalidCharactersReplacesControlBytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ctl.plist");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The split after \x01 keeps "b" out of the hex escape. The tab is a control character that
    // XML allows, so it must come through the filter unchanged.
    file.write(plistXml("<dict><key>s</key><string>a\x01"
                        "b\tc</string></dict>"));
    // Closing flushes the buffered bytes, so the reads below see the complete file.
    file.close();
    const VT::PlistDocument skipped = VT::readPlistFile(path, true);
    EXPECT_EQ(skipped.values.value("s").toString(), QStringLiteral("a?b\tc"));
    EXPECT_TRUE(VT::readPlistFile(path, false).values.isEmpty());

    // A binary document is not filtered (its bytes below 0x20 are data).
    const QString binaryPath = dir.filePath("bin.plist");
    // Filtering would ruin this document: the integer 3 is stored as 10 03, and many of the
    // numbers from 0 to 39 are bytes below 0x20.
    ASSERT_TRUE(vtWriteFile(binaryPath, pythonBinaryPlist("{'n': 3, 's': 'x', 'many': list(range(40))}")));
    const VT::PlistDocument binary = VT::readPlistFile(binaryPath, true);
    EXPECT_EQ(binary.values.value("n").toInt(), 3);
    EXPECT_EQ(binary.values.value("many").toList().size(), 40);

    SkipInvalidCharFile filtered(path);
    ASSERT_TRUE(filtered.open(QIODevice::ReadOnly));
    // The filter has to apply to peek as well as to read. Otherwise code that looks ahead would
    // see different bytes from the ones it reads afterwards.
    const QByteArray peeked = filtered.peek(4096);
    EXPECT_FALSE(peeked.contains('\x01'));
    EXPECT_EQ(filtered.readAll(), peeked);
}

// Stands in for real signature handling: a "SIGNED:" prefix marks signed data, and the seven bytes
// of that prefix are what gets removed. Unsigned data is returned unchanged.
class FakeSignatureRemover : public VT::PlistSignatureRemover
{
public:
    QByteArray removeSignature(const QByteArray &data, bool *wasSigned) override
    {
        const bool signedData = data.startsWith("SIGNED:");
        // The result pointer is optional, as callers may pass null when they do not need to know.
        if (wasSigned)
            *wasSigned = signedData;
        return signedData ? data.mid(7) : data;
    }
};

TEST(PropertyListSigned, UsesTheInstalledSignatureRemover)
{
    const QByteArray xml = plistXml("<dict><key>a</key><true/></dict>");
    // Set to true so that the first call, made without the fake remover, has to report plain data
    // as unsigned by itself.
    bool wasSigned = true;
    EXPECT_EQ(VT::parseSignedPlist(xml, &wasSigned).values, (QVariantMap{{"a", true}}));
    EXPECT_FALSE(wasSigned);

    FakeSignatureRemover remover;
    // The remover is declared before the override that refers to it. Locals are destroyed in
    // reverse order, so it outlives the override.
    const VT::PlistSignatureRemover::Override installed(remover);
    EXPECT_EQ(VT::parseSignedPlist("SIGNED:" + xml, &wasSigned).values, (QVariantMap{{"a", true}}));
    EXPECT_TRUE(wasSigned);
    EXPECT_EQ(VT::parseSignedPlist(xml, nullptr).values, (QVariantMap{{"a", true}}));
}

} // namespace
