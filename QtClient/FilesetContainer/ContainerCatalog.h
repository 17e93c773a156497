#pragma once

#include "QtClient/FilesetContainer/FilesetStatus.h"

#include <QtGlobal>

namespace VT {

// What a fileset container asks of the catalog that created it. The catalog
// implements it beside QObject; a container whose catalog does not (a
// catalog-less container of a test or a tool) reports nothing.
class ContainerCatalog
{
public:
    virtual ~ContainerCatalog();

    // Reports a revision's status to the server.
    virtual void sendFilesetStatus(FilesetStatusValue status, quint32 revisionId, quint32 version, float progress,
                                   quint32 associationId) = 0;
    // Sets the status on the revision's container, reports it and, with
    // save, saves the catalog file.
    virtual void setFilesetStatus(quint32 revisionId, quint32 version, FilesetStatusValue status, bool save,
                                  quint32 associationId) = 0;
};

} // namespace VT
