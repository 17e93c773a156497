/*
 * Turns property lists into QVariant trees and back: it reads the XML and the binary form and
 * writes XML only. The parse functions look at the first bytes, send binary data to
 * BinaryPlistReader and the rest through a QXmlStreamReader to XmlPlistReader, and reduce the top
 * value to a map. Writing goes through XmlPlistWriter, either as a whole document or as a bare
 * value that plistXmlToVariant can read back. Failed reads come back empty, with an optional ok
 * flag or a log line to tell them from an empty list. Both readers limit nesting to
 * kMaxPlistDepth.
 */
#include "core/PropertyList.h"

#include "core/ClientConstants.h"
#include "core/Log.h"
#include "core/SkipInvalidCharFile.h"
#include "core/TwoDecimalDouble.h"
#include "core/VariantUtils.h"

#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QTime>
#include <QVector>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>
#include <cstring>
#include <limits>

namespace VT {

namespace {

const QByteArray &kBinaryMagic = kBinaryPlistSignature;
// The trailer has a fixed size and ends the data, so the binary reader starts there and finds the
// offset table and the top object from it.
constexpr int kBinaryTrailerBytes = 32;
const QString kPlistDoctype = QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">");

// Until the cryptography code installs its remover: data parsed as it is.
class UnsignedPlists final : public VT::PlistSignatureRemover
{
public:
    QByteArray removeSignature(const QByteArray &data, bool *wasSigned) override
    {
        if (wasSigned)
            *wasSigned = false;
        return data;
    }
};

QString typeNameOf(const QVariant &value)
{
    return value.isValid() ? QString::fromLatin1(value.typeName()) : QStringLiteral("null");
}

// Must list the same types as the branches of writeValue. writeDict asks here before it writes a
// key, because a value skipped later would leave its key alone in the dict.
bool isWritableType(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDate:
    case QMetaType::QDateTime:
        return true;
    default:
        // The id of TwoDecimalDouble is given out at run time, so it cannot be a case label and is
        // compared here.
        return value.typeId() == qMetaTypeId<TwoDecimalDouble>();
    }
}

// Tells writeString whether the normal path would lose characters. Testing bytes is enough: in
// UTF-8 every byte of a multi-byte character is 0x80 or above, so a byte below 0x20 is a real
// control character.
bool hasControlCharacters(const QByteArray &utf8)
{
    for (char ch : utf8) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test below as
        // control characters.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return true;
    }
    return false;
}

