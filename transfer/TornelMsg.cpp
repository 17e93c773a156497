/*
 * Numbers messages from one atomic counter, so concurrent constructors get different ids.
 */
#include "transfer/TornelMsg.h"

#include <atomic>

namespace VT {

namespace {

std::atomic<qint64> &messageCounter()
{
    static std::atomic<qint64> counter{0};
    return counter;
}

} // namespace

TornelMsg::TornelMsg()
    : m_messageId(++messageCounter())
{ }

} // namespace VT
