/*
 * Decides by a linear, case-sensitive table scan whether the daemon handles a remote command.
 */
#include "core/ClientConstants.h"

#include <cstring>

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
