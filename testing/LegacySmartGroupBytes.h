#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Legacy binary smart-group definitions for tests, put together byte by
// byte from the documented layout of the old data-stream form (version 7,
// big-endian, no null flag in variants) rather than through QDataStream, so
// that the reader is checked against the layout and not against itself.
namespace vttest::legacysg {

QByteArray u8(quint8 value);
QByteArray u16(quint16 value);
QByteArray u32(quint32 value);

// A QString: its length in bytes, then UTF-16 code units, high byte first.
QByteArray string(const QString &text);
// The null QString: length 0xFFFFFFFF and nothing after it.
QByteArray nullString();

// Variants: the type number, then the value.
QByteArray invalidValue(); // type 0 and a null text
QByteArray boolValue(bool value);
QByteArray intValue(qint32 value);
QByteArray stringValue(const QString &text);
QByteArray stringListValue(const QStringList &texts);
// A variant of a type named in the stream (number 127, then the name as
// a QByteArray), followed by the given data.
QByteArray namedTypeValue(const QByteArray &typeName, const QByteArray &data);
// Already encoded variants as a list, or under texts as keys in a map.
QByteArray listValue(const QList<QByteArray> &values);
QByteArray mapValue(const QList<QPair<QString, QByteArray>> &entries);

// Records, each starting with its kind.
QByteArray expressionRecord(quint16 fieldType, quint16 dataType, const QByteArray &value, quint32 operatorType);
QByteArray logicalRecord(const QList<QByteArray> &children, quint32 operatorType);
// The child count written as given, whatever children holds.
QByteArray logicalRecord(quint32 childCount, const QList<QByteArray> &children, quint32 operatorType);

// The byte the reader drops, then the record.
QByteArray definition(const QByteArray &record, quint8 leading = 0);

} // namespace vttest::legacysg
