#pragma once

#include "messaging/ClientMessageSecurityHandlerBase.h"

#include <atomic>

namespace vttest {

// A payload security handler that leaves payloads as they are, for tests and
// benchmarks of the bus controller. It marks what it made with headers, so a
// peer can tell a fresh preparation from a resent one.
class FakeMessageSecurityHandler : public msg::ClientMessageSecurityHandlerBase
{
public:
    // On every prepared request: the number of the preparation, from 1.
    static constexpr const char *kPreparedHeader = "Vttest-Prepared";
    // On every reply it made: "1".
    static constexpr const char *kReplyHeader = "Vttest-Reply";

    msg::SecuredRequest prepareClientRequest(const msg::Message &request) override;
    msg::Message decryptRequest(const msg::Message &request) override;
    msg::Message encryptReply(const msg::Message &request, const QByteArray &payload) override;
    msg::Message decryptReply(const msg::Message &reply, const QByteArray &replyIv) override;

    int preparedCount() const { return m_prepared.load(); }
    int decryptedReplyCount() const { return m_decryptedReplies.load(); }
    int decryptedRequestCount() const { return m_decryptedRequests.load(); }

private:
    std::atomic<int> m_prepared{0};
    std::atomic<int> m_decryptedReplies{0};
    std::atomic<int> m_decryptedRequests{0};
};

} // namespace vttest
