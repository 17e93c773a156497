/*
 * Lets requests for the same filesets and versions share one computation. A process-wide registry,
 * guarded by its mutex, maps each key to a shared future and the number of objects holding it. The
 * constructor joins an existing entry or starts the computation, wait() blocks for the bytes, and
 * the destructor gives the hold back. A result is shared only while some holder lives; a later
 * equal request computes afresh.
 */
#include "core/SharedPropertiesReply.h"

#include <map>
#include <mutex>
#include <system_error>

namespace VT {

namespace {

struct Entry
{
    // Two equal requests bring this to 2; the first destructor leaves 1, the second reaches 0 and
    // removes the entry.
    qint32 holders = 0;
    std::shared_future<QByteArray> result;
};

struct Registry
{
    std::mutex mutex;
    std::map<SharedPropertiesReply::Key, Entry> entries;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

std::future<QByteArray> startComputation(const SharedPropertiesReply::Key &key,
                                         const SharedPropertiesReply::Computation &compute)
{
    try {
        return std::async(std::launch::async, compute, key);
    } catch (const std::system_error &e) {
        // This code means that no thread could be started. The deferred form needs none: the
        // computation runs inside the first wait(), on the caller's thread, and not at all if
        // nobody waits. Other errors go on to the constructor's caller.
        if (e.code() != std::errc::resource_unavailable_try_again)
            throw;
        return std::async(std::launch::deferred, compute, key);
    }
}

} // namespace

namespace {
QList<QPair<quint32, quint32>> requestPairs(const gpb_server::FilesetPropertiesList &request)
{
    QList<QPair<quint32, quint32>> pairs;
    for (const gpb_server::FilesetProperty &property : request.fs_property())
        pairs.append({property.id(), property.version()});
    return pairs;
}
} // namespace

SharedPropertiesReply::SharedPropertiesReply(const gpb_server::FilesetPropertiesList &request, Computation compute)
    : SharedPropertiesReply(requestPairs(request), std::move(compute))
{ }

SharedPropertiesReply::SharedPropertiesReply(const QList<QPair<quint32, quint32>> &pairs, Computation compute)
{
    for (const auto &pair : pairs)
        m_key.insert({pair.first, pair.second});

    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.entries.find(m_key);
    if (it != r.entries.end()) {
        ++it->second.holders;
        m_result = it->second.result;
        return;
    }
    // Started under the mutex so that equal keys never start two computations.
    std::shared_future<QByteArray> shared = startComputation(m_key, compute).share();
    // Registered only after the start succeeded, so an exception from it leaves no entry behind.
    // The count of 1 is this object's own hold.
    r.entries.emplace(m_key, Entry{1, shared});
    m_result = std::move(shared);
}

SharedPropertiesReply::~SharedPropertiesReply()
{
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.entries.find(m_key);
        // Erasing under the lock does not wait for the computation, because m_result still refers
        // to the same shared state.
        if (it != r.entries.end() && --it->second.holders <= 0)
            r.entries.erase(it);
    }
    // The holder's own copy goes after unlocking: releasing the last copy of
    // a running computation's future waits for that computation.
    m_result = std::shared_future<QByteArray>();
}

QByteArray SharedPropertiesReply::wait() const
{
    // May be called repeatedly, since a shared future keeps its result. An exception thrown by the
    // computation is rethrown here, to every holder that waits.
    return m_result.get();
}

int SharedPropertiesReply::entryCountForTest()
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return int(r.entries.size());
}

int SharedPropertiesReply::holderCountForTest(const Key &key)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.entries.find(key);
    return it == r.entries.end() ? 0 : it->second.holders;
}

} // namespace VT
