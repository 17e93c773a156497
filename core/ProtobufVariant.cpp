/*
 * Converts protobuf fields to and from QVariant through reflection, and derives the captions under
 * which fields are shown. messageToVariantMap passes each set field to fieldToVariant and keeps
 * the valid results, while setFieldFromVariant stores one value in the opposite direction.
 * fieldHeaders pairs field names with the captions of fieldDisplayName, which come from a schema
 * option, translated where possible, or else from the field name itself. Those names are also the
 * map's keys, so headers and values can be matched.
 */
#include "core/ProtobufVariant.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>

#include "vantrell/vt_gpb/VTGPBModelMessages.pb.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

#include <string>
#include <vector>

namespace VT {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FieldOptions;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Passes the length along, so text with embedded zero characters is not cut short.
QString fromStd(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The field's name decides the type of the result: a date, a string or the plain number. "date" is
// matched anywhere in the name and in any case, so "last_update" counts as a date as well. The
// value is taken as seconds since 1970 and shown in local time, 0 as "-". 64-bit fields do not
// come through here.
template<typename Int>
QVariant int32Variant(const FieldDescriptor *field, Int value)
{
    if (QString::fromStdString(field->lowercase_name()).contains(QLatin1String("date"))) {
        if (value == 0)
            return QStringLiteral("-");
        return QDateTime::fromSecsSinceEpoch(qint64(value), Qt::LocalTime);
    }
    if (field->name().find("technology") != std::string::npos) {
        switch (value) {
        case 0:
            return QStringLiteral("None");
        case 1:
            return QStringLiteral("GSM");
        case 2:
            return QStringLiteral("CDMA");
        default:
            // Other values fall through and stay numbers: 3 is returned as 3.
            break;
        }
    }
    return QVariant::fromValue(value);
}

// The caption option of the schema.
bool headerNameOption(const FieldDescriptor *field, std::string &caption)
{
    const FieldOptions &options = field->options();
    if (!options.HasExtension(model::header_name))
        return false;
    caption = options.GetExtension(model::header_name);
    return true;
}

// Builds the context under which captions are looked up, so a change here loses existing
// translations. For the message "a.model.Device.Info" in package "a.model", the last package part
// gives MODEL, the rest of the name gives DEVICE_INFO, and the result is "GPB_MODEL_DEVICE_INFO".
// Without a package the middle part is UNKNOWN.
QString translationContext(const Descriptor *message)
{
    const std::string &package = message->file()->package();
    QString p = QStringLiteral("UNKNOWN");
    if (!package.empty()) {
        const QStringList parts = fromStd(package).split(QLatin1Char('.'));
        p = parts.last().toUpper();
    }
    QString m = fromStd(message->full_name());
    if (!package.empty() && m.startsWith(fromStd(package) + QLatin1Char('.')))
        m = m.mid(qsizetype(package.size()) + 1);
    // Dots remain only between nested message names, as the package is already cut off.
    m.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("GPB_%1_%2").arg(p, m.toUpper());
}

QString readableName(const std::string &name)
{
    // Empty parts are dropped, so leading or doubled underscores leave no stray spaces:
    // "_last__IP" becomes "Last IP".
    const QStringList words =
        fromStd(name).replace(QLatin1Char('_'), QLatin1Char(' ')).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Only the first word is capitalised: "fileset_id" reads "Fileset id".
    QString joined = words.join(QLatin1Char(' '));
    if (!joined.isEmpty())
        joined[0] = joined[0].toUpper();
    return joined;
}

} // namespace

// An invalid QVariant means that there is nothing to show: a null argument, a repeated field, a
// nested message or an optional field that is not set.
QVariant fieldToVariant(const Reflection *reflection, const Message &message, const FieldDescriptor *field)
{
    if (!field || !reflection || field->is_repeated())
        return QVariant();
    if (!field->is_required() && !reflection->HasField(message, field)) {
        const DescriptorPool *pool = message.GetDescriptor()->file()->pool();
        // An unset extension passes this test and yields its default value, as an unset required
        // field does; an ordinary unset field stops here.
        if (!pool->FindExtensionByNumber(message.GetDescriptor(), field->number()))
            return QVariant();
    }

    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
        return int32Variant(field, reflection->GetInt32(message, field));
    case FieldDescriptor::CPPTYPE_UINT32:
        return int32Variant(field, reflection->GetUInt32(message, field));
    case FieldDescriptor::CPPTYPE_INT64:
        // The casts give the variant Qt's own 64-bit types, whichever type the platform uses for
        // int64_t.
        return QVariant::fromValue(qlonglong(reflection->GetInt64(message, field)));
    case FieldDescriptor::CPPTYPE_UINT64:
        return QVariant::fromValue(qulonglong(reflection->GetUInt64(message, field)));
    case FieldDescriptor::CPPTYPE_DOUBLE:
        return reflection->GetDouble(message, field);
    case FieldDescriptor::CPPTYPE_FLOAT:
        return reflection->GetFloat(message, field);
    case FieldDescriptor::CPPTYPE_BOOL:
        return reflection->GetBool(message, field);
    case FieldDescriptor::CPPTYPE_ENUM:
        return fromStd(reflection->GetEnum(message, field)->name());
    case FieldDescriptor::CPPTYPE_STRING: {
        const std::string value = reflection->GetString(message, field);
        // Strings and bytes share one C++ type, so the declared type has to tell them apart. Bytes
        // need not be valid UTF-8 and become Base64: 01 02 03 gives "AQID".
        if (field->type() == FieldDescriptor::TYPE_BYTES)
            return QByteArray(value.data(), qsizetype(value.size())).toBase64();
        return fromStd(value);
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
    default:
        return QVariant();
    }
}

QVariantMap messageToVariantMap(const Message &message)
{
    QVariantMap map;
    const Reflection *reflection = message.GetReflection();
    std::vector<const FieldDescriptor *> fields;
    // Lists only fields that are set, extensions included, so unset required fields do not appear
    // in the map.
    reflection->ListFields(message, &fields);
    for (const FieldDescriptor *field : fields) {
        const QVariant value = fieldToVariant(reflection, message, field);
        if (value.isValid())
            map.insert(fromStd(field->name()), value);
    }
    return map;
}

// Sets the field even when the variant does not convert: text that is no number stores 0 in a
// numeric field, and an invalid variant does not clear the field but stores 0, false or an empty
// string.
void setFieldFromVariant(const Reflection *reflection, Message &message, const FieldDescriptor *field,
                         const QVariant &input)
{
    if (!reflection || !field)
        return;
    QVariant value = input;
    // Turns dates back into the seconds that int32Variant reads.
    if (value.typeId() == QMetaType::QDateTime)
        value = QVariant::fromValue(qlonglong(value.toDateTime().toSecsSinceEpoch()));

    if (field->is_repeated()) {
        // The reflection's setters take singular fields only.
        if (field->cpp_type() != FieldDescriptor::CPPTYPE_UINT32)
            return;
        // The list replaces the old elements rather than adding to them, so an empty one empties
        // the field. Repeated fields of other types have returned above, unchanged.
        reflection->ClearField(&message, field);
        const QVariantList list = value.toList();
        for (const QVariant &element : list)
            reflection->AddUInt32(&message, field, element.toUInt());
        return;
    }

    // Reflection aborts the program when a setter does not match the field's type, so each case
    // must call its own. Enum and message fields are left as they are.
    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
        reflection->SetInt32(&message, field, value.toInt());
        break;
    case FieldDescriptor::CPPTYPE_INT64:
        reflection->SetInt64(&message, field, value.toLongLong());
        break;
    case FieldDescriptor::CPPTYPE_UINT32:
        reflection->SetUInt32(&message, field, value.toUInt());
        break;
    case FieldDescriptor::CPPTYPE_UINT64:
        reflection->SetUInt64(&message, field, value.toULongLong());
        break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
        reflection->SetDouble(&message, field, value.toDouble());
        break;
    case FieldDescriptor::CPPTYPE_FLOAT:
        reflection->SetFloat(&message, field, value.toFloat());
        break;
    case FieldDescriptor::CPPTYPE_BOOL:
        reflection->SetBool(&message, field, value.toBool());
        break;
    case FieldDescriptor::CPPTYPE_STRING:
        reflection->SetString(&message, field, value.toString().toStdString());
        break;
    default:
        break;
    }
}

