#pragma once

namespace msg {

// What the messaging controller holds to secure the payloads of its requests
// and replies; the controller owns the one it is given.
class ClientMessageSecurityHandlerBase
{
public:
    virtual ~ClientMessageSecurityHandlerBase() = default;
};

} // namespace msg
