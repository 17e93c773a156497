/*
 * Turns the bytes of a catalog file into a CatalogFileContent and back, and replays a journal of
 * changes over such a content. Reading walks a bounds-checked Cursor through header, inventory,
 * deferred inventory, worklist, lists and failed requirements, the order in which encode writes
 * them. Journal replay first keeps the intact frames, then checks that the first one names the
 * given base, and then parses a change entry completely before applying any of it. File and
 * journal share their record layouts: ChangeSet builds payloads with the same append functions as
 * encode, and parseChanges uses the same read helpers as read.
 */
#include "QtClient/Catalog/CatalogFile.h"

#include "core/Log.h"

#include <QDataStream>
#include <QHash>
#include <QIODevice>
#include <QtEndian>

#include <cstring>
#include <optional>
#include <vector>

#include <zlib.h>

namespace VT {

namespace {

// Reads from bytes in memory; a read that does not fit leaves the position.
class Cursor
{
public:
    // Holds the pointer without owning it, so the bytes must outlive the Cursor.
    Cursor(const char *data, qsizetype size)
        : m_data(data)
        , m_size(size)
    { }
    qsizetype left() const { return m_size - m_pos; }
    bool atEnd() const { return m_pos >= m_size; }
    void toEnd() { m_pos = m_size; }
    // Makes no range check: a caller may step back only over bytes it has just taken.
    void back(qsizetype n) { m_pos -= n; }
    bool take(void *out, qsizetype n)
    {
        // Comparing n with left() instead of adding it to m_pos keeps a huge length from
        // overflowing the sum. The negative test catches a 32-bit length that turned negative in a
        // narrower qsizetype.
        if (n < 0 || n > left())
            return false;
        std::memcpy(out, m_data + m_pos, size_t(n));
        m_pos += n;
        return true;
    }
    bool takeBigEndian(quint32 &value)
    {
        if (left() < 4)
            return false;
        // qFromBigEndian accepts an unaligned pointer, which matters because texts of odd length
        // shift what follows them.
        value = qFromBigEndian<quint32>(m_data + m_pos);
        m_pos += 4;
        return true;
    }
    bool takeBigEndian(quint64 &value)
    {
        if (left() < 8)
            return false;
        value = qFromBigEndian<quint64>(m_data + m_pos);
        m_pos += 8;
        return true;
    }
    bool takeBytes(qsizetype n, QByteArray &out)
    {
        if (n < 0 || n > left())
            return false;
        // This constructor copies, so the result stays valid after the source buffer is gone.
        out = QByteArray(m_data + m_pos, n);
        m_pos += n;
        return true;
    }
    bool takeByte(quint8 &value) { return take(&value, 1); }

private:
    const char *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

// The outcomes are kept apart so that read can report a separate Failure for each; parseChanges
// only asks whether the result is Ok.
enum class ActionRead {
    Ok,
    BadRecord,
    ShortDependencies,
    ShortText,
};

// One worklist record with its dependency entries and time-slot text; null
// in action when the type is unknown (the bytes are consumed all the same).
ActionRead readAction(Cursor &in, ActionContainerPtr &action, qint32 &type, quint32 &revisionId)
{
    action.reset();
    CatalogActionRecord r;
    // The conversion runs in place and only once the record has been filled, so the order of the
    // two tests matters.
    if (!in.take(&r, CatalogActionRecord::kSize) || !r.toHostOrder())
        return ActionRead::BadRecord;
    ActionDependencies dependencies;
    // Limits the reservation by the bytes present, not by the declared count alone. The divisor 8
    // is the size of the short entry form of two words: with 80 bytes left, a count of four
    // billion reserves 10 entries.
    dependencies.reserve(qsizetype(qMin<quint64>(r.dependencyCount, quint64(in.left() / 8))));
    for (quint32 i = 0; i < r.dependencyCount; ++i) {
        quint32 words[3];
        if (!in.takeBigEndian(words[0]) || !in.takeBigEndian(words[1]) || !in.takeBigEndian(words[2]))
            return ActionRead::ShortDependencies;
        // An old writer left out the fileset ID: what was read as it is the
        // next record's magic.
        if (words[2] == CatalogActionRecord::kMagic && words[0] != CatalogActionRecord::kMagic) {
            // If the entry 5, 2 stands directly before the next record, the three words are 5, 2
            // and the magic. The entry becomes 5, 2, 5, and stepping back 4 bytes lets the next
            // readAction start at the magic.
            words[2] = words[0];
            in.back(4);
        }
        dependencies.append({words[0], words[1], words[2]});
    }
    QByteArray text;
    if (!in.takeBytes(r.timeslotLength, text))
        return ActionRead::ShortText;
    // The sign is restored from 16 bits: a stored 0xFFFF becomes -1, the reverse of the narrowing
    // in appendAction.
    type = qint16(r.type);
    revisionId = r.revisionId;
    // Type and revision are set before this test so that the caller can log them. The Cursor
    // already stands behind the record, so reading can go on.
    if (!ActionRecord::isKnownType(type))
        return ActionRead::Ok;
    action = std::make_shared<ActionContainer>(r.time, ActionRecord::ActionType(type), r.revisionId, r.version,
                                               r.filesetId, QString(), QString(), dependencies, true, r.rebootDeadline,
                                               r.associationId, 0, std::string(text.constData(), size_t(text.size())));
    return ActionRead::Ok;
}

bool readFilesetRecord(Cursor &in, CatalogInventoryRecord &r)
{
    return in.take(&r, CatalogInventoryRecord::kSize) && r.toHostOrder();
}

// A QDataStream container size: 32 bits, or the escape and 64 bits.
bool readContainerSize(Cursor &in, quint64 &count)
{
    quint32 small = 0;
    if (!in.takeBigEndian(small))
        return false;
    // QDataStream's escape value: the real size follows in 64 bits. All ones is its null marker,
    // which is no size and is refused below.
    if (small == 0xFFFFFFFEu)
        return in.takeBigEndian(count);
    if (small == 0xFFFFFFFFu)
        return false;
    count = small;
    return true;
}

// A QDataStream QString: byte length and UTF-16 big-endian; all ones for
// the null string.
bool readString(Cursor &in, QString &out)
{
    quint32 bytes = 0;
    if (!in.takeBigEndian(bytes))
        return false;
    if (bytes == 0xFFFFFFFFu) {
        out = QString();
        return true;
    }
    QByteArray data;
    // UTF-16 needs an even number of bytes. A length beyond the remaining bytes fails here, before
    // memory is taken for the string.
    if ((bytes & 1) || !in.takeBytes(bytes, data))
        return false;
    // Two bytes make one QChar: the length 4 with bytes 00 48 00 69 gives the two characters "Hi".
    out.resize(qsizetype(bytes / 2));
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = QChar(qFromBigEndian<quint16>(data.constData() + 2 * i));
    if (bytes == 0)
        out = QLatin1String("");
    return true;
}

// A declared count costs no more than the bytes present, because the loop ends at the first entry
// that does not fit. On failure the map is emptied, so no partial map reaches the caller. For a
// repeated key the last path wins.
bool readImagePaths(Cursor &in, QMap<quint32, QString> &paths)
{
    paths.clear();
    quint64 count = 0;
    if (!readContainerSize(in, count))
        return false;
    for (quint64 i = 0; i < count; ++i) {
        quint32 key = 0;
        QString path;
        if (!in.takeBigEndian(key) || !readString(in, path)) {
            paths.clear();
            return false;
        }
        paths.insert(key, path);
    }
    return true;
}

bool readPending(Cursor &in, QSet<quint32> &pending)
{
    pending.clear();
    quint32 count = 0;
    if (!in.takeBigEndian(count))
        return false;
    // Multiplied in 64 bits, since a count of 0x40000000 times 4 would wrap to 0 in 32 bits and
    // pass. Once this holds, the reads in the loop below cannot run short, so their results are
    // not tested.
    if (quint64(count) * 4 > quint64(in.left())) {
        in.toEnd();
        return false;
    }
    pending.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        quint32 id = 0;
        in.takeBigEndian(id);
        pending.insert(id);
    }
    return true;
}

void logUnknownType(qint32 type, quint32 revisionId, const QString &path)
{
    VT_LOG(Log::Info, QStringLiteral("Dropped a worklist entry of unknown action type %1 (revision ID %2) when "
                                     "reading catalog file: %3")
                          .arg(type)
                          .arg(revisionId)
                          .arg(path));
}

} // namespace

CatalogFileReader::Result CatalogFileReader::read(const QByteArray &file, const QString &path)
{
    Result result;
    CatalogFileContent &c = result.content;
    Cursor in(file.constData(), file.size());
    // Each message has one %1 for the path. The result is returned as filled so far, so the
    // sections read before the failure remain in its content.
    auto fail = [&](Failure failure, const QString &message) {
        VT_LOG(Log::Info, message.arg(path));
        result.failure = failure;
        return result;
    };

    CatalogHeader header;
    if (!in.take(&header, CatalogHeader::kSize) || !header.toHostOrder())
        return fail(Failure::BadHeader, QStringLiteral("Invalid catalog header when reading catalog file: %1"));
    c.modelNumber = header.modelNumber;
    // The high half must be widened before the shift, as shifting a 32-bit value by 32 is
    // undefined. High 1 and low 2 give 4294967298.
    c.userId = quint64(header.userIdHigh) << 32 | header.userIdLow;
    c.reservedModelValue = header.reservedModelValue;

    auto readFilesets = [&](quint32 count, QMap<quint32, CatalogInventoryRecord> &map) {
        for (quint32 i = 0; i < count; ++i) {
            CatalogInventoryRecord r;
            if (!readFilesetRecord(in, r))
                return false;
            // The first record of a repeated revision wins here, while a put in the journal
            // replaces the record.
            if (!map.contains(r.revisionId))
                map.insert(r.revisionId, r);
        }
        return true;
    };
    const QString badFileset = QStringLiteral("Invalid fileset entry when reading catalog file: %1");
    if (!readFilesets(header.inventoryCount, c.inventory))
        return fail(Failure::BadFilesetRecord, badFileset);
    VT_LOG(Log::Debug, QStringLiteral("Read %1 inventory records from the disk Catalog").arg(c.inventory.size()));
    if (!readFilesets(header.deferredInventoryCount, c.deferredInventory))
        return fail(Failure::BadFilesetRecord, badFileset);
    VT_LOG(Log::Debug,
           QStringLiteral("Read %1 deferred inventory records from the disk Catalog").arg(c.deferredInventory.size()));

    // As with the dependencies, the reservation is bounded by how many minimal records the
    // remaining bytes could hold.
    c.worklist.reserve(qsizetype(qMin<quint64>(header.worklistCount, quint64(in.left()) / CatalogActionRecord::kSize)));
    for (quint32 i = 0; i < header.worklistCount; ++i) {
        ActionContainerPtr action;
        qint32 type = 0;
        quint32 revisionId = 0;
        // Records vary in length, so after a bad one the start of the next is unknown and the read
        // ends. Records appended before it stay in the worklist.
        switch (readAction(in, action, type, revisionId)) {
        case ActionRead::BadRecord:
            return fail(Failure::BadWorklistRecord,
                        QStringLiteral("Invalid worklist entry when reading catalog file: %1"));
        case ActionRead::ShortDependencies:
            return fail(Failure::ShortDependencyList,
                        QStringLiteral("Invalid action dependency list in the worklist when reading catalog file %1"));
        case ActionRead::ShortText:
            return fail(
                Failure::ShortTimeslotText,
                QStringLiteral("Invalid action allowed timeslots string in the worklist when reading catalog file %1"));
        case ActionRead::Ok:
            break;
        }
        // Dropping an entry makes the list shorter than the header's count. That does no harm to a
        // rewrite, because headerOf counts the list itself.
        if (action)
            c.worklist.append(action);
        else
            logUnknownType(type, revisionId, path);
    }

    // A failed part leaves nothing sure to read after it.
    if (!readImagePaths(in, c.imagePaths))
        in.toEnd();
    // If the image paths failed, the Cursor is at the end, so this fails too and leaves the
    // pending set empty.
    if (!readPending(in, c.pendingSoftwareUpdates))
        in.toEnd();
    result.listsRead = true;

    // With the Cursor sent to the end above, this fails if the header declares at least one such
    // record and gives an empty map if it declares none.
    if (!readFilesets(header.failedRequirementsCount, c.failedRequirements))
        return fail(Failure::BadFilesetRecord, badFileset);
    VT_LOG(
        Log::Debug,
        QStringLiteral("Read %1 failed requirements records from the disk Catalog").arg(c.failedRequirements.size()));
    return result;
}

namespace {

// These values are stored in journals, so changing one makes existing entries unreadable. Capital
// F and A put a record, and the small letters remove it. B and R occur only in reference entries;
// parseChanges refuses them.
enum OpCode : quint8 {
    kOpBase = 'B',
    kOpSuperseded = 'R',
    kOpHeader = 'H',
    kOpPutFileset = 'F',
    kOpRemoveFileset = 'f',
    kOpPutAction = 'A',
    kOpRemoveAction = 'a',
    kOpLists = 'L',
};

// One parsed change. Only the fields that belong to its code are filled; the others keep their
// defaults.
struct JournalOp
{
    quint8 code = 0;
    CatalogHeader header{};
    CatalogRecordMapKind map = CatalogRecordMapKind::Inventory;
    CatalogInventoryRecord record{};
    // Set for a removal only; a put carries its type inside the action.
    quint32 type = 0;
    quint32 revisionId = 0;
    ActionContainerPtr action; // null for an unknown type: nothing to put
    QMap<quint32, QString> imagePaths;
    QSet<quint32> pending;
};

bool readMapKind(Cursor &in, CatalogRecordMapKind &kind)
{
    quint8 value = 0;
    // The range test comes before the cast, so the result is one of the three named kinds.
    if (!in.takeByte(value) || value > quint8(CatalogRecordMapKind::FailedRequirements))
        return false;
    kind = CatalogRecordMapKind(value);
    return true;
}

// The whole payload or nothing.
std::optional<std::vector<JournalOp>> parseChanges(const QByteArray &payload)
{
    std::vector<JournalOp> ops;
    Cursor in(payload.constData(), payload.size());
    // An empty payload skips the loop and gives an empty list, which is a valid entry without
    // changes, unlike nullopt.
    while (!in.atEnd()) {
        JournalOp op;
        if (!in.takeByte(op.code))
            return std::nullopt;
        switch (op.code) {
        case kOpHeader:
            if (!in.take(&op.header, CatalogHeader::kSize) || !op.header.toHostOrder())
                return std::nullopt;
            break;
        case kOpPutFileset:
            if (!readMapKind(in, op.map) || !readFilesetRecord(in, op.record))
                return std::nullopt;
            break;
        case kOpRemoveFileset:
            if (!readMapKind(in, op.map) || !in.takeBigEndian(op.revisionId))
                return std::nullopt;
            break;
        case kOpPutAction: {
            qint32 type = 0;
            // The type is not kept: for an unknown one the action stays null, and applyJournal
            // then skips the put without refusing the entry.
            if (readAction(in, op.action, type, op.revisionId) != ActionRead::Ok)
                return std::nullopt;
            break;
        }
        case kOpRemoveAction:
            if (!in.takeBigEndian(op.type) || !in.takeBigEndian(op.revisionId))
                return std::nullopt;
            break;
        case kOpLists:
            if (!readImagePaths(in, op.imagePaths) || !readPending(in, op.pending))
                return std::nullopt;
            break;
        default:
            // Operations carry no length of their own, so behind an unknown code the next one
            // cannot be found and the whole entry is refused.
            return std::nullopt;
        }
        ops.push_back(std::move(op));
    }
    return ops;
}

QMap<quint32, CatalogInventoryRecord> &mapOf(CatalogFileContent &c, CatalogRecordMapKind kind)
{
    switch (kind) {
    case CatalogRecordMapKind::DeferredInventory:
        return c.deferredInventory;
    case CatalogRecordMapKind::FailedRequirements:
        return c.failedRequirements;
    case CatalogRecordMapKind::Inventory:
        break;
    }
    return c.inventory;
}

quint64 actionKey(quint32 type, quint32 revisionId)
{
    // Type 3 and revision 7 give 12884901895. A negative type is keyed by its 32-bit pattern, the
    // same form that removeAction writes, so both sides find the same key.
    return quint64(type) << 32 | revisionId;
}

// Applies entries to a worklist through an index of the first action of
// each (type, revision); removed actions leave holes until the end.
class WorklistEditor
{
public:
    explicit WorklistEditor(QList<ActionContainerPtr> &list)
        : m_list(list)
    {
        // Positions, not pointers, are indexed. The list must hold no null pointer at this point,
        // since each element is dereferenced. Later actions with an already known key stay in the
        // list but are not reachable through the index.
        for (qsizetype i = 0; i < m_list.size(); ++i) {
            const quint64 key = actionKey(quint32(m_list[i]->type), m_list[i]->revisionId);
            if (!m_index.contains(key))
                m_index.insert(key, i);
        }
    }
    ~WorklistEditor()
    {
        // Closes the holes in one pass. Doing it during the edits would shift the positions in the
        // index; until it has run, the list may contain null pointers.
        m_list.removeIf([](const ActionContainerPtr &a) { return !a; });
    }