// Escapes what would end the element early, and carriage returns, which an
// XML reader would turn into line feeds; other control characters stay as
// they are, which is the point of a raw string.
QByteArray escapeRawText(const QByteArray &utf8)
{
    QByteArray out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
        case '\r':
            out += "&#13;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Characters that XML 1.0 text cannot hold; Qt's writer would drop them too,
// but flag an error. Surrogates are left to the writer: a paired one is a
// character, an unpaired one fails the document.
bool isOutsideXml(QChar c)
{
    const char16_t u = c.unicode();
    return (u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xfffe || u == 0xffff;
}

// Writes QVariant values as plist elements. The device, when given, must be the one the writer
// writes to, since raw strings go straight to it between the writer's own output. Both are
// borrowed and must outlive this object. A null device turns raw strings off.
class XmlPlistWriter
{
public:
    XmlPlistWriter(QXmlStreamWriter &writer, QIODevice *device, bool rawStrings)
        : m_writer(writer)
        , m_device(device)
        , m_rawStrings(rawStrings)
    { }

    void writeDict(const QVariantMap &map)
    {
        m_writer.writeStartElement(QStringLiteral("dict"));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!isWritableType(it.value())) {
                VT_LOG(Log::Fatal, QStringLiteral("Plist key %1 skipped, a %2 value cannot be written to a plist")
                                       .arg(it.key(), typeNameOf(it.value())));
                continue;
            }
            writeTextElement(QStringLiteral("key"), it.key());
            writeValue(it.value());
        }
        m_writer.writeEndElement();
    }

    // Writes one element and recurses for nested values. The integer type is not kept: an int 5 is
    // written as 5, and XmlPlistReader returns it as a qlonglong.
    void writeValue(const QVariant &value)
    {
        const int type = value.typeId();
        switch (type) {
        case QMetaType::Bool:
            m_writer.writeEmptyElement(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
            return;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            m_writer.writeTextElement(QStringLiteral("integer"), value.toString());
            return;
        case QMetaType::Double:
        case QMetaType::Float:
            m_writer.writeTextElement(QStringLiteral("real"), value.toString());
            return;
        case QMetaType::QVariantMap:
            writeDict(value.toMap());
            return;
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            m_writer.writeStartElement(QStringLiteral("array"));
            // toList also turns a QStringList into a list of string variants, so both types share
            // this branch.
            const QVariantList list = value.toList();
            for (const QVariant &element : list)
                writeValue(element);
            m_writer.writeEndElement();
            return;
        }
        case QMetaType::QString:
            writeString(value.toString());
            return;
        case QMetaType::QByteArray:
            m_writer.writeTextElement(QStringLiteral("data"), QString::fromLatin1(value.toByteArray().toBase64()));
            return;
        case QMetaType::QDate:
        case QMetaType::QDateTime: {
            // A plain date is taken as midnight local time and then converted to UTC like any
            // date-time. In a zone two hours ahead of UTC it is therefore written as 22:00 of the
            // day before. The ISO format used here drops milliseconds.
            const QDateTime dateTime =
                type == QMetaType::QDate ? QDateTime(value.toDate(), QTime(0, 0), Qt::LocalTime) : value.toDateTime();
            m_writer.writeTextElement(QStringLiteral("date"), dateTime.toUTC().toString(Qt::ISODate));
            return;
        }
        default:
            break;
        }
        if (type == qMetaTypeId<TwoDecimalDouble>()) {
            // Two fixed decimals: 1.5 is written as 1.50. It reads back as an ordinary double,
            // since the element does not show which type it came from.
            m_writer.writeTextElement(QStringLiteral("real"),
                                      QString::number(value.value<TwoDecimalDouble>().value, 'f', 2));
            return;
        }
        // writeDict filters such values itself, so this concerns array elements and a value handed
        // straight to variantToPlistXml. The element is left out, so an array of 1, null and 2
        // comes back as 1 and 2.
        VT_LOG(Log::Fatal,
               QStringLiteral("Plist value skipped, a %1 value cannot be written to a plist").arg(typeNameOf(value)));
    }

private:
    void writeString(const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        // The direct path needs all three: raw strings asked for, a device to write to, and a
        // control character in the text. Otherwise writeTextElement does the work and drops the
        // characters XML cannot hold.
        if (!m_rawStrings || !m_device || !hasControlCharacters(utf8)) {
            writeTextElement(QStringLiteral("string"), text);
            return;
        }
        // Close a start tag the writer still holds open (an array's, when
        // the string is its first element) before writing past it.
        m_writer.writeCharacters(QString());
        // Control characters are what a raw string keeps; these two no
        // reader accepts, filtered or not.
        QString kept = text;
        kept.remove(QChar(0xfffe));
        kept.remove(QChar(0xffff));
        // The element is written whole, start tag to end tag, so the writer's own record of open
        // elements still matches what is in the device.
        m_device->write("<string>");
        m_device->write(escapeRawText(kept.toUtf8()));
        m_device->write("</string>");
    }

    // As QXmlStreamWriter::writeTextElement, but a carriage return is written
    // as a character reference so that it reads back as itself.
    void writeTextElement(const QString &name, const QString &text)
    {
        m_writer.writeStartElement(name);
        qsizetype runStart = 0;
        // Runs up to i == size so that the last stretch of plain text is written too. A carriage
        // return or a character outside XML ends a stretch: for a, CR, b the output is a, the
        // reference, then b; for a, 0x01, b it is just ab.
        for (qsizetype i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text.at(i) != QLatin1Char('\r') && !isOutsideXml(text.at(i)))
                continue;
            m_writer.writeCharacters(text.mid(runStart, i - runStart));
            if (i < text.size() && text.at(i) == QLatin1Char('\r'))
                m_writer.writeEntityReference(QStringLiteral("#13"));
            runStart = i + 1;
        }
        m_writer.writeEndElement();
    }

    QXmlStreamWriter &m_writer;
    QIODevice *m_device;
    bool m_rawStrings;
};

// --- XML reading -----------------------------------------------------------

class XmlPlistReader
{
public:
    // The reader must stand on a value's start element when readValue is called. On success it is
    // left on that value's end element, which lets readDict and readArray take the next end
    // element they meet as their own.
    explicit XmlPlistReader(QXmlStreamReader &reader)
        : m_reader(reader)
    { }

    // Reads the value whose start element is the current token. Only arrays
    // and dicts count as levels, as in the binary reader, so that whatever
    // one reader accepts the other reads back once written.
    bool readValue(QVariant &out)
    {
        // A string inside the deepest allowed array adds 0 and passes, while one more array there
        // fails. The level is taken back after a failure as well as after a success.
        const int level = m_reader.name() == QLatin1String("dict") || m_reader.name() == QLatin1String("array") ? 1 : 0;
        if (m_depth + level > kMaxPlistDepth)
            return fail(QStringLiteral("nesting too deep"));
        m_depth += level;
        const bool ok = readValueAt(out);
        m_depth -= level;
        return ok;
    }

