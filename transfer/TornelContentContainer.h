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
    TornelContentContainer(TornelContentContainer &&other) noexcept;
    TornelContentContainer &operator=(TornelContentContainer &&other) noexcept;
    void swap(TornelContentContainer &other) noexcept;

    // Queues the bytes, taken over, as the last part. When queuing fails the
    // new writer is deleted and the exception propagates.
    void addWriter(QByteArray bytes);
    void addByteArray(QByteArray &&bytes) { addWriter(std::move(bytes)); }
    // Queues a writer (a file stretch, say) as the last part.
    void addWriter(std::unique_ptr<TornelWriter> writer);

    // The sum of the queued writers' lengths.
    qint64 totalSize() const;

    const Writers &writers() const { return m_queue; }
    // The sender takes finished writers off the front.
    Writers &writers() { return m_queue; }

private:
    Writers m_queue;
};

} // namespace VT
