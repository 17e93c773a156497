#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QVariant>
#include <QVariantMap>

namespace google::protobuf {
class Message;
}

// Conversions between JSON text and the daemon's values. No state; any
// thread.
namespace VT {

// Scalars are written bare ("true", "15", "1.5"), a string as one JSON
// string literal (escaped), maps and lists as compact JSON; an invalid
// variant or any other value gives empty bytes.
QByteArray variantToJsonBytes(const QVariant &value);

// A JSON object or array; otherwise a bare scalar: a quoted string (JSON
// escapes decoded; text that is not a valid literal, as older writers
// produced, is taken between its quotes as it is), a number with "." as a
// double, an integer, true or false. Anything else gives an invalid variant.
QVariant variantFromJsonBytes(const QByteArray &bytes);

// qHash (seed 0) of the map's variantToJsonBytes text: maps with equal
// entries hash alike. The empty map's hash is computed once per process.
quint64 variantMapHash(const QVariantMap &map);

// The payload read as a JSON object; anything else gives an empty object.
QJsonObject payloadJsonObject(const QByteArray &payload);

// The same for a bus message (anything with a payload() byte array).
template<typename BusMessage>
QJsonObject payloadJsonObject(const BusMessage &message)
{
    return payloadJsonObject(QByteArray(message.payload()));
}

// Protobuf JSON with the schema's field names and enum values as numbers;
// empty on failure (logged at FATAL).
QByteArray messageToJsonBytes(const google::protobuf::Message &message);

// A status with the number of tries behind it, stored as the compact JSON
// object {"status": n, "retryCount": m}.
struct StatusRecord
{
    // What bytes that are no JSON object read as.
    static constexpr qint32 kUnreadableStatus = 4;

    qint32 status = 0;
    qint32 retryCount = 0;

    bool operator==(const StatusRecord &other) const
    {
        return status == other.status && retryCount == other.retryCount;
    }
};
QByteArray encodeStatusRecord(const StatusRecord &record);
// An absent or non-numeric member reads 0; bytes that are no JSON object
// read as status 4 with no retries.
StatusRecord decodeStatusRecord(const QByteArray &bytes);

} // namespace VT
