/*
 * Converts the fileset container header between its file bytes and an array of words in host
 * order, one word at a time and in both directions by the same rule.
 */
#include "core/FilesetContainerHeader.h"

#include <QtEndian>

namespace VT {

FilesetContainerHeader::FilesetContainerHeader()
{
    words.fill(0);
    words[kRevisionIdWord] = 0xffffffffu;
    words[kVersionWord] = 0xffffffffu;
    words[kFilesetIdWord] = 0xffffffffu;
}

FilesetContainerHeader FilesetContainerHeader::fromFileBytes(const char *bytes)
{
    FilesetContainerHeader header;
    for (int i = 0; i < kWordCount; ++i) {
        const char *word = bytes + 4 * i;
        // Bytes 00 00 00 3c become 60, except in kRawWord, which is copied unswapped. The buffer
        // needs no alignment.
        header.words[i] = i == kRawWord ? qFromUnaligned<quint32>(word) : qFromBigEndian<quint32>(word);
    }
    return header;
}

void FilesetContainerHeader::toFileBytes(char *bytes) const
{
    for (int i = 0; i < kWordCount; ++i) {
        char *word = bytes + 4 * i;
        if (i == kRawWord)
            qToUnaligned(words[i], word);
        else
            qToBigEndian(words[i], word);
    }
}

} // namespace VT
