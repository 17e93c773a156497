#pragma once

#include "core/FilesetContainerHeaderCheck.h"
#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QtGlobal>

#include <memory>

class QIODevice;

// Small readers of container files that look only at the header, the
// properties or the file records, and the checks of the local file-serving
// engine against its store. The daemon runs only openLocalContainer and
// readLocalContainerProperties (for the fileset-properties query); the rest
// serves the file-serving engine, which the daemon never starts.
namespace VT {

// A container file opened for reading: the expected revision, the header
// as read and the path.
using LocalContainerFile = FilesetContainerHeaderCheck;

// One non-placeholder file record.
struct ContainerFileEntry
{
    quint32 fileId = 0;
    qint64 dataForkSize = 0;     // bytes
    qint64 resourceForkSize = 0; // bytes
};

struct ContainerFileList
{
    quint32 revisionId = 0;
    quint32 version = 0;
    QList<ContainerFileEntry> entries;
    QString path;
};

// A file record whose forks the store lacks (or, without missingOnly, any
// record), with the record's fixed bytes as the file holds them.
struct ForkCheckEntry
{
    bool missingData = false;
    bool missingResource = false;
    QByteArray fixedRecord;
};

// A request of another client for one fork, in host order.
struct ForkRequestItem
{
    quint32 fileId = 0;
    quint32 version = 0;
    char fork = 'D';
    quint64 size = 0; // bytes; 0 asks for nothing
};

// What the local file-serving engine gives these checks: its store, and,
// when it caches another server, the way to that upstream.
class LocalStoreEngine
{
public:
    virtual ~LocalStoreEngine();

    virtual QString storeRoot() const = 0;
    virtual bool hasUpstream() const = 0;
    // Whether the upstream is serving this fork already.
    virtual bool isServedByUpstream(quint32 fileId, char fork) const = 0;
    // Queues the fork's download from the upstream into the store.
    virtual void queueForkFetch(quint32 fileId, char fork) = 0;
    // Pass a request on to the upstream; false when it does not take it.
    virtual bool forwardPropertiesRequest(quint32 revisionId, quint32 version) = 0;
    virtual bool forwardForkRequest(const ForkRequestItem &item) = 0;
};

// Opens the file, reads and converts the header into the record and returns
// the device positioned after it. Throws std::runtime_error when the file
// does not open, the header is short or it names another revision.
std::unique_ptr<QIODevice> openLocalContainer(LocalContainerFile &container);
// The properties block after the header (shorter when the file ends early).
// Throws what openLocalContainer throws.
QByteArray readLocalContainerProperties(LocalContainerFile &container);
// readLocalContainerProperties under the name the daemon core's callers use.
QByteArray readContainerProperties(FilesetContainerHeaderCheck &container);

// The file records of an opened container, read back to back from the
// device's position. Throws the "(Step 1) Damaged Fileset Container!" text
// for a short, unmarked or inconsistent record.
QList<ContainerFileEntry> readContainerFileEntries(const LocalContainerFile &container, QIODevice &device);
ContainerFileList readLocalContainerFileList(LocalContainerFile &container);

// The fork-size cache and the fetches under way, shared by the engine's
// threads (one mutex guards both).
bool cachedForkSize(quint32 fileId, char fork, quint64 &size);
bool isForkPending(quint32 fileId, char fork);
void cacheForkSize(quint32 fileId, char fork, quint64 size);
void setForkPending(quint32 fileId, char fork, bool pending);
void clearForkCacheForTest();
// The same table seen as the file-serving engine's map of served files,
// with its second table of forks found absent (same mutex). forgetFork
// removes a fork from both tables.
void forgetFork(quint32 fileId, char fork);
void markForkAbsent(quint32 fileId, char fork);
bool isForkAbsent(quint32 fileId, char fork);
void clearAbsentForks();
quint64 knownForkCount();
quint64 absentForkCount();

// Whether an item is in the store: kind 'F' a container of the version,
// 'D' or 'R' a fork. 0 with its size, -1 when it is not there, -5 when a
// fetch from the upstream was started instead.
int findLocalFilesetData(quint32 id, quint32 version, char kind, quint64 &size, bool checkPending,
                         LocalStoreEngine &engine);

// The serialised gpb_server::FilesetPropertiesList answering the pairs.
QByteArray answerFilesetPropertiesRequest(const QList<QPair<quint32, quint32>> &pairs, LocalStoreEngine &engine);

// 0 when every requested fork is in the store with its size; -1 when some
// are not (collected into missing with collect, else the first is given back
// in firstMissing); -5 when a fetch from the upstream was started.
int checkRequestedForks(const QList<ForkRequestItem> &items, bool collect, QList<QPair<quint32, char>> &missing,
                        ForkRequestItem &firstMissing, LocalStoreEngine &engine);

// Revision ID to path of every unversioned container file of the store.
QMap<quint32, QString> scanLocalContainers(const QString &storeRoot);

// Checks the forks of a container against the store: 0, or -1 (cannot
// open), -2 (another revision), -3 (another version), -4 (damaged header),
// -5 (damaged record, or not enough free space for the missing forks).
int checkLocalContainerForks(quint32 revisionId, quint32 version, QList<ForkCheckEntry> &entries, bool missingOnly,
                             LocalStoreEngine &engine);

} // namespace VT
