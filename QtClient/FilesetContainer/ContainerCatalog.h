#pragma once

#include "QtClient/FilesetContainer/FilesetStatus.h"

#include <QSet>
#include <QString>
#include <QtGlobal>

namespace gpb_client {
class FilesetScriptStatus;
}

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

    // The rest has nothing to do for a catalog that keeps no other revisions,
    // script results or kiosk.

    // Adds the folder paths of every other revision that is active or has a
    // due activation.
    virtual void getAllWaitingAndActiveFolders(QSet<QString> &pathSet, quint32 excludedRevisionId);
    // Adds the target paths of the files of every other revision that is
    // active or has a due activation: files another fileset still uses.
    virtual void getAllWaitingAndActivePaths(QSet<QString> &pathSet, quint32 excludedRevisionId);
    // Hands an activated preferences file ("vtcld.newprefs.plist") to the
    // preferences manager.
    virtual void processNewPreferences(const QString &path);
    // Keeps the result of one script or executable run, one per file ID and
    // revision.
    virtual void setFilesetScriptStatus(quint32 revisionId, const gpb_client::FilesetScriptStatus &status);
    virtual void setKioskStatusText(const QString &text);
    // fraction 0..1
    virtual void setKioskProgress(double fraction);
};

} // namespace VT
