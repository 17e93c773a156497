/*
 * Stores the three subjects, which stay fixed for the life of the subscription.
 */
#include "messaging/Subscription.h"

namespace msg {

Subscription::Subscription(Subject stream, Subject consumer, Subject subject)
    : stream(std::move(stream))
    , consumer(std::move(consumer))
    , subject(std::move(subject))
{ }

} // namespace msg
