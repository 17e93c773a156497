#pragma once

#include "servers/ServerWorkItem.h"
#include "transfer/ServerWorkItemNetwork.h"

#include <QByteArray>
#include <QList>

namespace VT {

// Limits on what a peer states before anything of it is read.
constexpr qint32 kMaxPropertiesRequestBytes = 16 * 1024 * 1024; // 16 MiB
constexpr qint32 kMaxDownloadAllRecords = 1 << 20;              // 48 MiB of records
// File data move in pieces of this size.
constexpr qint64 kServeChunkBytes = 524288; // 512 KiB

// Answers one work item on its socket (worker thread): "FSpt" fileset
// properties, "dLAF" every listed fork of a fileset, any other code one
// fork or container. The store is the one of the engine's settings.
void workerThreadProcessRequest(ServerWorkItem &item);
void workerThreadSendAllFilesetProperties(ServerWorkItem &item);
void workerThreadSendAllFilesetFiles(ServerWorkItem &item);

// The used fields of 48-byte big-endian records, in host order; the bytes
// the engine does not use are left zero. A trailing partial record is
// ignored.
QList<ServerWorkItemNetwork> decodeWorkItemRecords(const QByteArray &bytes);

} // namespace VT
