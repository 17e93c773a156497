#pragma once

// Debug text of wire messages with their secrets masked. Every log line or
// debug print of a message that may hold a password, shared secret or
// private key goes through redactedDebugString, never through DebugString.

#include <QString>

namespace google::protobuf {
class FieldDescriptor;
class Message;
} // namespace google::protobuf

namespace VT {

// The text every set secret field shows instead of its value.
inline constexpr char kRedactedText[] = "***";

// True for a string or bytes field whose value is a secret, judged by its
// name: "password", "shared_secret", "client_private_key"
// and "adminKeyValue", in any message and any package (extensions included).
bool isSecretField(const google::protobuf::FieldDescriptor *field);

// The protobuf text format of `message` (as DebugString gives it, one field
// per line, or on one line when `singleLine`), in which every set secret
// field, at any depth (sub-messages, repeated elements, map values,
// extensions), reads kRedactedText. Presence is kept, so the text still
// tells whether a secret was given. Unknown fields are printed as DebugString
// prints them (the schema cannot tell a secret among them). The message
// itself is not changed.
QString redactedDebugString(const google::protobuf::Message &message, bool singleLine = false);

} // namespace VT