    bool failed() const { return m_failed; }
    QString error() const { return m_error; }
    // The XML reader's own error text; empty for structure errors.
    QString readerError() const { return m_reader.hasError() ? m_reader.errorString() : QString(); }

private:
    // Keeps the first message only: the outer calls that unwind after a nested failure do not
    // replace it. The constant false lets callers return the result directly.
    bool fail(const QString &message)
    {
        if (!m_failed) {
            m_failed = true;
            m_error = message;
        }
        return false;
    }

    bool readerFailed() { return fail(m_reader.errorString()); }

    bool readValueAt(QVariant &out)
    {
        // Copied because the view from name() holds for the current token only, and the name is
        // compared again after reading on.
        const QString name = m_reader.name().toString();
        if (name == QLatin1String("dict"))
            return readDict(out);
        if (name == QLatin1String("array"))
            return readArray(out);

        QVariant value;
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            // The element's name is the value; no text is read, and the reader still stands on the
            // start element.
            value = name == QLatin1String("true");
        } else {
            // An element with no content goes straight to its end element and leaves text empty,
            // which gives an empty string, or 0 for an integer. Anything else before the text,
            // such as a child element or a comment, is an error.
            QXmlStreamReader::TokenType token = m_reader.readNext();
            QString text;
            if (token == QXmlStreamReader::Characters) {
                // CDATA sections and entities may split the text in pieces.
                while (token == QXmlStreamReader::Characters) {
                    text += m_reader.text();
                    // An Invalid token ends this loop too. The text so far is converted, then the
                    // end element check below reads again, gets Invalid and reports the error.
                    token = m_reader.readNext();
                }
            } else if (!(token == QXmlStreamReader::EndElement && m_reader.name() == name)) {
                if (token == QXmlStreamReader::Invalid)
                    return readerFailed();
                return fail(QStringLiteral("Expected value of type %1 but got nothing").arg(name));
            }
            value = convertText(name, text);
        }

        // A text value normally leaves the reader on its end element already. For true and false
        // one more token is needed, and it must be the end element, so text or a child inside them
        // is an error.
        if (!(m_reader.isEndElement() && m_reader.name() == name)) {
            const QXmlStreamReader::TokenType token = m_reader.readNext();
            if (token == QXmlStreamReader::Invalid)
                return readerFailed();
            if (!(token == QXmlStreamReader::EndElement && m_reader.name() == name))
                return fail(
                    QStringLiteral("no end of element after value, type %1, value %2").arg(name, value.toString()));
        }
        out = value;
        return true;
    }

    // Unreadable text does not fail the document: a bad real gives 0.0, a bad integer 0, a bad
    // date an invalid QDateTime, and an unknown element name a null QVariant. For data, fromBase64
    // skips characters outside its alphabet, such as line breaks and indents.
    static QVariant convertText(const QString &name, const QString &text)
    {
        if (name == QLatin1String("string"))
            return text;
        if (name == QLatin1String("real"))
            return text.toDouble();
        if (name == QLatin1String("integer")) {
            // Values from 2^63 to 2^64 - 1 are written as unsigned text.
            bool ok = false;
            // Signed is tried first, so -5 and ordinary numbers become qlonglong.
            // 18446744073709551615 does not fit there and becomes a qulonglong in the second
            // attempt.
            const qlonglong value = text.toLongLong(&ok, 10);
            if (ok)
                return value;
            const qulonglong unsignedValue = text.toULongLong(&ok, 10);
            return ok ? QVariant(unsignedValue) : QVariant(qlonglong(0));
        }
        if (name == QLatin1String("data"))
            return QByteArray::fromBase64(text.toLatin1());
        if (name == QLatin1String("date"))
            return QDateTime::fromString(text.trimmed(), Qt::ISODate);
        return QVariant();
    }

    // Text and comments between the elements are ignored. A key that occurs twice keeps its last
    // value, since insert replaces. In a document that breaks off, the Invalid token ends the
    // loop.
    bool readDict(QVariant &out)
    {
        QVariantMap map;
        QString key;
        for (;;) {
            const QXmlStreamReader::TokenType token = m_reader.readNext();
            if (token == QXmlStreamReader::Invalid)
                return readerFailed();
            if (token == QXmlStreamReader::StartElement) {
                if (m_reader.name() == QLatin1String("key")) {
                    // Consumes the key up to and including its end element, so the end element
                    // branch below does not see it. A child element inside a key is an error.
                    key = m_reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
                    if (m_reader.hasError())
                        return readerFailed();
                } else {
                    QVariant value;
                    if (!readValue(value))
                        return false;
                    map.insert(key, value);
                }
            } else if (token == QXmlStreamReader::EndElement) {
                if (m_reader.name() != QLatin1String("dict"))
                    return fail(
                        QStringLiteral("expected an end element for a dict and got one for a %1").arg(m_reader.name()));
                out = map;
                return true;
            }
        }
    }

    // Works as readDict does, without keys. A null value from an unknown element still takes its
    // place in the list, so later elements keep their positions.
    bool readArray(QVariant &out)
    {
        QVariantList list;
        for (;;) {
            const QXmlStreamReader::TokenType token = m_reader.readNext();
            if (token == QXmlStreamReader::Invalid)
                return readerFailed();
            if (token == QXmlStreamReader::StartElement) {
                QVariant value;
                if (!readValue(value))
                    return false;
                list.append(value);
            } else if (token == QXmlStreamReader::EndElement) {
                if (m_reader.name() != QLatin1String("array"))
                    return fail(QStringLiteral("expected an end element for an array and got one for a %1")
                                    .arg(m_reader.name()));
                out = list;
                return true;
            }
        }
    }

    QXmlStreamReader &m_reader;
    bool m_failed = false;
    QString m_error;
    // Number of dicts and arrays open around the value being read; changed only by readValue.
    int m_depth = 0;
};

