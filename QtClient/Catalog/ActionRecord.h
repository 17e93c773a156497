#pragma once

#include <QList>
#include <QString>

namespace VT {

// One action of the catalog's worklist.
struct ActionRecord
{
    enum Type : int {
        CheckRequirements,
        DownloadFiles,
        ActivateFiles,
        MakeFilesPassive,
        DeleteFiles,
        UpdateFileset,
        UpdateDependencies,
    };

    struct Dependency
    {
        quint32 filesetId = 0;
        quint32 revisionId = 0;
        QString version;
    };

    Type type = CheckRequirements;
    qint64 scheduledTime = 0; // seconds since the epoch; 0: immediately
    quint32 filesetId = 0;
    quint32 revisionId = 0;
    QList<Dependency> pendingDependencies;

    // The translated name of an action type.
    static QString actionTypeName(Type type);
};

} // namespace VT
