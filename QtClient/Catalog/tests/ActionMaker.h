#pragma once

#include "QtClient/Catalog/ActionContainer.h"

#include <memory>

namespace catalogtest {

// An action of version 1 of fileset revision / 10, with placeholder names and
// no time slot.
inline VT::ActionContainerPtr action(quint32 time, VT::ActionRecord::ActionType type, quint32 revision,
                                     VT::ActionDependencies dependencies = {})
{
    return std::make_shared<VT::ActionContainer>(time, type, revision, 1, revision / 10, QStringLiteral("fs"),
                                                 QStringLiteral("rev"), dependencies, true, 0, 0, 0, "");
}

} // namespace catalogtest
