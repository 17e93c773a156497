#include "transfer/TornelContentContainer.h"

#include "transfer/TornelWriterFromByteArray.h"

#include <utility>

namespace VT {

TornelContentContainer::~TornelContentContainer() = default;

TornelContentContainer::TornelContentContainer(TornelContentContainer &&other) noexcept
    : m_queue(std::move(other.m_queue))
{
    other.m_queue.clear();
}

TornelContentContainer &TornelContentContainer::operator=(TornelContentContainer &&other) noexcept
{
    if (this != &other) {
        Writers taken = std::move(other.m_queue);
        other.m_queue.clear();
        m_queue.swap(taken); // the old writers go with `taken`
    }
    return *this;
}

void TornelContentContainer::swap(TornelContentContainer &other) noexcept
{
    m_queue.swap(other.m_queue);
}

void TornelContentContainer::addWriter(QByteArray bytes)
{
    // Held by a unique_ptr until the queue has it, so a failed append
    // deletes the writer on the way out.
    addWriter(std::make_unique<TornelWriterFromByteArray>(std::move(bytes)));
}

void TornelContentContainer::addWriter(std::unique_ptr<TornelWriter> writer)
{
    m_queue.push_back(std::move(writer));
}

qint64 TornelContentContainer::totalSize() const
{
    qint64 total = 0;
    for (const auto &writer : m_queue)
        total += writer->length();
    return total;
}

} // namespace VT