// Moves to the next start element; false at the end or on an error.
bool nextStartElement(QXmlStreamReader &reader)
{
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            return true;
    }
    return false;
}

// The dicts of a top array are merged in order and the later one wins: a = 1 followed by a = 2, b
// = 3 gives a = 2, b = 3. Elements that are not dicts add nothing, and a plain value at the top
// gives an empty map.
QVariantMap mapFromTopValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantMap)
        return value.toMap();
    QVariantMap merged;
    if (value.typeId() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        for (const QVariant &element : list) {
            const QVariantMap map = element.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                merged.insert(it.key(), it.value());
        }
    }
    return merged;
}

// *ok: false when the text is no property list at all (no "plist" element,
// or an error); true for one that holds nothing.
QVariantMap parseXml(QXmlStreamReader &reader, bool *ok)
{
    QVariantMap result;
    QString error;
    bool isPlist = false;
    // The first start element is the root and the second the value; only that one value is read. A
    // root with another name gives an empty map and ok false.
    if (nextStartElement(reader)) {
        isPlist = reader.name() == QLatin1String("plist");
        if (isPlist && nextStartElement(reader)) {
            XmlPlistReader valueReader(reader);
            QVariant value;
            if (valueReader.readValue(value))
                result = mapFromTopValue(value);
            else
                error = valueReader.error();
        }
    }
    // Catches errors met while looking for a start element, which no value reader has recorded.
    if (error.isEmpty() && reader.hasError())
        error = reader.errorString();
    if (ok)
        *ok = isPlist && error.isEmpty();
    if (!error.isEmpty()) {
        VT_LOG(Log::Debug, QStringLiteral("Error during parsing XML to Map, %1").arg(error));
        return QVariantMap();
    }
    return result;
}

// --- binary reading --------------------------------------------------------

// A binary date: seconds since 2001-01-01 00:00:00 UTC, kept to the second
// as the XML form holds it. Dates outside the years the XML form can hold
// (1 to 9999) give an invalid date-time.
QDateTime dateFromReferenceSeconds(double seconds)
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    static const double earliest = double(reference.secsTo(QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)));
    static const double latest = double(reference.secsTo(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC)));
    // NaN must be turned away first: it would pass both comparisons below, and converting it to an
    // integer is undefined.
    if (!std::isfinite(seconds))
        return QDateTime();
    // Rounds down rather than towards zero, so that times before the reference fall in their own
    // second too: -0.5 becomes -1, the last second before it. The range test comes before the
    // conversion to qint64.
    const double whole = std::floor(seconds);
    if (whole < earliest || whole > latest)
        return QDateTime();
    return reference.addSecs(qint64(whole));
}

