#pragma once

#include "security/Security.h"

// The managed computer's client certificate: a process-wide singleton on the
// main thread.
class ClientSecurity : public Security {
    Q_OBJECT
public:
    static ClientSecurity *instance();

private:
    ClientSecurity();
};
