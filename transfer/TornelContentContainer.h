#pragma once

#include "transfer/TornelWriter.h"

#include <QByteArray>

#include <deque>
#include <memory>

namespace VT {

// The payload of an outgoing message: its parts in sending order, each
// writer owned by the container and destroyed with it.
class TornelContentContainer
{
public:
    using Writers = std::deque<std::unique_ptr<TornelWriter>>;

    TornelContentContainer() = default;
    virtual ~TornelContentContainer();

    TornelContentContainer(const TornelContentContainer &) = delete;
    TornelContentContainer &operator=(const TornelContentContainer &) = delete;

    // Queues the bytes, taken over, as the last part. When queuing fails the
    // new writer is deleted and the exception propagates.
    void addByteArray(QByteArray &&bytes);

    const Writers &writers() const { return m_queue; }

private:
    Writers m_queue;
};

} // namespace VT
