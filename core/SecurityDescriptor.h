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
};

} // namespace VT
