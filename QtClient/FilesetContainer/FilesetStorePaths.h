#pragma once

#include "core/FileHelpers.h" // removeDirectoryRecursively

#include <QString>
#include <QtGlobal>

// Names of fileset data in the data root and in the store of the
// file-serving role.

// The daemon's local copy of a fork fetched by the legacy per-file
// download: <data root>/VT<file ID>, with "R" added for the resource fork.
QString legacyForkFilePath(quint32 fileId, char fork);

// The store of the file-serving role, under a store root that only that
// role's start-up knows; the daemon never builds these. Fork and kind letters
// other than the ones named give an empty path ("no such file"). File
// numbers are spread over folders of a hundred: <root>/<n/100*100>.VTD/.
QString filesetFilePath(quint32 id, const QString &storeRoot);
QString adminWorkFolder(const QString &storeRoot);
QString filesetsFolder(const QString &storeRoot);
QString storeContainerPath(quint32 id, const QString &storeRoot);
QString tempStoreContainerPath(quint32 id, const QString &storeRoot);
QString versionedStoreContainerPath(quint32 id, quint32 version, const QString &storeRoot);
QString versionedStoreContainerTempPath(quint32 id, quint32 version, const QString &storeRoot);
QString reinstallContainerPath(quint32 id, const QString &storeRoot);
// Forks "D" (data) and "R" (resource).
QString storeForkPath(quint32 fileNumber, char fork, const QString &storeRoot);
QString storeForkTempPath(quint32 fileNumber, char fork, const QString &storeRoot);
QString adminWorkForkPath(quint32 fileNumber, char fork, const QString &storeRoot);
// Kinds "D" and "R" (a fork's side file), "F" (a container's) and "X" (a
// container being received).
QString crcSideFilePath(quint32 fileNumber, char kind, const QString &storeRoot);
// Fork "D" or "R" in ADMINWORK (adminWork) or in its .VTD folder; "F" the
// container in FILESETS.
QString storeFilePath(quint32 fileNumber, char fork, bool adminWork, const QString &storeRoot);
QString filesetsIndexPath(const QString &storeRoot);

// Writes the 4-byte big-endian CRC side file and hands it to the web
// server's account ("apache", mode 0660) when there is one. The bytes
// written (4), or -1 when the file cannot be written; a failed write keeps
// the previous side file.
qint32 addCRCFileForFileID(quint32 fileNumber, quint32 crc, char kind, const QString &storeRoot);
// The stored CRC; 0 when there is none or it cannot be read.
quint32 getCRCFromCRCFileForFileID(quint32 fileNumber, char kind, const QString &storeRoot);

namespace VT {

// storeForkPath under the name that the daemon core's callers use.
QString filesetForkFilePath(qint32 fileNumber, char fork, const QString &storeRoot);


} // namespace VT
