#pragma once

#include <QtGlobal>

namespace VT {

// The file-serving engine's process-wide map of served files: forks known
// present with their size, and forks found absent. Keys are the fork letter
// times 2^32 plus the file number. It is the store's fork-size cache that
// the engine's lookups read, so a fork found gone here is looked for on disk
// again. One mutex guards both tables; any thread.
class ServedFileMap
{
public:
    static quint64 key(quint32 fileNumber, char fork) { return (quint64(quint8(fork)) << 32) | fileNumber; }
    static quint32 fileNumberOf(quint64 key) { return quint32(key & 0xffffffffu); }
    static char forkOf(quint64 key) { return char(quint8(key >> 32)); }

    // No change when the key is present already.
    static void addPresent(quint64 key, quint64 size);
    static void addAbsent(quint64 key);
    // From both tables.
    static void remove(quint64 key);

    // false when the key is not present.
    static bool presentSize(quint64 key, quint64 &size);
    static bool isAbsent(quint64 key);
    static quint64 knownFileCount();
    static quint64 missingFileCount();
    static void clearMissingFiles();
};

} // namespace VT
