/*
 * Builds manifest files byte by byte and writes them to disk. The user manifest is one serialised
 * message behind its length. The imaging manifest is put together from the inside out: entries are
 * appended to a block's header, and the finished block goes into the data stream as a byte array,
 * followed by its strings, list and flag. Both kinds are written through the same helper.
 */
#include "testing/ManifestFiles.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <string>

namespace vttest {

namespace {

// QSaveFile writes to a temporary file and puts it in place on commit(), so a failed or short
// write leaves an existing file at the path as it was.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// Appends the highest byte first: 0x01020304 becomes 01 02 03 04.
void putWord(QByteArray &out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xff));
}

// Overwrites four bytes in the same order as putWord(); they must already exist, so offset + 4 may
// not exceed the size.
void putWordAt(QByteArray &out, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out[offset + i] = char((value >> (24 - 8 * i)) & 0xff);
}

// Two bytes per UTF-16 unit, without byte order mark or terminator: "A" becomes 00 41. Readers
// need the length words written beside it.
QByteArray utf16BigEndian(const QString &text)
{
    QByteArray out;
    for (QChar c : text) {
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xff));
    }
    return out;
}

constexpr int kHeaderBytes = 56;
// Ends with the word at offset 64, the name's length.
constexpr int kEntryFixedBytes = 68;
constexpr quint32 kPlatformLinux = 'L';

// The imaging form of a fileset entry, without dependencies: the fixed
// record, distance and association (zero), the revision name, the name.
QByteArray imagingEntry(const ImagingFileset &f)
{
    const QByteArray revisionName = utf16BigEndian(f.revisionName);
    const QByteArray name = utf16BigEndian(f.name);
    QByteArray entry(kEntryFixedBytes, '\0');
    entry.replace(0, 4, "VIfs");
    // The length of the whole entry: 68 fixed bytes, three appended words (12) and both names. A
    // revision name "r" (2 bytes) and a name "ab" (4 bytes) give 86.
    putWordAt(entry, 4, quint32(80 + revisionName.size() + name.size()));
    putWordAt(entry, 8, f.revisionId);
    putWordAt(entry, 12, f.version);
    putWordAt(entry, 16, f.downloadTime);
    putWordAt(entry, 20, f.activateTime);
    entry[48] = 1; // licence assignment when not set
    entry[50] = f.critical ? 1 : 0;
    putWordAt(entry, 56, f.filesetId);
    entry.replace(60, 4, "VIfs");
    // In bytes, not characters. The name's length stands in the fixed record, the revision name's
    // directly before its text.
    putWordAt(entry, 64, quint32(name.size()));
    putWord(entry, 0); // distance to target
    putWord(entry, 0); // association ID
    putWord(entry, quint32(revisionName.size()));
    entry += revisionName;
    entry += name;
    return entry;
}

QByteArray imagingBlockBytes(qint32 modelNumber, const ImagingBlock &block)
{
    // A longer replacement is cut to four bytes, so the header keeps its 56.
    const QByteArray magic = block.headerMagic.isEmpty() ? QByteArray("VTIm") : block.headerMagic.left(4);
    QByteArray out(kHeaderBytes, '\0');
    out.replace(0, 4, magic);
    putWordAt(out, 4, 1);
    putWordAt(out, 8, kPlatformLinux);
    putWordAt(out, 12, quint32(modelNumber));
    // The 64-bit key is split: low half at 16, high half at 36. A key of 0x0000000100000002 puts 2
    // here and 1 there.
    putWordAt(out, 16, quint32(block.deviceKey & 0xffffffffu));
    putWordAt(out, 20, kPlatformLinux);
    putWordAt(out, 24, quint32(block.filesets.size()));
    // The header's own length, which is also the offset of the first entry.
    putWordAt(out, 28, kHeaderBytes);
    putWordAt(out, 32, 0); // no restrictions
    putWordAt(out, 36, quint32(block.deviceKey >> 32));
    // The magic is repeated in the header's last four bytes, 52 to 55.
    out.replace(52, 4, magic);
    for (const ImagingFileset &f : block.filesets)
        out += imagingEntry(f);
    return out;
}

} // namespace

QByteArray framedManifest(const gpb_client::UserManifest &manifest)
{
    // The partial form skips protobuf's check for required fields, which lets an incomplete
    // message through.
    const std::string body = manifest.SerializePartialAsString();
    QByteArray out;
    // Counts the message alone, without these four bytes: 300 bytes give 00 00 01 2C.
    putWord(out, quint32(body.size()));
    out.append(body.data(), qsizetype(body.size()));
    return out;
}

bool writeManifestFile(const QString &path, const gpb_client::UserManifest &manifest)
{
    return writeBytes(path, framedManifest(manifest));
}

gpb_client::UserManifest userManifest(qint32 modelNumber, quint64 userId,
                                      const QList<gpb_client::UserManifestFileset> &filesets)
{
    gpb_client::UserManifest manifest;
    manifest.set_model_number(modelNumber);
    manifest.set_user_id(userId);
    // add_filesets() returns a new element owned by the manifest; each fileset is copied into it,
    // in the list's order.
    for (const gpb_client::UserManifestFileset &f : filesets)
        *manifest.add_filesets() = f;
    return manifest;
}

QByteArray imagingManifest(qint32 modelNumber, const QList<ImagingBlock> &blocks)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    out << modelNumber;
    // QDataStream puts a 4-byte length before the block, so one without filesets starts with 00 00
    // 00 38 (56). A null QString is written as length 0xFFFFFFFF, an empty one as 0.
    for (const ImagingBlock &block : blocks)
        out << imagingBlockBytes(modelNumber, block) << block.first << block.second << block.list << block.flag;
    return bytes;
}

bool writeImagingManifestFile(const QString &path, qint32 modelNumber, const QList<ImagingBlock> &blocks)
{
    return writeBytes(path, imagingManifest(modelNumber, blocks));
}

} // namespace vttest
