#pragma once

#include "QtClient/Catalog/ActionContainer.h"
#include "QtClient/Catalog/CatalogRecords.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

namespace VT {

// What "theCatalog" holds, without fileset containers: the fileset records
// in host order, keyed by revision ID.
struct CatalogFileContent
{
    quint32 modelNumber = 0;
    quint64 userId = 0;
    quint32 reservedModelValue = 0;
    QMap<quint32, CatalogInventoryRecord> inventory;
    QMap<quint32, CatalogInventoryRecord> deferredInventory;
    QList<ActionContainerPtr> worklist; // in file order
    QMap<quint32, QString> imagePaths;
    QSet<quint32> pendingSoftwareUpdates;
    QMap<quint32, CatalogInventoryRecord> failedRequirements;
};

// The three maps of fileset records, as the journal names them.
enum class CatalogRecordMapKind : quint8 {
    Inventory = 0,
    DeferredInventory = 1,
    FailedRequirements = 2,
};

// Reads the catalog file and its journal from bytes in memory, so memory
// stays bounded by their sizes whatever counts and lengths they declare.
// Needs nothing but the bytes: the daemon, its "-s" report and the fuzz
// target use the same reader.
class CatalogFileReader
{
public:
    enum class Failure {
        None,
        BadHeader,
        BadFilesetRecord,
        BadWorklistRecord,
        ShortDependencyList,
        ShortTimeslotText,
    };
    struct Result
    {
        Failure failure = Failure::None;
        // The image paths and the pending list were read (also when a later
        // part failed).
        bool listsRead = false;
        CatalogFileContent content;
    };

    // Logs each failure at INFO with the path in its text, and each worklist
    // record of an unknown action type, which is dropped.
    static Result read(const QByteArray &file, const QString &path);

    // What a journal did to a content.
    struct JournalResult
    {
        bool namesBase = false; // its first entry names these base bytes
        int entriesApplied = 0;
        bool complete = false;     // every byte belonged to a good entry
        qsizetype intactBytes = 0; // the length of the complete, intact entries
    };
    // Applies the entries of a journal, in order, up to the first torn or
    // bad one, when its first entry names the base.
    static JournalResult applyJournal(const QByteArray &journal, const QByteArray &base, CatalogFileContent &content);
};

// Writes the records in file order (big-endian).
namespace CatalogFileWriter {

void appendHeader(QByteArray &out, const CatalogHeader &hostOrderHeader);
void appendFilesetRecord(QByteArray &out, const CatalogInventoryRecord &hostOrderRecord);
void appendAction(QByteArray &out, const ActionContainer &action);
// The image-path map, then the pending software-update list, in QDataStream
// form.
void appendLists(QByteArray &out, const QMap<quint32, QString> &imagePaths, const QSet<quint32> &pending);
// The header of a content with its counts.
CatalogHeader headerOf(const CatalogFileContent &content);
// The whole file of a content.
QByteArray encode(const CatalogFileContent &content);

} // namespace CatalogFileWriter

// The journal beside the catalog file: entries of a 32-bit big-endian
// payload length, the payload and the CRC-32 of length and payload. The
// first entry names its base by length and CRC-32; each later entry holds
// the records changed by one save.
namespace CatalogJournal {

constexpr qsizetype kEntryOverhead = 8;

QByteArray baseEntry(quint64 baseLength, quint32 baseCrc);
// Appended before a rewrite is committed: once the catalog file has this
// length and CRC-32, no entry of the journal applies to it.
QByteArray supersededEntry(quint64 newBaseLength, quint32 newBaseCrc);
quint32 crc32Of(const QByteArray &bytes);

// Builds the payload of one change entry.
class ChangeSet
{
public:
    void setHeader(const CatalogHeader &hostOrderHeader);
    void putFilesetRecord(CatalogRecordMapKind map, const CatalogInventoryRecord &hostOrderRecord);
    void removeFilesetRecord(CatalogRecordMapKind map, quint32 revisionId);
    void putAction(const ActionContainer &action);
    void removeAction(int type, quint32 revisionId);
    void setLists(const QMap<quint32, QString> &imagePaths, const QSet<quint32> &pending);
    bool isEmpty() const { return m_payload.isEmpty(); }
    // The framed entry.
    QByteArray entry() const;

private:
    QByteArray m_payload;
};

} // namespace CatalogJournal

} // namespace VT
