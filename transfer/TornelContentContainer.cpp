#include "transfer/TornelContentContainer.h"

#include "transfer/TornelWriterFromByteArray.h"

namespace VT {

TornelContentContainer::~TornelContentContainer() = default;

void TornelContentContainer::addByteArray(QByteArray &&bytes)
{
    // Held by a unique_ptr until the queue has it, so a failed append
    // deletes the writer on the way out.
    auto writer = std::make_unique<TornelWriterFromByteArray>(std::move(bytes));
    m_queue.push_back(std::move(writer));
}

} // namespace VT
