// The catalog's consistency checks: inventory revisions left half-done with
// no action to finish them, and downloads their revision's state blocks.
#include "QtClient/Catalog/Catalog.h"

#include "core/Log.h"

#include <algorithm>

namespace VT {

namespace {

// Brings the inventory and the list of pending actions back into agreement. Half-done revisions
// that no relevant action covers are dropped from the inventory first, for downloads and then for
// activations. After that, download actions are checked the other way round, against the inventory
// as it now stands, so a revision just dropped counts as missing there. The list helpers only
// build log text; revision numbers are sorted because a set has no fixed order.
QString revisionList(const QSet<quint32> &revisions)
{
    QList<quint32> sorted(revisions.cbegin(), revisions.cend());
    std::sort(sorted.begin(), sorted.end());
    QStringList texts;
    texts.reserve(sorted.size());
    for (quint32 id : std::as_const(sorted))
        texts.append(QString::number(id));
    return texts.join(QStringLiteral(", "));
}

QString dependencyList(const ActionDependencies &dependencies)
{
    QStringList texts;
    texts.reserve(dependencies.size());
    for (const ActionDependency &d : dependencies)
        texts.append(d.text());
    return texts.join(QStringLiteral(", "));
}

} // namespace

// Starts from each inventory revision the predicate accepts and strikes out those that an action
// may still finish. An empty result means that nothing was left without an action.
QSet<quint32>
Catalog::consistencyRemoveFromInventoryIfBlocked(ActionRecord::ActionType type,
                                                 const std::function<bool(const FilesetContainerPtr &)> &predicate)
{
    QSet<quint32> candidates;
    for (auto it = m_inventory.begin(); it != m_inventory.end(); ++it)
        if (predicate(it.value()))
            candidates.insert(it.key());
    if (candidates.isEmpty())
        return candidates;

    // The actions that may still finish a candidate's work: every update,
    // every action of the type, and every action of the same filesets.
    const QList<ActionContainerPtr> &actions = worklist();
    // Gathered in a pass of its own, since an action can count because of a matching action that
    // comes later in the list.
    QSet<quint32> filesets;
    for (const ActionContainerPtr &a : actions)
        if (a->type == type || a->type == ActionRecord::UpdateFileset)
            filesets.insert(a->filesetId);
    for (const ActionContainerPtr &a : actions) {
        // For a download check, a requirements check on fileset 7 counts only if fileset 7 also
        // has a download or an update action.
        if (a->type != type && a->type != ActionRecord::UpdateFileset && !filesets.contains(a->filesetId))
            continue;
        candidates.remove(a->revisionId);
        // A revision that such an action depends on is spared too, even though the action itself
        // is for another revision.
        for (const ActionDependency &d : a->dependencies)
            candidates.remove(d.revisionId);
        VT_LOG(Log::Debug, QStringLiteral("consistencyRemoveFromInventoryIfBlocked: remove fileset ID %1, revision ID "
                                          "%2, version %3 \ndependencies %4 from list, which is used to delete from "
                                          "_inventory.")
                               .arg(a->filesetId)
                               .arg(a->revisionId)
                               .arg(a->version)
                               .arg(dependencyList(a->dependencies)));
    }

    // Walking the candidates instead of the inventory lets entries be removed without invalidating
    // the loop's iterator.
    for (quint32 revisionId : std::as_const(candidates)) {
        const FilesetContainerPtr c = m_inventory.value(revisionId);
        // A script failure stays for the user to see; it is only listed.
        if (c && c->status() == kStatusScriptFailure)
            continue;
        m_inventory.remove(revisionId);
        m_failedRequirements.remove(revisionId);
    }
    return candidates;
}

// Returns true if any of the three checks found something, and writes one warning for each check
// that did.
bool Catalog::consistencyCheckForDownloadingAndActivatingFilesets()
{
    VT_LOG(Log::Debug, QStringLiteral("%1 called")
                           .arg(QStringLiteral("bool VT::Catalog::consistencyCheckForDownloadingAndActivatingFilesets()")));
    const QSet<quint32> downloading = consistencyRemoveFromInventoryIfBlocked(
        ActionRecord::DownloadFiles, [](const FilesetContainerPtr &c) { return canDownload(c); });
    const QSet<quint32> activating =
        consistencyRemoveFromInventoryIfBlocked(ActionRecord::ActivateFiles, [](const FilesetContainerPtr &c) {
            // Active and passive revisions are excluded explicitly, so that canActivate accepting
            // one does not make it count as half-done.
            return c->status() != kStatusActive && c->status() != kStatusPassive && canActivate(c);
        });

    // Revisions are collected before any action is removed, so the actions are not altered while
    // being walked, and a revision with several download actions is handled once.
    QSet<quint32> blocked;
    for (const ActionContainerPtr &a : actionsOfType(ActionRecord::DownloadFiles)) {
        // While a requirements check is still pending for the revision, its download is not
        // judged, whatever the state.
        if (findAction(ActionRecord::CheckRequirements, a->revisionId))
            continue;
        const FilesetContainerPtr c = m_inventory.value(a->revisionId);
        // A revision with no inventory entry counts as blocked, just like one whose state does not
        // allow a download.
        if (!c || !canDownload(c))
            blocked.insert(a->revisionId);
    }
    for (quint32 revisionId : std::as_const(blocked))
        removeActionsOfRevision(revisionId);

    if (!downloading.isEmpty())
        VT_LOG(Log::Warn, QStringLiteral("Consistency check: filesets being downloaded but with no download action "
                                         "found. Fileset IDs removed from the inventory:\n%1")
                              .arg(revisionList(downloading)));
    if (!activating.isEmpty())
        VT_LOG(Log::Warn, QStringLiteral("Consistency check: filesets being activated but with no activation action "
                                         "found. Fileset IDs removed from the inventory:\n%1")
                              .arg(revisionList(activating)));
    if (!blocked.isEmpty())
        VT_LOG(Log::Warn, QStringLiteral("Consistency check: filesets being downloaded but blocked due to their "
                                         "state. Fileset IDs whose actions were removed:\n%1")
                              .arg(revisionList(blocked)));
    const bool corrected = !downloading.isEmpty() || !activating.isEmpty() || !blocked.isEmpty();
    if (!corrected)
        VT_LOG(Log::Info, QStringLiteral("Consistency check: no downloading / activating inconsistent filesets found [OK]"));
    return corrected;
}

} // namespace VT