// A high surrogate followed by a low one is one character; any other
// surrogate stands for nothing and becomes U+FFFD, which XML can hold.
QString replaceUnpairedSurrogates(QString text)
{
    // A valid pair is stepped over as a whole, so its low half is not tested alone. D83D DE00
    // stays as it is, while D83D followed by the letter A becomes FFFD and A. The length does not
    // change.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

// Reads "bplist00" documents. Every offset, count and reference is checked
// against the data. An object may be used more than once (writers share
// containers and repeated values), but no container may contain itself.
// Any violation makes the whole document unreadable.
class BinaryPlistReader
{
public:
    // Keeps a bare pointer into data, so the byte array must live until read returns. Strings and
    // byte arrays are copied out, so the result does not depend on it afterwards. The counters are
    // not reset, so one object serves one read.
    explicit BinaryPlistReader(const QByteArray &data)
        : m_data(reinterpret_cast<const uchar *>(data.constData()))
        , m_size(data.size())
    { }

    // *ok: false when the data is no readable document.
    QVariantMap read(bool *ok)
    {
        if (ok)
            *ok = false;
        if (m_size == 0)
            return QVariantMap();
        QVariant top;
        // The trailer must come first: it fills the offset table, the object states and the value
        // budget that readObject works with.
        if (!readTrailer() || !readObject(m_topObject, 0, top)) {
            VT_LOG(Log::Debug, QStringLiteral("Error during parsing binary plist, %1").arg(m_error));
            return QVariantMap();
        }
        if (ok)
            *ok = true;
        // A top value other than a dict still counts as readable: ok is true and the map empty.
        // Arrays of dicts are not merged as on the XML path.
        return top.typeId() == QMetaType::QVariantMap ? top.toMap() : QVariantMap();
    }

private:
    // An object goes to Reading when its decoding starts and to Read when it is complete. Meeting
    // one in Reading means it is being used inside itself.
    enum class Stage : char {
        Unread,
        Reading,
        Read
    };
    struct ObjectState
    {
        Stage stage = Stage::Unread;
        // 0 for a plain value, 1 for an empty array, 2 for an array that holds an empty dict.
        int height = 0;     // levels of containers, itself included
        quint64 weight = 0; // values one use of it adds
        QVariant value;
    };

    bool fail(const char *message)
    {
        m_error = QString::fromLatin1(message);
        return false;
    }

    // Big-endian: the bytes 01 02 give 1, then 1 * 256 + 2 = 258. Nothing is checked here, so
    // callers must have made sure that width bytes are there; more than 8 would push the first
    // ones out.
    quint64 readUInt(qint64 offset, int width) const
    {
        quint64 value = 0;
        for (int i = 0; i < width; ++i)
            value = (value << 8) | m_data[offset + i];
        return value;
    }

    bool readTrailer()
    {
        if (m_size < kBinaryMagic.size() + kBinaryTrailerBytes)
            return fail("data too short");
        const qint64 trailer = m_size - kBinaryTrailerBytes;
        m_objectsEnd = trailer;
        // Byte 6 of the trailer holds the size of an offset, byte 7 that of a reference, and three
        // eight-byte numbers follow from byte 8 on.
        const int offsetSize = m_data[trailer + 6];
        m_refSize = m_data[trailer + 7];
        const quint64 objectCount = readUInt(trailer + 8, 8);
        const quint64 topObject = readUInt(trailer + 16, 8);
        const quint64 tableOffset = readUInt(trailer + 24, 8);

        if (offsetSize != 1 && offsetSize != 2 && offsetSize != 4)
            return fail("unsupported offset size");
        // Bounding the count here also limits the product below and the memory that the two tables
        // take.
        if (objectCount == 0 || objectCount > kMaxBinaryPlistObjects)
            return fail("bad object count");
        if (topObject >= objectCount)
            return fail("top object outside the object table");
        // tableOffset is compared with trailer before the subtraction, which could otherwise wrap
        // round. With 10 objects and two-byte offsets the table takes 20 bytes, which must fit
        // between tableOffset and the trailer.
        if (tableOffset < quint64(kBinaryMagic.size()) || tableOffset > quint64(trailer)
            || objectCount * quint64(offsetSize) > quint64(trailer) - tableOffset)
            return fail("offset table outside the data");

        m_offsets.resize(int(objectCount));
        for (quint64 i = 0; i < objectCount; ++i) {
            const quint64 offset = readUInt(qint64(tableOffset + i * quint64(offsetSize)), offsetSize);
            // Every object thus has at least its marker byte inside the data, and decodeObject
            // reads that byte without a further check.
            if (offset < quint64(kBinaryMagic.size()) || offset >= quint64(trailer))
                return fail("object offset outside the data");
            m_offsets[int(i)] = qint64(offset);
        }
        m_objects.resize(int(objectCount));
        // Sharing lets a small document stand for a huge tree: ten arrays, each naming the next
        // one twice, give 1024 uses of the innermost object. The budget grows with the data size
        // up to a fixed limit, and countValues stops the reading when it is spent.
        m_valueBudget = qMin(kMaxBinaryPlistObjects, quint64(m_size) * kMaxBinaryPlistValuesPerByte);
        m_topObject = int(topObject);
        return true;
    }

    // Bytes that may still be read from position on.
    qint64 remaining(qint64 position) const { return m_objectsEnd - position; }

    // Reads the count of an object: the marker's low nibble, or, when that
    // is 15, the integer object that follows. position ends after it.
    bool readCount(int nibble, qint64 &position, quint64 &count)
    {
        // For nibble 15 an integer marker (high nibble 1) with 1, 2, 4 or 8 bytes must follow. The
        // hex bytes 10 14 give count 20 and move position on by 2. The count can be any 64-bit
        // number here, so callers compare it with the data size.
        if (nibble != 15) {
            count = quint64(nibble);
            return true;
        }
        if (remaining(position) < 1)
            return fail("count outside the data");
        const uchar marker = m_data[position];
        const int width = 1 << (marker & 0x0f);
        if ((marker >> 4) != 1 || width > 8 || remaining(position + 1) < width)
            return fail("malformed count");
        count = readUInt(position + 1, width);
        position += 1 + width;
        return true;
    }

    int readReference(qint64 position) const
    {
        // Reference sizes other than 1, 2 and 4 read as object 0.
        if (m_refSize != 1 && m_refSize != 2 && m_refSize != 4)
            return 0;
        // A reference past the table becomes -1, which readObject turns into an error. The test is
        // made before narrowing to int, which could bring a large value back into range.
        const quint64 ref = readUInt(position, m_refSize);
        return ref >= quint64(m_offsets.size()) ? -1 : int(ref);
    }

    // Every use of an object counts one value, every use of a container all
    // the values it holds; a shared container is read once and then copied
    // (implicitly shared, so the copies cost no memory here), but its copies
    // still count against valueBudget and nest within kMaxPlistDepth.
    bool readObject(int index, int depth, QVariant &out)
    {
        if (index < 0 || index >= m_offsets.size())
            return fail("object reference outside the object table");
        ObjectState &state = m_objects[index];
        if (state.stage == Stage::Reading)
            return fail("container containing itself");
        if (state.stage == Stage::Unread) {
            state.stage = Stage::Reading;
            const quint64 valuesBefore = m_values;
            if (!decodeObject(index, depth, out))
                return false;
            ObjectState &done = m_objects[index];
            done.stage = Stage::Read;
            done.value = out;
            // The object itself was counted by the caller's use of it below.
            done.weight = m_values - valuesBefore + 1;
            // Reading an array of three numbers for the first time raises m_values by 3, so its
            // weight is 4, and this call adds the missing 1. A second use of the array adds all 4
            // at once.
            return countValues(1);
        }
        // The stored height replaces walking the value again: at depth 5 a container of height 3
        // needs 8 levels. Without this test a container first read near the top could be reused
        // too deep.
        if (depth + state.height > kMaxPlistDepth)
            return fail("nesting too deep");
        out = state.value;
        return countValues(state.weight);
    }

    bool countValues(quint64 values)
    {
        // m_values does not exceed the budget, so this subtraction cannot wrap, whereas adding
        // first could.
        if (values > m_valueBudget - m_values)
            return fail("more values than the data can hold");
        m_values += values;
        return true;
    }

    bool decodeObject(int index, int depth, QVariant &out)
    {
        // The high nibble of the marker tells the kind, the low one a size or count. Kinds and
        // sizes not handled give a null QVariant and reading goes on; values running past the data
        // and broken counts, references or nesting fail the document.
        qint64 position = m_offsets[index];
        const uchar marker = m_data[position++];
        const int kind = marker >> 4;
        const int nibble = marker & 0x0f;

        switch (kind) {
        case 0:
            out = nibble == 8 ? QVariant(false) : nibble == 9 ? QVariant(true) : QVariant();
            return true;
        case 1:
        case 8: {
            // An integer takes 2^n bytes, a UID n + 1.
            const int width = kind == 8 ? nibble + 1 : nibble <= 3 ? (1 << nibble) : 0;
            // An integer with nibble 4 or more has width 0 and a UID with nibble 8 or more a width
            // above 8; both are read as null.
            if (width == 0 || width > 8) {
                out = QVariant();
                return true;
            }
            if (remaining(position) < width)
                return fail("integer outside the data");
            const quint64 value = readUInt(position, width);
            // The type follows the width: one byte FF gives int 255, four bytes FF give uint
            // 4294967295. Only eight-byte integers can be negative: eight bytes FF give -1.
            if (width <= 2)
                out = int(value);
            else if (width <= 4)
                out = uint(value);
            else if (kind == 1 && width == 8 && value > quint64(std::numeric_limits<qint64>::max()))
                out = qlonglong(value); // eight-byte integers are signed
            else
                out = qulonglong(value);
            return true;
        }
        case 2:
        case 3: {
            // A real takes 4 or 8 bytes, a date (seconds since 2001) 8.
            const int width = nibble == 2 && kind == 2 ? 4 : nibble == 3 ? 8 : 0;
            if (width == 0) {
                out = QVariant();
                return true;
            }
            if (remaining(position) < width)
                return fail("real or date outside the data");
            const quint64 bits = readUInt(position, width);
            double number = 0;
            if (width == 4) {
                float single = 0;
                const quint32 bits32 = quint32(bits);
                // The bits are copied, since reading an integer through a float pointer is
                // undefined. readUInt has already put the bytes in the host's order.
                std::memcpy(&single, &bits32, sizeof single);
                number = single;
            } else {
                std::memcpy(&number, &bits, sizeof number);
            }
            out = kind == 2 ? QVariant(number) : QVariant(dateFromReferenceSeconds(number));
            return true;
        }
        case 4:
        case 5:
        case 6: {
            quint64 count = 0;
            if (!readCount(nibble, position, count))
                return false;
            const quint64 bytes = kind == 6 ? count * 2 : count;
            // The doubling can wrap: a count of 2^63 gives 0 bytes. Comparing count with the data
            // size first catches that.
            if (count > quint64(m_size) || bytes > quint64(remaining(position)))
                return fail("string or data outside the data");
            const char *start = reinterpret_cast<const char *>(m_data + position);
            if (kind == 4) {
                out = QByteArray(start, qsizetype(bytes));
            } else if (kind == 5) {
                out = QString::fromUtf8(start, qsizetype(bytes));
            } else {
                // Here count is in UTF-16 units, high byte first, so a character stored as a
                // surrogate pair takes two of them.
                QString text(qsizetype(count), Qt::Uninitialized);
                for (quint64 i = 0; i < count; ++i)
                    text[qsizetype(i)] = QChar(ushort(readUInt(position + qint64(i) * 2, 2)));
                out = replaceUnpairedSurrogates(text);
            }
            return true;
        }
        case 10:
        case 13:
            return readContainer(index, kind, nibble, position, depth, out);
        default:
            out = QVariant();
            return true;
        }
    }

    bool readContainer(int index, int kind, int nibble, qint64 position, int depth, QVariant &out)
    {
        // Tested before going deeper, which bounds the recursion. An empty container at depth d
        // needs d + 1 levels, the same reckoning as in readObject.
        if (depth >= kMaxPlistDepth)
            return fail("nesting too deep");

        quint64 count = 0;
        if (!readCount(nibble, position, count))
            return false;
        // A dict holds all its key references first and then all its value references, so value i
        // is reference count + i. Three entries with two-byte references take 12 bytes, and the
        // first value's reference starts at byte 6.
        const quint64 refs = kind == 13 ? 2 : 1;
        const quint64 refWidth = (m_refSize == 1 || m_refSize == 2 || m_refSize == 4) ? quint64(m_refSize) : 0;
        // Limiting count first keeps the product from overflowing and bounds the reserve below.
        // When refWidth is 0 the second test passes for any count, and the first one alone
        // applies.
        if (count > quint64(m_size) || count * refs * refWidth > quint64(remaining(position)))
            return fail("references outside the data");

        int height = 0;
        // readObject rejects a ref of -1 before m_objects is indexed with it, and the element's
        // height is final once it has been read.
        const auto readElement = [&](quint64 i, QVariant &element) {
            const int ref = readReference(position + qint64(i * refWidth));
            if (!readObject(ref, depth + 1, element))
                return false;
            height = qMax(height, m_objects[ref].height);
            return true;
        };
        if (kind == 10) {
            QVariantList list;
            list.reserve(qsizetype(count));
            for (quint64 i = 0; i < count; ++i) {
                QVariant element;
                if (!readElement(i, element))
                    return false;
                list.append(element);
            }
            out = list;
        } else {
            QVariantMap map;
            for (quint64 i = 0; i < count; ++i) {
                QVariant keyObject;
                if (!readElement(i, keyObject))
                    return false;
                QString key = keyObject.toString();
                if (key.startsWith(QLatin1String("<string>"))) {
                    key.remove(0, 8);
                    key.chop(10);
                }
                QVariant value;
                if (!readElement(count + i, value))
                    return false;
                // Values that isEmptyVariant reports as empty leave no entry, though reading them
                // has already counted against the budget.
                if (!isEmptyVariant(value))
                    map.insert(key, value);
            }
            out = map;
        }
        // Set before readObject marks the object as Read, so that its next use can be tested for
        // depth.
        m_objects[index].height = height + 1;
        return true;
    }

    const uchar *m_data;
    qint64 m_size;
    qint64 m_objectsEnd = 0;
    int m_refSize = 0;
    int m_topObject = 0;
    // Start of each object by object number; m_objects has the same size and order.
    QVector<qint64> m_offsets;
    QVector<ObjectState> m_objects;
    quint64 m_values = 0;
    quint64 m_valueBudget = 0;
    QString m_error;
};

// Builds the document in memory, with one buffer as both the writer's output and the device for
// raw strings. An empty result means failure, because even an empty map gives a header and a plist
// element.
QByteArray writeDocument(const PlistDocument &document, bool autoFormatting)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.setAutoFormatting(autoFormatting);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument(QStringLiteral("1.0"));
    writer.writeDTD(kPlistDoctype);
    writer.writeStartElement(QStringLiteral("plist"));
    writer.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    XmlPlistWriter(writer, &buffer, document.rawStrings).writeDict(document.values);
    writer.writeEndElement();
    writer.writeEndDocument();
    buffer.close();
    // After an encoding error Qt's writer goes on with broken markup.
    if (writer.hasError()) {
        VT_LOG(Log::Fatal, QStringLiteral("Plist not written, a value holds text that cannot be encoded"));
        return QByteArray();
    }
    return bytes;
}

} // namespace

