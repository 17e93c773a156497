#pragma once

#include <QString>

namespace VT {

// The "-u" tool: prints the owners of the graphical login sessions and the
// identities of the non-local ones (VT::currentClientIdentities, with the
// preference "vtUser" as clientName) to standard output. Returns the exit
// code, which is 1 also when the listing worked.
int runListUsersTool(const QString &clientName);

} // namespace VT
