#pragma once

namespace VT {

// The "-u" tool: prints the owners of the graphical login sessions and the
// identities of the non-local ones (VT::currentClientIdentities) to standard
// output. Returns the exit code, which is 1 also when the listing worked.
int runListUsersTool();

} // namespace VT
