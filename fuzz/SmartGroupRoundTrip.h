#pragma once

// The smart-group readers and the JSON writer: whatever tree a reader makes
// of the input is written as JSON, and that is read and written twice more.
// A written definition must read back, and the last two writes must agree.
#include "expression/ExpressionSerializer.h"
#include "expression/JsonExpressionSerializer.h"
#include "expression/Rule.h"

#include <QByteArray>

#include <memory>

namespace vtfuzz {

inline QByteArray readAndWrite(const QByteArray &data)
{
    const std::unique_ptr<Rule> tree(ExpressionSerializer::load(data, false));
    return tree ? JsonExpressionSerializer::documentBytes(tree.get()) : QByteArray();
}

inline void checkSmartGroupRoundTrip(const QByteArray &input)
{
    QByteArray written = readAndWrite(input);
    QByteArray previous;
    for (int round = 0; round < 2 && !written.isEmpty(); ++round) {
        previous = written;
        written = readAndWrite(previous);
        if (written.isEmpty())
            __builtin_trap(); // the writer's own output did not read back
    }
    if (written != previous)
        __builtin_trap();
}

} // namespace vtfuzz