QByteArray plistToXml(const PlistDocument &document, bool autoFormatting, bool *ok)
{
    QByteArray bytes = writeDocument(document, autoFormatting);
    if (ok)
        *ok = !bytes.isEmpty();
    return bytes;
}

// QSaveFile writes to a temporary file and puts it in place of path only on commit. After a failed
// conversion or a short write the old file stays as it was.
bool writePropertyListFile(const PlistDocument &document, const QString &path, bool autoFormatting)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    bool written = false;
    const QByteArray bytes = plistToXml(document, autoFormatting, &written);
    if (!written || file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Gives the bare element without header, DOCTYPE or plist root. A QString has no device behind it,
// so control characters are dropped. A type that cannot be written gives an empty string.
QString variantToPlistXml(const QVariant &value)
{
    QString text;
    QXmlStreamWriter writer(&text);
    XmlPlistWriter(writer, nullptr, false).writeValue(value);
    writer.writeCharacters(QString()); // completes an empty element ("<true/>")
    return text;
}

PlistDocument parsePlist(const QByteArray &data, bool *ok)
{
    PlistDocument document;
    if (data.startsWith(kBinaryMagic)) {
        document.values = BinaryPlistReader(data).read(ok);
    } else {
        QXmlStreamReader reader(data);
        document.values = parseXml(reader, ok);
    }
    return document;
}

PlistDocument parsePlistDevice(QIODevice *device, bool *ok)
{
    PlistDocument document;
    if (ok)
        *ok = false;
    if (!device || !device->isReadable())
        return document;
    // peek leaves the position alone, so the chosen reader starts at the first byte again. The
    // binary form is loaded whole because reading starts from its trailer, while XML is parsed as
    // a stream.
    if (device->peek(kBinaryMagic.size()) == kBinaryMagic) {
        document.values = BinaryPlistReader(device->readAll()).read(ok);
    } else {
        QXmlStreamReader reader(device);
        document.values = parseXml(reader, ok);
    }
    return document;
}

PlistDocument readPlistFile(const QString &path, bool skipInvalidCharacters, bool *ok)
{
    PlistDocument document;
    if (ok)
        *ok = false;
    if (skipInvalidCharacters) {
        // The filter is for XML text only: it would corrupt a binary
        // document, which is therefore read as it is.
        SkipInvalidCharFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            if (file.peek(kBinaryMagic.size()) == kBinaryMagic) {
                QFile plain(path);
                if (plain.open(QIODevice::ReadOnly))
                    document.values = BinaryPlistReader(plain.readAll()).read(ok);
            } else {
                document = parsePlistDevice(&file, ok);
            }
        }
    } else {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            document = parsePlistDevice(&file, ok);
    }
    // Set after a failed read as well. A document read from a file and written again thus keeps
    // the control characters in its strings.
    document.rawStrings = true;
    return document;
}

