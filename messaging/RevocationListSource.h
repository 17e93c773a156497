#pragma once

#include <string>

namespace msg {

// The certificate revocation lists that the controller hands to the bus
// library after the CA. The daemon top supplies the client security's lists;
// the bus library links nothing of it.
class RevocationListSource
{
public:
    virtual ~RevocationListSource() = default;

    // PEM texts of the lists in force, concatenated; empty when there are none.
    // Called on the controller's thread at every connect.
    virtual std::string revocationListsPem() const = 0;
};

} // namespace msg
