/*
 * Converts a security descriptor to its stored bytes and back. Writer and reader are mirror
 * images: a fixed header, both blocks, then the entries one after another, with no tags or
 * separators between them. Any change to the order or width of a value must therefore be made in
 * both functions, and records already stored would no longer read back.
 */
#include "core/SecurityDescriptor.h"

#include <QDataStream>
#include <QIODevice>

namespace VT {

namespace {

// Pinned so that the encoding does not change with the Qt version the program is built against.
constexpr int kStreamVersion = QDataStream::Qt_4_6;
// Five unsigned words, three signed ones, then 23 unsigned ones.
constexpr int kFirstSignedWord = 5;
constexpr int kSignedWordCount = 3;
// 31 words and at least the 4-byte size of the entry's block.
constexpr qint64 kMinEntryBytes = SecurityDescriptorEntry::kWordCount * 4 + 4;

// True for indexes 5, 6 and 7. The sign does not alter the four bytes: 0xFFFFFFFF is written as -1
// and read back as 0xFFFFFFFF.
bool isSignedWord(int index)
{
    return index >= kFirstSignedWord && index < kFirstSignedWord + kSignedWordCount;
}

} // namespace

QByteArray writeSecurityRecord(const SecurityDescriptor &descriptor)
{
    QByteArray bytes;
    if (descriptor.isEmpty())
        return bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    // Each block also carries its own length in the QByteArray stream format, so the reader takes
    // the two leading sizes only to get past them.
    out << qint32(descriptor.firstBlock.size()) << qint32(descriptor.secondBlock.size())
        << qint32(descriptor.entries.size()) << descriptor.control << descriptor.firstBlock << descriptor.secondBlock;
    for (const SecurityDescriptorEntry &entry : descriptor.entries) {
        for (int i = 0; i < SecurityDescriptorEntry::kWordCount; ++i) {
            if (isSignedWord(i))
                out << qint32(entry.words[i]);
            else
                out << entry.words[i];
        }
        out << entry.data;
    }
    return bytes;
}

SecurityDescriptor readSecurityRecord(const QByteArray &bytes, bool *ok)
{
    SecurityDescriptor descriptor;
    if (ok)
        *ok = true;
    if (bytes.isEmpty())
        return descriptor;
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    qint32 firstSize = 0, secondSize = 0, count = 0;
    in >> firstSize >> secondSize >> count >> descriptor.control >> descriptor.firstBlock >> descriptor.secondBlock;
    bool good = in.status() == QDataStream::Ok;
    // Bounds the count by the bytes left, at 31 * 4 + 4 = 128 bytes for the smallest entry: with
    // 300 bytes left, 2 entries are possible and a count of 3 is refused before the loop starts.
    const qint64 room = bytes.size() - in.device()->pos();
    if (good && (count < 0 || qint64(count) > room / kMinEntryBytes))
        good = false;
    for (qint32 n = 0; good && n < count; ++n) {
        SecurityDescriptorEntry entry;
        for (int i = 0; i < SecurityDescriptorEntry::kWordCount; ++i) {
            if (isSignedWord(i)) {
                qint32 word = 0;
                in >> word;
                entry.words[i] = quint32(word);
            } else {
                in >> entry.words[i];
            }
        }
        in >> entry.data;
        good = in.status() == QDataStream::Ok;
        // An entry cut short is dropped, while the complete ones before it stay in the result.
        if (good)
            descriptor.entries.append(entry);
    }
    if (ok)
        *ok = good;
    return descriptor;
}

} // namespace VT
