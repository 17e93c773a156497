#pragma once

#include "core/SecurityDescriptor.h"

#include <QString>
#include <QtGlobal>

// The metadata of one file-system entry as the entry itself describes it:
// symbolic links are not followed. Nothing is read until the first refresh(),
// which takes a snapshot; later refreshes do nothing, so a record never
// changes once examined (not even when the entry is deleted). Copies are
// independent values. Not thread-safe; give each thread its own record.
class VTFileMetadata
{
public:
    explicit VTFileMetadata(const QString &path = QString());

    // Examines the entry once (lstat). A failed lstat leaves exists false and
    // is not retried by later calls.
    void refresh();

    // Keeps a copy of the descriptor; on Linux nothing on disk changes and the
    // result is always false (a debug message says so).
    bool setSecurityDescriptor(const VT::SecurityDescriptor &descriptor);

    QString path;
    bool exists = false;
    bool isDirectory = false;
    bool isSymLink = false;
    bool isPackage = false;  // never set on Linux
    qint64 size = 0;         // bytes; 0 for a directory
    qint64 resourceSize = 0; // never set on Linux
    QString symLinkTarget;
    quint32 creationTime = 0;     // seconds since the epoch (low 32 bits of the status-change time)
    quint32 modificationTime = 0; // seconds since the epoch (low 32 bits)
    quint32 ownerId = 0;
    quint32 groupId = 0;
    quint32 mode = 0; // file type and permission bits
    VT::SecurityDescriptor securityDescriptor;
    bool loaded = false;
};
