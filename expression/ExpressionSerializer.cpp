/*
 * Picks the reader for stored bytes and runs it: load() detects the format, creates the matching
 * serializer and flags the root it returns.
 */
#include "expression/ExpressionSerializer.h"

#include "expression/BinaryExpressionSerializer.h"
#include "expression/JsonExpressionSerializer.h"
#include "expression/Rule.h"

#include <memory>

ExpressionSerializer::Format ExpressionSerializer::detectFormat(const QByteArray &data)
{
    if (data.isEmpty())
        return UnknownFormat;
    // front() needs at least one byte, which the check above ensures.
    return data.front() == '{' ? JsonFormat : BinaryFormat;
}

ExpressionSerializer *ExpressionSerializer::create(int format)
{
    switch (format) {
    case BinaryFormat:
        return new BinaryExpressionSerializer();
    case JsonFormat:
        return new JsonExpressionSerializer();
    default:
        return nullptr;
    }
}

Rule *ExpressionSerializer::load(const QByteArray &data, bool flag)
{
    // The serializer is freed on return, while the root passes to the caller.
    const std::unique_ptr<ExpressionSerializer> serializer(create(detectFormat(data)));
    if (!serializer)
        return nullptr;
    Rule *root = serializer->deserialize(data);
    if (root)
        root->setFlag(flag);
    return root;
}
