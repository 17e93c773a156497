/*
 * Builds catalog files byte by byte, in either byte order, from plain field values. The integer
 * and magic helpers produce the pieces, the record functions join them in file order, and a caller
 * concatenates the results. Lengths and counts in the header are written as given and not checked
 * against what follows, so a caller can also describe a file that does not match its header.
 */
#include "testing/CatalogFileBytes.h"

#include <algorithm>

namespace vttest::catalogfile {

QByteArray u32(quint32 value, Order order)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        // For 0x01020304 the shifts 24, 16, 8, 0 give 01 02 03 04 in big-endian order; 0, 8, 16,
        // 24 give 04 03 02 01.
        const int shift = order == Order::BigEndian ? 24 - 8 * i : 8 * i;
        out[i] = char((value >> shift) & 0xFF);
    }
    return out;
}

QByteArray u16(quint16 value, Order order)
{
    QByteArray out(2, '\0');
    out[0] = char(order == Order::BigEndian ? value >> 8 : value & 0xFF);
    out[1] = char(order == Order::BigEndian ? value & 0xFF : value >> 8);
    return out;
}

namespace {

// A magic is its four letters in a big-endian file, reversed in a
// little-endian one.
QByteArray magic(const char *letters, Order order)
{
    // Reads exactly four characters, so `letters` must have that many. "VTCH" becomes "HCTV" in a
    // little-endian file.
    QByteArray m(letters, 4);
    if (order == Order::LittleEndian)
        std::reverse(m.begin(), m.end());
    return m;
}

} // namespace

QByteArray header(const Header &h, Order order)
{
    QByteArray out = magic("VTCH", order);
    out += u32(h.length, order);
    out += u32(h.modelNumber, order);
    out += u32(h.userIdLow, order);
    // Written in big-endian order whatever the file's order is, so these four bytes look the same
    // in both kinds of file.
    out += u32(h.reserved, Order::BigEndian);
    out += u32(h.reservedModelValue, order);
    out += u32(h.inventoryCount, order);
    out += u32(h.filesetRecordLength, order);
    out += u32(h.worklistCount, order);
    out += u32(h.worklistRecordLength, order);
    out += u32(h.deferredCount, order);
    out += u32(h.failedCount, order);
    out += u32(h.userIdHigh, order);
    // With this padding the header comes to 80 bytes: 4 + 12 * 4 + 24 + 4.
    out += QByteArray(24, '\0');
    out += magic(h.endMagic, order);
    return out;
}

QByteArray fileset(const Fileset &f, Order order)
{
    QByteArray out = magic("VTiH", order);
    // The record's full size, both magics and the padding included; adding a field means changing
    // it.
    out += u32(52, order);
    out += u32(f.revisionId, order);
    out += u32(f.version, order);
    out += char(f.active);
    out += QByteArray(3, '\0');
    out += u32(quint32(f.status), order);
    out += u32(f.statusTime, order);
    out += u32(f.rebootDeadline, order);
    out += u32(f.filesetId, order);
    out += QByteArray(12, '\0');
    out += magic("VTiH", order);
    return out;
}

QByteArray action(const Action &a, Order order)
{
    QByteArray out = magic("VTAL", order);
    // Covers the fixed part only; dependencies and text added by fullAction() do not count.
    out += u32(56, order);
    out += u32(a.time, order);
    out += u32(a.revisionId, order);
    out += u32(a.version, order);
    out += u16(a.type, order);
    out += QByteArray(2, '\0');
    out += u32(a.rebootDeadline, order);
    out += u32(a.dependencyCount, order);
    out += u32(a.filesetId, order);
    out += u32(a.timeslotLength, order);
    out += u32(a.associationId, order);
    out += QByteArray(8, '\0');
    out += magic("VTAL", order);
    return out;
}

QByteArray dependency(quint32 revisionId, quint32 version, quint32 filesetId)
{
    return u32(revisionId) + u32(version) + u32(filesetId);
}

QByteArray shortDependency(quint32 revisionId, quint32 version)
{
    return u32(revisionId) + u32(version);
}

QByteArray fullAction(Action a, const QList<QByteArray> &dependencies, const QByteArray &text, Order order)
{
    // Both counts are set from the actual arguments, replacing the caller's values in this copy.
    // Two 12-byte dependencies and 5 bytes of text give 56 + 24 + 5 = 85 bytes. The dependencies
    // arrive already encoded, so `order` does not affect them.
    a.dependencyCount = quint32(dependencies.size());
    a.timeslotLength = quint32(text.size());
    QByteArray out = action(a, order);
    for (const QByteArray &d : dependencies)
        out += d;
    return out + text;
}

QByteArray string(const QString &text)
{
    // The prefix counts bytes, not characters: "ab" gives 4, then two 16-bit units, and no
    // terminator.
    QByteArray out = u32(quint32(text.size() * 2));
    for (QChar c : text)
        out += u16(c.unicode());
    return out;
}

QByteArray imagePaths(const QList<QPair<quint32, QString>> &entries)
{
    QByteArray out = u32(quint32(entries.size()));
    for (const auto &[key, path] : entries)
        out += u32(key) + string(path);
    return out;
}

QByteArray pendingList(const QList<quint32> &ids)
{
    QByteArray out = u32(quint32(ids.size()));
    for (quint32 id : ids)
        out += u32(id);
    return out;
}

QByteArray emptyLists()
{
    // The same bytes as an empty imagePaths() followed by an empty pendingList(): two counts of
    // zero.
    return QByteArray(8, '\0');
}

} // namespace vttest::catalogfile
