#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QtGlobal>

namespace VT {

// Records of the catalog's in-memory tables that manifest intake rebuilds
// and the status reports read. None is kept in the catalog file.

// What the manifests say of a revision as a dependency.
struct DependencyRecord
{
    bool neededAsDependency = false; // some manifest record lists it as a dependency
    bool assignedDirectly = false;   // it is itself a manifest record
    QSet<quint32> dependents;        // the revisions that list it as a dependency
    QList<quint32> dependencies;     // its own dependency revisions, in the order first met
};

// A revision held back by conflicting activation periods.
struct ConflictRecord
{
    quint32 triggerAssociationId = 0;
    // The revisions involved, each true when it is the dependency shared
    // with an accepted record that held this one back.
    QHash<quint32, bool> members;
};

// The App Store licence association of a revision.
struct LicenseAssociation
{
    quint32 applinkId = 0;
    qint32 status = 0;            // a fileset status
    qint32 licenseAssignment = 0; // gpb_server::LicenseAssignmentType
    bool kiosk = false;
};

// A single-apply device-management configuration superseded by another of
// its type.
struct SupersededConfiguration
{
    quint32 version = 0;
    quint32 associationId = 0;
};

} // namespace VT
