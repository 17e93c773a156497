#pragma once

#include <QString>
#include <QtGlobal>

namespace VT {

// The part of a worklist action that the catalog file stores in its fixed
// record. A plain record: no virtual functions.
struct ActionRecord
{
    // 32 bits in memory, 16 bits in the catalog file. A value outside 0..6
    // can only come from a damaged or foreign file.
    enum ActionType : qint32 {
        CheckRequirements = 0,
        DownloadFiles = 1,
        ActivateFiles = 2,
        MakeFilesPassive = 3,
        DeleteFiles = 4,
        UpdateFileset = 5,
        UpdateFilesetDependencies = 6,
    };

    quint32 time = 0; // seconds since the epoch when the action falls due; 0: at once
    ActionType type = CheckRequirements;
    quint32 revisionId = 0;
    quint32 version = 0;
    quint32 filesetId = 0;

    // The translated name of a type; empty outside 0..6.
    static QString actionTypeName(int type);
    // Whether the type is one of 0..6.
    static bool isKnownType(int type);
    // Rank at equal due time: lower runs first. Only for known types.
    static int sortPriority(int type);
    // Whether actions of the type wait for their allowed time slots.
    static bool isSubjectToTimeslots(int type);
};

} // namespace VT
