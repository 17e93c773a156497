/*
 * Prints protobuf messages as text with the values of secret fields replaced. redactedDebugString
 * first asks holdsSecret whether a set secret exists at any depth; only then does it copy the
 * message, mask the copy through reflection and print that. Both walks use isSecretField and visit
 * the same fields, so a change to one walk has to be made in the other, or a secret could be
 * missed before masking starts.
 */
#include "vt_gpb/MessageRedaction.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace VT {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Compared exactly and with case, so a field called "Password" or "password_hash" does not match.
constexpr const char *kSecretFieldNames[] = {
    "password",
    "shared_secret",
    "client_private_key",
    "adminKeyValue",
};

// Masks the secrets of `message` in place, depth first.
void maskSecrets(Message *message)
{
    const Reflection *reflection = message->GetReflection();
    std::vector<const FieldDescriptor *> fields;
    // ListFields gives only fields that are set, or repeated fields with elements, so masking
    // never makes an absent field appear.
    reflection->ListFields(*message, &fields);
    for (const FieldDescriptor *field : fields) {
        if (isSecretField(field)) {
            if (field->is_repeated()) {
                for (int i = 0; i < reflection->FieldSize(*message, field); ++i)
                    reflection->SetRepeatedString(message, field, i, kRedactedText);
            } else {
                reflection->SetString(message, field, kRedactedText);
            }
        } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
            // Map fields take this branch too, since reflection shows them as repeated entry
            // messages.
            if (field->is_repeated()) {
                for (int i = 0; i < reflection->FieldSize(*message, field); ++i)
                    maskSecrets(reflection->MutableRepeatedMessage(message, field, i));
            } else {
                maskSecrets(reflection->MutableMessage(message, field));
            }
        }
    }
}

// Stops at the first secret found, and reads through const accessors so the message stays
// unchanged.
bool holdsSecret(const Message &message)
{
    const Reflection *reflection = message.GetReflection();
    std::vector<const FieldDescriptor *> fields;
    reflection->ListFields(message, &fields);
    for (const FieldDescriptor *field : fields) {
        if (isSecretField(field))
            return true;
        if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE)
            continue;
        if (field->is_repeated()) {
            for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
                if (holdsSecret(reflection->GetRepeatedMessage(message, field, i)))
                    return true;
            }
        } else if (holdsSecret(reflection->GetMessage(message, field))) {
            return true;
        }
    }
    return false;
}

QString printText(const Message &message, bool singleLine)
{
    google::protobuf::TextFormat::Printer printer;
    printer.SetSingleLineMode(singleLine);
    printer.SetExpandAny(true);
    std::string text;
    printer.PrintToString(message, &text);
    // Single-line mode ends the text with a blank after the last field.
    if (singleLine && !text.empty() && text.back() == ' ')
        text.pop_back();
    return QString::fromStdString(text);
}

} // namespace

bool isSecretField(const FieldDescriptor *field)
{
    // CPPTYPE_STRING covers both string and bytes fields; the null test must come first because
    // cpp_type() is called on the pointer.
    if (field == nullptr || field->cpp_type() != FieldDescriptor::CPPTYPE_STRING)
        return false;
    const std::string &name = field->name();
    return std::any_of(std::begin(kSecretFieldNames), std::end(kSecretFieldNames),
                       [&name](const char *secret) { return name == secret; });
}

QString redactedDebugString(const Message &message, bool singleLine)
{
    // Most messages carry no secret: print them as they are, without a copy.
    if (!holdsSecret(message))
        return printText(message, singleLine);
    // New() makes an empty message of the same concrete type, which CopyFrom needs.
    std::unique_ptr<Message> copy(message.New());
    copy->CopyFrom(message);
    maskSecrets(copy.get());
    return printText(*copy, singleLine);
}

} // namespace VT
