/*
 * Converts variants, protobuf messages and a small status record to JSON text, and reads all but
 * the messages back. QJsonDocument takes only arrays and objects at the top level, so
 * variantToJsonBytes and variantFromJsonBytes handle bare scalars themselves and pass strings
 * through a one-element array. variantMapHash hashes the text that variantToJsonBytes writes, so
 * changing that text changes the hashes. Failures show in the return value: empty bytes, an
 * invalid variant, an empty object or a fixed status.
 */
#include "core/JsonHelpers.h"

#include "core/Log.h"

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <string>

namespace VT {

namespace {

QByteArray jsonStringLiteral(const QString &text)
{
    // QJsonDocument only writes arrays and objects: write [text] and take
    // the literal out of it.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // For the text ab the array is ["ab"], six bytes; dropping the first and last leaves the four
    // bytes "ab", quotes included.
    return array.mid(1, array.size() - 2);
}

} // namespace

QByteArray variantToJsonBytes(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QByteArray();
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Float:
        return value.toByteArray();
    case QMetaType::QString:
        return jsonStringLiteral(value.toString());
    default: {
        // fromVariant() builds a document from maps and lists; for other types it stays null and
        // ends as empty bytes.
        const QJsonDocument document = QJsonDocument::fromVariant(value);
        if (document.isNull())
            return QByteArray();
        return document.toJson(QJsonDocument::Compact);
    }
    }
}

quint64 variantMapHash(const QVariantMap &map)
{
    // The explicit seed 0 keeps Qt's per-process random seed out of the value. A QVariantMap is
    // ordered by key, so insertion order does not matter either.
    const auto hashOf = [](const QVariantMap &m) { return quint64(qHash(variantToJsonBytes(m), 0)); };
    if (map.isEmpty()) {
        static const quint64 emptyMapHash = hashOf(QVariantMap());
        return emptyMapHash;
    }
    return hashOf(map);
}

QVariant variantFromJsonBytes(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // A bare scalar is an error to this parser and falls through to the steps below; so do empty
    // bytes, which end as an invalid variant.
    if (error.error == QJsonParseError::NoError)
        return document.toVariant();

    const QByteArray t = bytes.trimmed();
    // A lone quote character both starts and ends with a quote; the size test keeps it out.
    if (t.size() >= 2 && t.startsWith('"') && t.endsWith('"')) {
        QJsonParseError literalError;
        const QJsonDocument literal = QJsonDocument::fromJson('[' + t + ']', &literalError);
        // The text "a","b" also starts and ends with quotes but parses as two elements. The size
        // test sends it to the fallback, which returns a","b as one string.
        if (literalError.error == QJsonParseError::NoError && literal.array().size() == 1
            && literal.array().at(0).isString())
            return literal.array().at(0).toString();
        return QString::fromUtf8(t.mid(1, t.size() - 2));
    }
    bool ok = false;
    // Only text with a point is tried as a double, so 15 stays an integer while 15.0 becomes a
    // double.
    if (t.contains('.')) {
        const double number = t.toDouble(&ok);
        if (ok)
            return number;
    }
    // The conversion fails on overflow, so an integer outside the signed 64-bit range ends as an
    // invalid variant.
    const qlonglong integer = t.toLongLong(&ok, 10);
    if (ok)
        return integer;
    if (t == "true")
        return true;
    if (t == "false")
        return false;
    return QVariant();
}

QJsonObject payloadJsonObject(const QByteArray &payload)
{
    // A failed parse gives a null document and an array has no object; object() returns an empty
    // one for both.
    return QJsonDocument::fromJson(payload).object();
}

QByteArray messageToJsonBytes(const google::protobuf::Message &message)
{
    google::protobuf::util::JsonPrintOptions options;
    // Without these two options enums would be written by name and fields in lowerCamelCase, and
    // readers would no longer find them under the schema's names.
    options.always_print_enums_as_ints = true;
    options.preserve_proto_field_names = true;
    std::string json;
    const auto status = google::protobuf::util::MessageToJsonString(message, &json, options);
    if (!status.ok()) {
        VT_LOG(Log::Fatal, QStringLiteral("Error during conversion from protobuf message to JSON string: %1")
                               .arg(QString::fromStdString(std::string(status.message()))));
        return QByteArray();
    }
    return QByteArray::fromStdString(json);
}

QByteArray encodeStatusRecord(const StatusRecord &record)
{
    const QJsonObject object{{QStringLiteral("status"), record.status},
                             {QStringLiteral("retryCount"), record.retryCount}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

StatusRecord decodeStatusRecord(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return StatusRecord{StatusRecord::kUnreadableStatus, 0};
    const QJsonObject object = document.object();
    // toInt() also gives 0 for a number that is not whole, such as 2.5. An empty object therefore
    // reads as status 0, not as kUnreadableStatus.
    return StatusRecord{object.value(QStringLiteral("status")).toInt(),
                        object.value(QStringLiteral("retryCount")).toInt()};
}

} // namespace VT
