#pragma once

#include <QString>

#include <nats/nats.h>

#include <memory>

namespace msg {
class KeyValueReaderBase;
class KeyValueWriterBase;
} // namespace msg

namespace msg::nats {

class MessagingController;

// The reader and writer of a bucket, bound with the controller's current
// JetStream context (null: not yet) and following its later contexts. The
// caller holds the controller's mutex, so that no context comes or goes
// while they start following.

// Throws std::logic_error when a context is given and the bucket cannot be
// bound.
std::unique_ptr<KeyValueReaderBase> makeKeyValueReader(MessagingController &controller, const QString &bucket,
                                                       jsCtx *context);
// Throws std::logic_error without a context or when the bucket cannot be
// created.
std::unique_ptr<KeyValueWriterBase> makeKeyValueWriter(MessagingController &controller, const QString &bucket,
                                                       jsCtx *context);

} // namespace msg::nats
