#pragma once

#include "QtClient/Catalog/ActionDependency.h"
#include "QtClient/Catalog/ActionRecord.h"

#include <QString>

#include <memory>
#include <string>

namespace VT {

// One action of the worklist: the stored record plus names, dependencies
// and scheduling data. Held by shared pointer, so an action removed from
// the worklist while its handler runs lives until the handler returns.
// Main thread only.
class ActionContainer : public ActionRecord
{
public:
    ActionContainer(quint32 time, ActionType type, quint32 revisionId, quint32 version, quint32 filesetId,
                    const QString &name, const QString &revisionName, const ActionDependencies &dependencies,
                    bool updateSelf, quint32 rebootDeadline, quint32 associationId, quint32 distanceToTarget,
                    const std::string &allowedTimeslots);
    virtual ~ActionContainer();

    QString name;
    QString revisionName;
    quint32 initialTime;           // the due time given at construction; never postponed
    bool waitingForTornel = false; // delayed to wait for a caching server
    ActionDependencies dependencies;
    bool updateSelf;        // updateFileset: the fileset itself too, not only its dependencies
    quint32 rebootDeadline; // seconds since the epoch; 0: none
    quint32 associationId;
    quint32 distanceToTarget;
    std::string allowedTimeslots; // iCalendar text; empty: no restriction

    // "ActionContainer: type %1/%2, time = %3, ..." for logs.
    QString description() const;
    // "Fileset <name>, ID <fileset ID>, revision <revision name>, ID
    // <revision ID>", each name with its comma only when it is not empty;
    // the words translated in context "VT::ActionContainer".
    QString displayName() const;
    // Whether the allowed time slots contain the current local time.
    bool isAllowedNow() const;
};

using ActionContainerPtr = std::shared_ptr<ActionContainer>;

} // namespace VT
