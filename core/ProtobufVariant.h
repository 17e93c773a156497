#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace google::protobuf {
class FieldDescriptor;
class Message;
class Reflection;
} // namespace google::protobuf

// Conversions between protobuf messages and Qt variants through the
// messages' descriptors and reflection. No state; any thread.
namespace VT {

// One field as a variant: numbers, bool, the enum value's name, strings,
// bytes as their Base64 text. 32-bit integers whose lower-case name holds
// "date" read as a local QDateTime of that many seconds since 1970 ("-" for
// 0); those whose name holds "technology" read 0/1/2 as None/GSM/CDMA.
// Invalid for a null, repeated or message field and for an unset
// non-required field.
QVariant fieldToVariant(const google::protobuf::Reflection *reflection, const google::protobuf::Message &message,
                        const google::protobuf::FieldDescriptor *field);

// The set, singular, non-message fields by name.
QVariantMap messageToVariantMap(const google::protobuf::Message &message);

// Sets a singular scalar field from a variant (a QDateTime as seconds since
// 1970). A repeated uint32 field takes a list. Enum, message and other
// repeated fields are left unchanged.
void setFieldFromVariant(const google::protobuf::Reflection *reflection, google::protobuf::Message &message,
                         const google::protobuf::FieldDescriptor *field, const QVariant &value);

// The translated `header_name` caption, or the field's name made readable:
// blanks for "_", runs of blanks collapsed, the first letter in upper case
// ("fileset_id" gives "Fileset id"). Empty for null.
QString fieldDisplayName(const google::protobuf::FieldDescriptor *field);
QString fieldDisplayNameByName(const google::protobuf::Message &message, const QString &fieldName);

// (name, display name) of every field in declaration order; repeated fields
// only with includeRepeated.
QList<QPair<QString, QString>> fieldHeaders(const google::protobuf::Message &message, bool includeRepeated);

} // namespace VT