PlistSignatureRemover::~PlistSignatureRemover() = default;

// The local static is created at the first call, thread-safely, and lives until the process ends.
PlistSignatureRemover &PlistSignatureRemover::real()
{
    static UnsignedPlists unsigned_;
    return unsigned_;
}

// removeSignature runs first and fills wasSigned; ok tells only whether the bytes it returned
// could be parsed.
PlistDocument parseSignedPlist(const QByteArray &data, bool *wasSigned, bool *ok)
{
    return parsePlist(PlistSignatureRemover::current().removeSignature(data, wasSigned), ok);
}

// Expects one bare element, as variantToPlistXml writes it; with a plist root around it the result
// is a null QVariant. An element of unknown name can give null too, without a log line.
QVariant plistXmlToVariant(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    if (!nextStartElement(reader)) {
        if (reader.hasError())
            VT_LOG(Log::Fatal,
                   QStringLiteral("Error during deserializing XML to QVariant, %1").arg(reader.errorString()));
        return QVariant();
    }
    XmlPlistReader valueReader(reader);
    QVariant value;
    if (!valueReader.readValue(value)) {
        VT_LOG(Log::Fatal,
               QStringLiteral("Error during deserializing XML to QVariant, %1").arg(valueReader.readerError()));
        return QVariant();
    }
    return value;
}

} // namespace VT
