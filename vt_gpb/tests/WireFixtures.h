#pragma once

// Helpers of the wire-schema tests: fixtures encoded by protoc from the
// staged schema files, messages looked up by their schema names, and a view
// of the raw field entries of an encoded message.

#include <QByteArray>
#include <QString>

#include <google/protobuf/message.h>

#include <memory>
#include <string>
#include <vector>

namespace vttest::wire {

// The binary form of `text` (protobuf text format) as message `typeName`
// ("gpb_server.ClientIdentity"), made by vttest::protocEncode from the schema
// file that declares the type. protoc encodes partial messages too, so
// fixtures may lack required fields. Adds a test failure and returns empty
// bytes when protoc fails.
std::string encodeText(const std::string &typeName, const std::string &text);

// A new, empty message of the generated class named `fullName`, or null.
std::unique_ptr<google::protobuf::Message> newMessage(const std::string &fullName);

struct WireEntry
{
    int number;
    int wireType; // 0 varint, 1 fixed64, 2 length-delimited, 5 fixed32
};

// The top-level field entries of `bytes` in the order they are written.
std::vector<WireEntry> wireEntries(const std::string &bytes);
std::vector<int> fieldNumbersOnWire(const std::string &bytes);

} // namespace vttest::wire
