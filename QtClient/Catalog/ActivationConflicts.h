#pragma once

#include "QtClient/Catalog/CatalogTables.h"
#include "QtClient/Catalog/ManifestRecordTable.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QtGlobal>

// The tables that the resolution of conflicting activation periods works on.
namespace VT {

// One shared fileset of two records R and W, as seen from R.
struct ConflictEntry
{
    quint32 otherRevision = 0;         // W
    quint32 ownRevision = 0;           // R's revision of the shared fileset
    quint32 otherRevisionOfShared = 0; // W's revision of the shared fileset

    bool operator==(const ConflictEntry &other) const
    {
        return otherRevision == other.otherRevision && ownRevision == other.ownRevision
            && otherRevisionOfShared == other.otherRevisionOfShared;
    }
};

// Revision to the fileset IDs it needs, each with the revision it needs of
// it: its own fileset ID to itself, then each dependency's (a later
// dependency of the same fileset wins).
using ActivationSets = QMap<quint32, QMap<quint32, quint32>>;
ActivationSets activationSetsOf(const ManifestRecordTable &records);

// For every revision, one entry per other revision and shared fileset, by
// ascending other revision, then ascending fileset ID: the order of a walk
// over all pairs in ascending revision order. Built through one bucket of
// revisions per fileset, so the work follows the number of entries rather
// than the number of pairs.
QHash<quint32, QList<ConflictEntry>> conflictListOf(const ActivationSets &sets);

// The period in which a record needs its revision in place, in seconds since
// the epoch: from the latest of its download time, activation time and now,
// up to the earlier of its passive and delete times (0 standing for never,
// 4294967295).
struct ActivationPeriod
{
    quint32 start = 0;
    quint32 end = 0;
};
ActivationPeriod activationPeriodOf(const gpb_client::UserManifestFileset &record, quint32 now);

} // namespace VT
