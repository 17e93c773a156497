/*
 * Replaces raw control bytes in the buffer after each read, one for one, so sizes and offsets stay
 * unchanged.
 */
#include "core/SkipInvalidCharFile.h"

qint64 SkipInvalidCharFile::readData(char *data, qint64 maxSize)
{
    const qint64 count = QFile::readData(data, maxSize);
    // A failed read gives -1, which skips the loop and is returned as it is.
    for (qint64 i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            data[i] = '?';
    }
    return count;
}
