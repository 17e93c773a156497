#include "transfer/ServerWorkItem.h"

namespace VT {

std::string ServerWorkItem::describe() const
{
    const quint32 code = quint32(request.requestType);
    // The letters as they travel: most significant byte first.
    const char letters[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    return "msgSvcId=" + std::to_string(serviceId) + " socketId=" + std::to_string(socketId)
           + " reqId=" + std::to_string(requestId) + " reqType=" + std::to_string(code) + "("
           + std::string(letters, 4) + ")";
}

} // namespace VT
