#pragma once

#include "QtClient/FilesetContainer/File.h"

#include <QMap>
#include <QtGlobal>

namespace VT {

// How a fileset container gets files of its revision into the data store
// again (files that could not be activated, that verification found missing
// or changed, or that an update adds): through the server connection, which
// the catalog hands to its containers. Main thread; blocks while it runs.
class FilesetFileFetcher
{
public:
    // Results besides 0 (every file stored and checked): the fileset status
    // values 9 (disk full) and 12 (files not found), 30 (shutting down), -5
    // (upstream busy) and -32 (try again later).
    static constexpr qint32 kFilesNotFound = 12;

    virtual ~FilesetFileFetcher();

    // Stores the data of every listed file (file ID to record) as its
    // passive copy, <data root>/VT<file ID>.
    virtual qint32 downloadSubsetofFilesetFiles(quint32 revisionId, quint32 version,
                                                const QMap<quint32, FilePtr> &files) = 0;
};

} // namespace VT
