#include "core/ClientConstants.h"

#include <cstring>

namespace VT {

QString scramblerKey()
{
    static_assert(sizeof(VTCLD_SCRAMBLER_KEY) == 32, "the scrambler key has 31 letters");
    return QStringLiteral(VTCLD_SCRAMBLER_KEY);
}

} // namespace VT

namespace VT::BusCommand {

bool isHandled(const QByteArray &command)
{
    for (const CommandRow &row : kCommands) {
        if (command == row.name)
            return row.handled;
    }
    return false;
}

} // namespace VT::BusCommand