    void put(const ActionContainerPtr &action)
    {
        const quint64 key = actionKey(quint32(action->type), action->revisionId);
        const auto found = m_index.constFind(key);
        if (found != m_index.cend()) {
            // Replacing in place keeps the action's position in the worklist order.
            m_list[*found] = action;
            return;
        }
        // The size before the append is the position the new action gets, so these two lines must
        // keep their order.
        m_index.insert(key, m_list.size());
        m_list.append(action);
    }
    void remove(quint32 type, quint32 revisionId)
    {
        const auto found = m_index.constFind(actionKey(type, revisionId));
        if (found == m_index.cend())
            return;
        m_list[*found].reset();
        // With the key gone, a later put of the same action appends it at the end instead of
        // filling the hole.
        m_index.erase(found);
    }

private:
    QList<ActionContainerPtr> &m_list;
    QHash<quint64, qsizetype> m_index;
};

} // namespace

namespace {

struct FileReference
{
    quint8 code = 0;
    quint64 length = 0;
    quint32 crc = 0;
};

std::optional<FileReference> fileReference(const QByteArray &payload)
{
    Cursor in(payload.constData(), payload.size());
    FileReference ref;
    // A reference is exactly 13 bytes: 1 for the code, 8 for the length and 4 for the CRC. The
    // test for the end refuses longer payloads, and change entries fail on the code.
    if (!in.takeByte(ref.code) || (ref.code != kOpBase && ref.code != kOpSuperseded) || !in.takeBigEndian(ref.length)
        || !in.takeBigEndian(ref.crc) || !in.atEnd())
        return std::nullopt;
    return ref;
}

// The payloads of the complete, intact entries from the front.
QList<QByteArray> intactPayloads(const QByteArray &journal, qsizetype &intactBytes)
{
    QList<QByteArray> payloads;
    const char *data = journal.constData();
    const qsizetype size = journal.size();
    qsizetype pos = 0;
    while (pos < size) {
        // Fewer than 8 bytes cannot hold even an empty entry. This test also keeps the subtraction
        // below from going negative.
        if (size - pos < CatalogJournal::kEntryOverhead)
            break;
        const quint32 length = qFromBigEndian<quint32>(data + pos);
        if (quint64(length) > quint64(size - pos - CatalogJournal::kEntryOverhead))
            break;
        const quint32 stored = qFromBigEndian<quint32>(data + pos + 4 + length);
        // The checksum covers the length field too, so a damaged length is caught unless the
        // checksum happens to match.
        if (CatalogJournal::crc32Of(QByteArray::fromRawData(data + pos, 4 + qsizetype(length))) != stored)
            break;
        // fromRawData does not copy: the payloads point into the journal and are valid only while
        // its bytes stay in place.
        payloads.append(QByteArray::fromRawData(data + pos + 4, qsizetype(length)));
        pos += CatalogJournal::kEntryOverhead + qsizetype(length);
    }
    // The end of the last good entry: a 21-byte entry followed by 9 torn bytes gives 21.
    intactBytes = pos;
    return payloads;
}

} // namespace

CatalogFileReader::JournalResult CatalogFileReader::applyJournal(const QByteArray &journal, const QByteArray &base,
                                                                 CatalogFileContent &content)
{
    JournalResult result;
    const QList<QByteArray> payloads = intactPayloads(journal, result.intactBytes);
    const bool complete = result.intactBytes == journal.size();
    if (payloads.isEmpty())
        return result;
    const quint64 baseLength = quint64(base.size());
    const quint32 baseCrc = CatalogJournal::crc32Of(base);
    const std::optional<FileReference> first = fileReference(payloads.first());
    // Without a matching base the changes belong to other bytes, so the content is left untouched
    // and namesBase stays false.
    if (!first || first->code != kOpBase || first->length != baseLength || first->crc != baseCrc)
        return result;
    // The whole journal is searched before anything is applied, because a superseding entry stands
    // behind the entries it cancels.
    for (const QByteArray &payload : payloads) {
        const std::optional<FileReference> ref = fileReference(payload);
        if (ref && ref->code == kOpSuperseded && ref->length == baseLength && ref->crc == baseCrc)
            return result; // the catalog file is the rewrite that followed these entries
    }
    result.namesBase = true;

    std::optional<WorklistEditor> worklist;
    qsizetype index = 0;
    // Entry 0 is the base reference checked above. Later references are skipped and not counted as
    // applied, but they do not prevent a complete result.
    for (index = 1; index < payloads.size(); ++index) {
        if (fileReference(payloads[index]))
            continue; // a rewrite that was not committed
        std::optional<std::vector<JournalOp>> ops = parseChanges(payloads[index]);
        // The frame was intact but its payload is not understood. Earlier entries stay applied,
        // and index stops short, so complete becomes false.
        if (!ops)
            break;
        if (!worklist)
            worklist.emplace(content.worklist);
        for (JournalOp &op : *ops) {
            switch (op.code) {
            case kOpHeader:
                // Only these fields are taken over; the header's counts are ignored because the
                // containers hold the real numbers.
                content.modelNumber = op.header.modelNumber;
                content.userId = quint64(op.header.userIdHigh) << 32 | op.header.userIdLow;
                content.reservedModelValue = op.header.reservedModelValue;
                break;
            case kOpPutFileset:
                mapOf(content, op.map).insert(op.record.revisionId, op.record);
                break;
            case kOpRemoveFileset:
                mapOf(content, op.map).remove(op.revisionId);
                break;
            case kOpPutAction:
                if (op.action)
                    worklist->put(op.action);
                break;
            case kOpRemoveAction:
                worklist->remove(op.type, op.revisionId);
                break;
            case kOpLists:
                // Both lists are replaced as a whole, not merged. Moving is fine because the
                // parsed operation is not used again.
                content.imagePaths = std::move(op.imagePaths);
                content.pendingSoftwareUpdates = std::move(op.pending);
                break;
            }
        }
        ++result.entriesApplied;
    }
    // Needs both an untorn journal and a loop that reached the last payload.
    result.complete = complete && index == payloads.size();
    return result;
}

namespace CatalogFileWriter {

namespace {
// Grows the buffer and copies in place: QByteArray::append of a pointer and a
// length takes Qt's general insert path, which dominated a whole rewrite.
char *grow(QByteArray &out, qsizetype count)
{
    const qsizetype at = out.size();
    // The new bytes are uninitialized, so the caller must write all of them. The returned pointer
    // is fetched after the resize, which may move the buffer, and lasts until the next change of
    // out.
    out.resize(at + count);
    return out.data() + at;
}

void appendRaw(QByteArray &out, const void *data, qsizetype count)
{
    if (count > 0)
        std::memcpy(grow(out, count), data, size_t(count));
}

void appendBigEndian(QByteArray &out, quint32 value)
{
    qToBigEndian(value, grow(out, 4));
}
} // namespace

void appendHeader(QByteArray &out, const CatalogHeader &hostOrderHeader)
{
    // Works on a copy, so the caller's header stays in host order.
    CatalogHeader h = hostOrderHeader;
    h.toFileOrder();
    out.append(reinterpret_cast<const char *>(&h), CatalogHeader::kSize);
}

void appendFilesetRecord(QByteArray &out, const CatalogInventoryRecord &hostOrderRecord)
{
    CatalogInventoryRecord r = hostOrderRecord;
    r.toFileOrder();
    appendRaw(out, &r, CatalogInventoryRecord::kSize);
}

void appendAction(QByteArray &out, const ActionContainer &action)
{
    CatalogActionRecord r;
    r.initialize();
    r.time = action.time;
    r.revisionId = action.revisionId;
    r.version = action.version;
    r.type = quint16(action.type);
    r.rebootDeadline = action.rebootDeadline;
    r.dependencyCount = quint32(action.dependencies.size());
    r.filesetId = action.filesetId;
    r.timeslotLength = quint32(action.allowedTimeslots.size());
    r.associationId = action.associationId;
    r.toFileOrder();
    // One growth for the whole record: a full rewrite appends tens of
    // thousands of them.
    const qsizetype timeslots = qsizetype(action.allowedTimeslots.size());
    // The size must equal what is written below: the record, three words per dependency and the
    // text. Any difference would overrun the buffer or leave bytes unset.
    char *at = grow(out, CatalogActionRecord::kSize + action.dependencies.size() * CatalogActionRecord::kDependencySize
                             + timeslots);
    std::memcpy(at, &r, CatalogActionRecord::kSize);
    at += CatalogActionRecord::kSize;
    for (const ActionDependency &d : action.dependencies) {
        qToBigEndian(d.revisionId, at);
        qToBigEndian(d.version, at + 4);
        qToBigEndian(d.filesetId, at + 8);
        at += CatalogActionRecord::kDependencySize;
    }
    if (timeslots > 0)
        std::memcpy(at, action.allowedTimeslots.data(), size_t(timeslots));
}

void appendLists(QByteArray &out, const QMap<quint32, QString> &imagePaths, const QSet<quint32> &pending)
{
    // A separate buffer is needed, since a write-only stream opened on out would start at its
    // beginning, over the records already there. QDataStream's default big-endian order is what
    // readImagePaths and readPending expect.
    QByteArray lists;
    QDataStream stream(&lists, QIODevice::WriteOnly);
    stream << imagePaths << pending;
    out.append(lists);
}

CatalogHeader headerOf(const CatalogFileContent &content)
{
    CatalogHeader h;
    h.initialize();
    h.modelNumber = content.modelNumber;
    // Splits the ID as read joins it: 4294967298 gives low 2 and high 1.
    h.userIdLow = quint32(content.userId);
    h.userIdHigh = quint32(content.userId >> 32);
    h.reservedModelValue = content.reservedModelValue;
    h.inventoryCount = quint32(content.inventory.size());
    h.worklistCount = quint32(content.worklist.size());
    h.deferredInventoryCount = quint32(content.deferredInventory.size());
    h.failedRequirementsCount = quint32(content.failedRequirements.size());
    return h;
}

QByteArray encode(const CatalogFileContent &content)
{
    // The sections carry no markers, so their order and the header's counts are all that read has
    // to tell them apart. The worklist must contain no null pointer, as each one is dereferenced.
    QByteArray out;
    appendHeader(out, headerOf(content));
    for (const CatalogInventoryRecord &r : content.inventory)
        appendFilesetRecord(out, r);
    for (const CatalogInventoryRecord &r : content.deferredInventory)
        appendFilesetRecord(out, r);
    for (const ActionContainerPtr &a : content.worklist)
        appendAction(out, *a);
    appendLists(out, content.imagePaths, content.pendingSoftwareUpdates);
    for (const CatalogInventoryRecord &r : content.failedRequirements)
        appendFilesetRecord(out, r);
    return out;
}

} // namespace CatalogFileWriter

namespace CatalogJournal {

quint32 crc32Of(const QByteArray &bytes)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // zlib takes a 32-bit length, so large input goes in pieces of at most 1 GiB; 2.5 GiB
        // takes three calls and gives the same checksum as one run. Empty input gives 0.
        const uInt chunk = uInt(qMin<qsizetype>(left, 1 << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef *>(p), chunk);
        p += chunk;
        left -= chunk;
    }
    return quint32(crc);
}

namespace {
QByteArray frame(const QByteArray &payload)
{
    QByteArray out;
    out.reserve(payload.size() + kEntryOverhead);
    char bytes[4];
    qToBigEndian(quint32(payload.size()), bytes);
    out.append(bytes, 4);
    out.append(payload);
    // The checksum must be taken now, while out holds exactly the length and the payload. A
    // 13-byte payload becomes a 21-byte entry.
    qToBigEndian(crc32Of(out), bytes);
    out.append(bytes, 4);
    return out;
}
} // namespace

namespace {
QByteArray referenceEntry(quint8 code, quint64 baseLength, quint32 baseCrc)
{
    QByteArray payload(1, char(code));
    char bytes[8];
    qToBigEndian(baseLength, bytes);
    payload.append(bytes, 8);
    // Reuses the first half of the buffer, so only 4 bytes are appended.
    qToBigEndian(baseCrc, bytes);
    payload.append(bytes, 4);
    return frame(payload);
}
} // namespace

QByteArray baseEntry(quint64 baseLength, quint32 baseCrc)
{
    return referenceEntry(kOpBase, baseLength, baseCrc);
}

QByteArray supersededEntry(quint64 newBaseLength, quint32 newBaseCrc)
{
    return referenceEntry(kOpSuperseded, newBaseLength, newBaseCrc);
}

void ChangeSet::setHeader(const CatalogHeader &hostOrderHeader)
{
    // Operations are appended one after another and replayed in that order, so a later one for the
    // same record overrides an earlier one.
    m_payload.append(char(kOpHeader));
    CatalogFileWriter::appendHeader(m_payload, hostOrderHeader);
}

void ChangeSet::putFilesetRecord(CatalogRecordMapKind map, const CatalogInventoryRecord &hostOrderRecord)
{
    m_payload.append(char(kOpPutFileset));
    m_payload.append(char(map));
    CatalogFileWriter::appendFilesetRecord(m_payload, hostOrderRecord);
}

void ChangeSet::removeFilesetRecord(CatalogRecordMapKind map, quint32 revisionId)
{
    m_payload.append(char(kOpRemoveFileset));
    m_payload.append(char(map));
    CatalogFileWriter::appendBigEndian(m_payload, revisionId);
}

void ChangeSet::putAction(const ActionContainer &action)
{
    m_payload.append(char(kOpPutAction));
    CatalogFileWriter::appendAction(m_payload, action);
}

void ChangeSet::removeAction(int type, quint32 revisionId)
{
    m_payload.append(char(kOpRemoveAction));
    // The type takes 32 bits here, against 16 in an action record; parseChanges reads it back at
    // that width.
    CatalogFileWriter::appendBigEndian(m_payload, quint32(type));
    CatalogFileWriter::appendBigEndian(m_payload, revisionId);
}

void ChangeSet::setLists(const QMap<quint32, QString> &imagePaths, const QSet<quint32> &pending)
{
    m_payload.append(char(kOpLists));
    CatalogFileWriter::appendLists(m_payload, imagePaths, pending);
}

QByteArray ChangeSet::entry() const
{
    // The payload is not cleared, so the same entry can be built again. An empty set still gives a
    // valid 8-byte entry, which replays as no change.
    return frame(m_payload);
}

} // namespace CatalogJournal

} // namespace VT
