#pragma once

#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <functional>
#include <future>
#include <set>
#include <utility>

namespace VT {

// One answer to a fileset-properties request, shared by every overlapping
// request for the same set of (fileset id, version) pairs: the first holder
// of a set starts the computation, later holders of the same set join it, and
// the registry forgets the set when its last holder is destroyed.
//
// Holders are created and destroyed on the file-serving engine's worker
// threads, any number at once; one process-wide mutex guards the registry.
// The computation runs on a thread of its own (or, when no thread can be
// created, in the first holder that waits for it), never under the mutex.
class SharedPropertiesReply
{
public:
    // The requested pairs, ordered by id and then version, without repeats.
    using Key = std::set<std::pair<quint32, quint32>>;
    // Builds the serialised answer for a key. The caller binds a copy of its
    // work item into it; it may throw, and the exception reaches every holder.
    using Computation = std::function<QByteArray(const Key &)>;

    // pairs in request order (repeats allowed). Throws what starting the
    // computation or storing the entry throws; the registry is then unchanged.
    SharedPropertiesReply(const QList<QPair<quint32, quint32>> &pairs, Computation compute);
    // The key is the (id, version) of every fs_property entry of the request;
    // no other field counts.
    SharedPropertiesReply(const gpb_server::FilesetPropertiesList &request, Computation compute);
    ~SharedPropertiesReply();

    SharedPropertiesReply(const SharedPropertiesReply &) = delete;
    SharedPropertiesReply &operator=(const SharedPropertiesReply &) = delete;

    const Key &key() const { return m_key; }
    // Waits for the shared answer; rethrows the computation's exception.
    QByteArray wait() const;
    std::shared_future<QByteArray> result() const { return m_result; }

    static int entryCountForTest();
    // 0 when the key has no entry.
    static int holderCountForTest(const Key &key);

private:
    Key m_key;
    std::shared_future<QByteArray> m_result;
};

} // namespace VT
