#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <array>

namespace VT {

// A file's platform security descriptor as stored with a fileset file: a
// descriptor word, two descriptor blocks and a list of entries. The fileset
// code decodes it from the stored bytes; on Linux nothing applies it to a
// file, the metadata record only keeps a copy.
struct SecurityDescriptorEntry
{
    static constexpr int kWordCount = 31;
    std::array<quint32, kWordCount> words{};
    QByteArray data;

    // Entries are equal when their words are; the trailing data does not count.
    bool operator==(const SecurityDescriptorEntry &other) const { return words == other.words; }
    bool operator!=(const SecurityDescriptorEntry &other) const { return !(*this == other); }
};

struct SecurityDescriptor
{
    qint32 control = 0;
    QByteArray firstBlock;
    QByteArray secondBlock;
    QList<SecurityDescriptorEntry> entries;

    bool isEmpty() const { return control == 0 && firstBlock.isEmpty() && secondBlock.isEmpty() && entries.isEmpty(); }
};

// The stored form of a descriptor (a Qt 4.6 data stream, big-endian): the
// sizes of the two blocks, the entry count, the control value, both blocks
// and the entries (31 words and a block each). An empty descriptor is stored
// as no bytes at all.
QByteArray writeSecurityRecord(const SecurityDescriptor &descriptor);

// Reads the stored form. Reading stops at the first stream error, and an
// entry count larger than the bytes can hold is an error: *ok (when given)
// is then false and the result holds what was read before. No bytes give an
// empty descriptor and ok true.
SecurityDescriptor readSecurityRecord(const QByteArray &bytes, bool *ok = nullptr);

} // namespace VT
