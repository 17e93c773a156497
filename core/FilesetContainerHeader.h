#pragma once

#include <QtGlobal>

#include <array>

namespace VT {

// The 60-byte header of a fileset container file: fifteen 32-bit words,
// big-endian in the file. A new header is zero except the revision ID,
// version and fileset ID, which have all bits set so that an unread header
// never matches a real revision.
struct FilesetContainerHeader
{
    static constexpr int kSize = 60; // bytes
    static constexpr int kWordCount = 15;
    enum Word : int {
        kMagicWord = 0,
        kRevisionIdWord = 3,
        kVersionWord = 4,
        kFileCountWord = 6,
        kFolderCountWord = 7,
        kFirstRecordOffsetWord = 8,
        kRawWord = 10, // kept as the file holds it
        kPropertiesLengthWord = 11,
        kFilesetIdWord = 12,
        kEndMagicWord = 14,
    };
    // "VTum", at the first and the last word.
    static constexpr quint32 kMagic = 0x5654756d;

    FilesetContainerHeader();

    // Converts kSize bytes of the file; every word but kRawWord is turned
    // into host order.
    static FilesetContainerHeader fromFileBytes(const char *bytes);
    void toFileBytes(char *bytes) const;

    quint32 &operator[](int word) { return words[word]; }
    quint32 operator[](int word) const { return words[word]; }

    quint32 revisionId() const { return words[kRevisionIdWord]; }
    quint32 version() const { return words[kVersionWord]; }
    quint32 fileCount() const { return words[kFileCountWord]; }
    quint32 folderCount() const { return words[kFolderCountWord]; }
    quint32 firstRecordOffset() const { return words[kFirstRecordOffsetWord]; }
    quint32 propertiesLength() const { return words[kPropertiesLengthWord]; }
    quint32 filesetId() const { return words[kFilesetIdWord]; }
    bool hasMagicWords() const { return words[kMagicWord] == kMagic && words[kEndMagicWord] == kMagic; }

    std::array<quint32, kWordCount> words{};
};

} // namespace VT
