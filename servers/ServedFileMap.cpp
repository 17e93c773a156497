/*
 * Splits a 64-bit key into file number and fork letter and hands both to the fork-size cache's
 * functions, so no table is kept here. For example, key 0x6100000007 is fork 'a' (0x61) of file 7.
 */
#include "servers/ServedFileMap.h"

#include "QtClient/FilesetContainer/LocalContainerFile.h"

namespace VT {

void ServedFileMap::addPresent(quint64 key, quint64 size)
{
    cacheForkSize(fileNumberOf(key), forkOf(key), size);
}

void ServedFileMap::addAbsent(quint64 key)
{
    markForkAbsent(fileNumberOf(key), forkOf(key));
}

void ServedFileMap::remove(quint64 key)
{
    forgetFork(fileNumberOf(key), forkOf(key));
}

bool ServedFileMap::presentSize(quint64 key, quint64 &size)
{
    return cachedForkSize(fileNumberOf(key), forkOf(key), size);
}

bool ServedFileMap::isAbsent(quint64 key)
{
    return isForkAbsent(fileNumberOf(key), forkOf(key));
}

quint64 ServedFileMap::knownFileCount()
{
    return knownForkCount();
}

quint64 ServedFileMap::missingFileCount()
{
    return absentForkCount();
}

void ServedFileMap::clearMissingFiles()
{
    clearAbsentForks();
}

} // namespace VT
