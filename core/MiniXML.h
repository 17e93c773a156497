#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

// miniXML: the product's line-oriented text encoding of flat typed values,
// the default body of the local status protocol. A document is the header
// (kDocumentHeader, which holds "<begin>"), one record line per value and
// "<end>\n". A record is "<key><TYPE><length><value>\n"; there is no
// escaping, so keys must not contain '<' or '>'. Readers find a record by
// searching for "<key>" from the start of the document and accept at most
// three length digits (999 characters of value text).
//
// All functions work on the caller's arrays only and may run on any thread.
namespace MiniXML {

// The first two lines of every document.
extern const QByteArray kDocumentHeader;

enum Type : quint16 {
    UInt16 = 1,
    UInt32 = 2,
    UInt64 = 3,
    Ascii = 4,
    Hex = 5,
    Utf16 = 6,
};

// Result codes of readValue (and of the readers that pass it on).
enum Result : int {
    Found = 0,
    WrongType = -1,
    NoHeader = -2,
    NoBegin = -3,
    NoEnd = -4,
    KeyNotFound = -5,
    MalformedField = -6,
    UnknownType = -7,
};

// Writers append one record to document and return 0.
int writeUInt16(QByteArray &document, const char *key, quint16 value);
int writeUInt32(QByteArray &document, const char *key, quint32 value);
int writeUInt64(QByteArray &document, const char *key, quint64 value);
int writeAscii(QByteArray &document, const char *key, const QByteArray &value);
int writeHex(QByteArray &document, const char *key, const QByteArray &value);
int writeUtf16(QByteArray &document, const char *key, const QString &value);
int writeEnd(QByteArray &document);

// A whole document: bool, int and unsigned int as UINT32, 64-bit integers as
// UINT64, strings as UTF16; other values are skipped with a FATAL log line.
QByteArray serialize(const QVariantMap &map);

// Finds the record of key: its raw value text and its type code.
int readValue(const QByteArray &document, const QByteArray &key, QByteArray &value, quint16 &type);
int readRaw(const QByteArray &document, const char *key, QByteArray &value);
int readUtf8String(const QByteArray &document, const char *key, QString &value);

// Typed readers: 0, or -1 when the record is missing, malformed or of
// another type (the output is then left untouched).
int readUInt16(const QByteArray &document, const char *key, quint16 &value);
int readUInt32(const QByteArray &document, const char *key, quint32 &value);
int readUInt64(const QByteArray &document, const char *key, quint64 &value);
int readHex(const QByteArray &document, const char *key, QByteArray &value);
// The code units of a UTF16 record in the machine's byte order.
int readUtf16Bytes(const QByteArray &document, const char *key, QByteArray &value);
int readString(const QByteArray &document, const char *key, QString &value);
// The string of a UTF16 record, or "(no value)".
QString readStringOrDefault(const QByteArray &document, const char *key);

} // namespace MiniXML
