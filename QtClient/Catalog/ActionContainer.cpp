/*
 * Builds a worklist action from its stored record fields and its scheduling data, and turns it
 * into text for logs and for display. Construction keeps the due time twice, in the record and as
 * initialTime, so a later change of the record's time leaves the first value readable. The time
 * slot test passes the stored text on and remembers no answer.
 */
#include "QtClient/Catalog/ActionContainer.h"

#include "QtClient/Catalog/AllowedTimeslots.h"

#include <QCoreApplication>
#include <QStringList>

namespace VT {

ActionContainer::ActionContainer(quint32 time, ActionType type, quint32 revisionId, quint32 version, quint32 filesetId,
                                 const QString &name, const QString &revisionName,
                                 const ActionDependencies &dependencies, bool updateSelf, quint32 rebootDeadline,
                                 quint32 associationId, quint32 distanceToTarget, const std::string &allowedTimeslots)
    : ActionRecord{time, type, revisionId, version, filesetId}
    , name(name)
    , revisionName(revisionName)
    , initialTime(time)
    , dependencies(dependencies)
    , updateSelf(updateSelf)
    , rebootDeadline(rebootDeadline)
    , associationId(associationId)
    , distanceToTarget(distanceToTarget)
    , allowedTimeslots(allowedTimeslots)
{ }

ActionContainer::~ActionContainer() = default;

QString ActionContainer::description() const
{
    // Only the revision IDs of the dependencies are listed, in list order, without version or
    // fileset ID.
    QStringList ids;
    ids.reserve(dependencies.size());
    for (const ActionDependency &d : dependencies)
        ids.append(QString::number(d.revisionId));
    // The last three strings go in through one arg call, which replaces its markers in a single
    // pass, so a fileset name that itself contains "%9" is not taken for a marker.
    return QStringLiteral("ActionContainer: type %1/%2, time = %3, fs ID = %4, fs Revision ID = %5, fs Version = %6, "
                          "name = %7, revision name = %8, dependencies = [%9]")
        .arg(int(type))
        .arg(actionTypeName(type))
        .arg(time)
        .arg(filesetId)
        .arg(revisionId)
        .arg(version)
        .arg(name, revisionName, ids.join(QStringLiteral(", ")));
}

QString ActionContainer::displayName() const
{
    // An empty name adds neither text nor comma: fileset 7 and revision 12 without names give
    // "Fileset ID 7, revision ID 12" when untranslated, while the name "Fonts" gives "Fileset
    // Fonts, ID 7, ...".
    const auto named = [](const QString &text) { return text.isEmpty() ? text : text + QStringLiteral(", "); };
    return QCoreApplication::translate("VT::ActionContainer", "Fileset ") + named(name) + QStringLiteral("ID ")
           + QString::number(filesetId) + QStringLiteral(", ")
           + QCoreApplication::translate("VT::ActionContainer", "revision ") + named(revisionName)
           + QStringLiteral("ID ") + QString::number(revisionId);
}

bool ActionContainer::isAllowedNow() const
{
    // The clock is read anew at each call, so two calls around a slot's edge can differ.
    return isInsideAllowedTimeslot(allowedTimeslots, false);
}

} // namespace VT