QString fieldDisplayName(const FieldDescriptor *field)
{
    if (!field)
        return QString();
    std::string caption;
    if (headerNameOption(field, caption)) {
        // An extension is translated in the context of the message it is declared in, not the one
        // it extends. Declared at file level it has no such message, and the caption is returned
        // untranslated.
        const Descriptor *scope = field->is_extension() ? field->extension_scope() : field->containing_type();
        if (!scope)
            return fromStd(caption);
        const QByteArray context = translationContext(scope).toUtf8();
        // Without a matching translation, translate returns the caption itself.
        return QCoreApplication::translate(context.constData(), caption.c_str());
    }
    return readableName(field->name());
}

// An unknown name gives an empty string, because the lookup returns null. Extensions are not found
// by this lookup.
QString fieldDisplayNameByName(const Message &message, const QString &fieldName)
{
    return fieldDisplayName(message.GetDescriptor()->FindFieldByName(fieldName.toStdString()));
}

// Goes by the schema, not the content: declared fields appear in declaration order whether set or
// not, and extensions are left out.
QList<QPair<QString, QString>> fieldHeaders(const Message &message, bool includeRepeated)
{
    QList<QPair<QString, QString>> headers;
    const Descriptor *descriptor = message.GetDescriptor();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor *field = descriptor->field(i);
        if (field->is_repeated() && !includeRepeated)
            continue;
        headers.append({fromStd(field->name()), fieldDisplayName(field)});
    }
    return headers;
}

} // namespace VT
