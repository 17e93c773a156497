// The catalog's worklist creation: manifest records become actions, and the
// queries and withdrawals every creator of actions uses.
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/LicenceRules.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/PrefManager.h"
#include "security/ClientFingerprint.h"
#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "servers/KioskServerController.h"

#include <algorithm>
#include <initializer_list>

namespace VT {

namespace {

// Turns manifest records into timed actions on the worklist and withdraws actions that no longer
// fit. createWorklistEntries passes once over the records, fills the dependency, licence and kiosk
// tables, and sends each record that is to be assigned down one of two paths, depending on whether
// its revision is in the inventory. Both paths queue through addNewAction, which turns away
// non-critical filesets on an inventory-only client. Kiosk withdrawal and reinstall requests use
// the same queue. The inventory, the worklist and the kiosk tables are shared state, so the order
// of reading, withdrawing and queueing matters throughout.
constexpr quint32 kRecentActivationSlack = 300; // seconds

// Narrowed to 32 unsigned bits so that it compares directly with the manifest's times, without
// mixing signed and unsigned values.
quint32 nowSeconds()
{
    return quint32(Clock::current().nowUtc().toSecsSinceEpoch());
}

bool isInventoryOnlyClient()
{
    return PrefManager::instance()->isInventoryOnly();
}

// Picks out the statuses for which processFilesetInInventory queues the full check, download and
// activate chain again instead of an UpdateFileset action.
bool hasRequirementsFailure(FilesetStatusValue status)
{
    switch (status) {
    case kStatusRequirementsNotMetWinget:
    case kStatusRequirementsNotMetScript:
    case kStatusRequirementsNotMetMemory:
    case kStatusRequirementsNotMetSystemVersion:
    case kStatusRequirementsNotMetArchitecture:
    case kStatusMdmOsUpdateNotSupported:
    case kStatusRequirementsNotMetNoRetry:
        return true;
    default:
        return false;
    }
}

// A licence association in one of these states is not asked for again while
// the manifest assigns it the same way.
bool isSettledLicenceStatus(qint32 status)
{
    for (qint32 s : {kStatusLicenseAssociated, kStatusActivating, kStatusLicenseFatalError,
                     kStatusUserMustAcceptInvite, kStatusNoLicenseUser, kStatusLicenseUserRetired,
                     kStatusNoLicenseToken, kStatusNotEnoughLicenses})
        if (status == s)
            return true;
    return false;
}

// The record's dependencies, each revision once, in record order.
ActionDependencies uniqueDependencies(const gpb_client::UserManifestFileset &record)
{
    // Lists are short: a look along the list costs less than a set.
    ActionDependencies list;
    list.reserve(record.dependencies_size());
    // The first entry of a revision wins, even if a later one names another version: (7, v1), (8,
    // v1), (7, v2) becomes (7, v1), (8, v1).
    for (const gpb_client::UserFilesetDependency &d : record.dependencies())
        if (std::none_of(list.cbegin(), list.cend(),
                         [&](const ActionDependency &e) { return e.revisionId == d.fileset_revision_id(); }))
            list.append({d.fileset_revision_id(), d.version(), d.fileset_id()});
    return list;
}

// Copies only what the record itself says of the offer. Status, distance, association and licence
// assignment stay unset, and callers add those they need. Dependencies are copied as listed,
// duplicates included.
gpb_kiosk::KioskFileset kioskFilesetOf(const gpb_client::UserManifestFileset &record)
{
    gpb_kiosk::KioskFileset k;
    k.set_fileset_revision_id(record.revision_id());
    k.set_fileset_id(record.id());
    k.set_version(record.version());
    k.mutable_kiosk_info()->set_title(record.fileset_name());
    for (const gpb_client::UserFilesetDependency &d : record.dependencies()) {
        gpb_kiosk::KioskFilesetDependency *out = k.add_dependencies();
        out->set_fileset_revision_id(d.fileset_revision_id());
        out->set_version(d.version());
        out->set_fileset_id(d.fileset_id());
    }
    // Copied only when present, so that a record without a deadline does not become one with a
    // deadline of 0. recordOfKioskFileset keeps the same distinction on the way back.
    if (record.has_reboot_deadline_time())
        k.set_reboot_deadline_date(record.reboot_deadline_time());
    return k;
}

// The manifest record a kiosk offer came from, rebuilt from the offer when
// the table has none (it then has no times, so no active period).
gpb_client::UserManifestFileset recordOfKioskFileset(const ManifestRecordTable &records,
                                                     const gpb_kiosk::KioskFileset &k)
{
    // The table's record is preferred because it carries the activation and deletion times, which
    // an offer does not hold.
    const auto found = records.constFind(k.fileset_revision_id());
    if (found != records.cend())
        return *found;
    gpb_client::UserManifestFileset record;
    record.set_revision_id(k.fileset_revision_id());
    record.set_version(k.version());
    record.set_id(k.fileset_id());
    record.set_kiosk(true);
    record.set_fileset_name(k.kiosk_info().title());
    for (const gpb_kiosk::KioskFilesetDependency &d : k.dependencies()) {
        gpb_client::UserFilesetDependency *out = record.add_dependencies();
        out->set_fileset_revision_id(d.fileset_revision_id());
        out->set_version(d.version());
        out->set_fileset_id(d.fileset_id());
    }
    if (k.has_reboot_deadline_date())
        record.set_reboot_deadline_time(k.reboot_deadline_date());
    return record;
}

QString idList(const QList<quint32> &ids)
{
    QStringList texts;
    texts.reserve(ids.size());
    for (quint32 id : ids)
        texts.append(QString::number(id));
    return texts.join(QStringLiteral(", "));
}

} // namespace

QList<ActionContainerPtr> Catalog::actionsOfType(int type) const
{
    QList<ActionContainerPtr> found;
    for (const ActionContainerPtr &a : worklist())
        if (a->type == type)
            found.append(a);
    return found;
}

// Narrows the revision's own actions by type, so the cost depends on that revision's actions and
// not on the whole worklist.
QList<ActionContainerPtr> Catalog::actionsOfRevisionAndType(quint32 revisionId, int type) const
{
    QList<ActionContainerPtr> found = actionsOfRevision(revisionId);
    found.removeIf([type](const ActionContainerPtr &a) { return a->type != type; });
    return found;
}

// Keeps the revision's actions that list the given dependency, in whatever version. An action
// without dependencies is dropped, because none_of is true for an empty list.
QList<ActionContainerPtr> Catalog::actionsOfRevisionWithDependency(quint32 revisionId,
                                                                   quint32 dependencyRevisionId) const
{
    QList<ActionContainerPtr> found = actionsOfRevision(revisionId);
    found.removeIf([dependencyRevisionId](const ActionContainerPtr &a) {
        return std::none_of(a->dependencies.cbegin(), a->dependencies.cend(), [&](const ActionDependency &d) {
            return d.revisionId == dependencyRevisionId;
        });
    });
    return found;
}

void Catalog::removeActionsOfRevision(quint32 revisionId)
{
    for (const ActionContainerPtr &a : actionsOfRevision(revisionId))
        removeAction(a);
}

void Catalog::removeActionsOfRevisionAndType(quint32 revisionId, int type)
{
    for (const ActionContainerPtr &a : actionsOfRevisionAndType(revisionId, type))
        removeAction(a);
}

void Catalog::removeActionsOfRevisionAndTypes(quint32 revisionId,
                                              std::initializer_list<ActionRecord::ActionType> types)
{
    // A revision without indexed actions is the cheap way out, before a list is built and
    // searched.
    if (!m_actionsByRevision.contains(revisionId))
        return;
    for (const ActionContainerPtr &a : actionsOfRevision(revisionId))
        if (std::find(types.begin(), types.end(), a->type) != types.end())
            removeAction(a);
}

// The period includes its start and excludes its end. With activate 100 and remove 200 it holds
// from 100 to 199 and has ended at 200. A remove time of 0 means that the period has no end, and
// an activate time of 0 that it has already begun.
bool Catalog::isInActivePeriod(const gpb_client::UserManifestFileset &record, quint32 now)
{
    const quint32 activate = record.activate_time();
    const quint32 remove = record.delete_time();
    // Without this test a record with neither time would pass the comparison below and count as
    // active for good. Offers rebuilt by recordOfKioskFileset have no times and rely on the answer
    // being false.
    if (activate == 0 && remove == 0)
        return false;
    return now >= activate && (remove == 0 || now < remove);
}

// Handles each record in a fixed order: licence association, dependency table, then either the
// non-kiosk or the kiosk path. Non-kiosk records are always assigned. Kiosk records become offers,
// and are assigned only when the revision is already active here or replaces one that the user
// installed.
void Catalog::createWorklistEntries(const ManifestRecordTable &records, QSet<quint32> &processed,
                                    const InstalledKioskMap &installedKiosk, KioskStatusTable &kioskStatuses,
                                    QSet<quint32> *licenceSnapshot)
{
    const quint32 now = nowSeconds();
    const bool inventoryOnly = isInventoryOnlyClient();
    // Holds fileset IDs of the non-kiosk records met so far, so it covers only one of the two
    // possible orders. If the kiosk record comes later, it is refused by this set; if it came
    // first, the non-kiosk record withdraws the offer already made.
    QSet<quint32> assignedFilesets;
    // Fileset IDs, not revision IDs: it marks filesets for which a kiosk revision was already
    // assigned in this pass, so that another revision does not replace the installed one as well.
    QSet<quint32> kioskHandled;
    // Room for the records and about as many dependencies, so that the
    // tables do not grow step by step through a large intake.
    processed.reserve(processed.size() + 2 * records.size());
    m_dependencyTable.reserve(m_dependencyTable.size() + 2 * records.size());
    m_dependencyMaps.dependencyMap.reserve(m_dependencyMaps.dependencyMap.size() + records.size());
    m_dependencyMaps.dependingMap.reserve(m_dependencyMaps.dependingMap.size() + records.size());
    // The kiosk offers by fileset, so that a non-kiosk record finds those of
    // its fileset without a pass over all offers.
    QMultiHash<quint32, quint32> kioskByFileset;
    // This index mirrors m_kioskFilesets, so an offer added or withdrawn during the pass must be
    // changed in both.
    for (auto it = m_kioskFilesets.cbegin(); it != m_kioskFilesets.cend(); ++it)
        kioskByFileset.insert(it->fileset_id(), it.key());

    // What a record that gets actions does (a non-kiosk record, or a kiosk
    // record the user has installed).
    const auto assign = [&](const gpb_client::UserManifestFileset &record) {
        // The dependencies count as processed (nothing reads the set
        // before the pass ends).
        for (const gpb_client::UserFilesetDependency &d : record.dependencies()) {
            processed.insert(d.fileset_revision_id());
            if (d.revision_selected_by_default())
                m_selectedByDefault.insert(d.fileset_revision_id());
        }
        const QString name = QString::fromStdString(record.fileset_name());
        const QString revisionName = QString::fromStdString(record.fileset_revision_name());
        // Decided by revision, not by fileset. A new revision of a fileset that is installed in
        // another revision therefore takes the path for filesets not in the inventory.
        if (m_inventory.contains(record.revision_id()))
            processFilesetInInventory(record, name, revisionName);
        else
            processFilesetNotInInventory(record, name, revisionName);
        processed.insert(record.revision_id());
    };

    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        const gpb_client::UserManifestFileset &record = *it;
        const quint32 revisionId = record.revision_id();
        VT_LOG(Log::Debug, QStringLiteral("[%1] Fileset ID %2, revision ID %3, LicenseAssignment %4, AppLinkType %5")
                               .arg(QStringLiteral("createWorklistEntries"))
                               .arg(record.id())
                               .arg(revisionId)
                               .arg(int(record.license_assignment()))
                               .arg(record.applink_type()));
        recordDependencies(record);

        if (record.applink_id() != 0) {
            // App Store records (dropped by manifest intake on this platform).
            const LicenseAssociation known = m_licenseAssociations.value(revisionId);
            // An unknown revision yields a default association with applinkId 0 and so is not
            // settled. A changed licence assignment also makes a known one unsettled, whatever its
            // status.
            const bool settled = known.applinkId != 0 && isSettledLicenceStatus(known.status)
                                 && known.licenseAssignment == int(record.license_assignment());
            if (!settled) {
                // Only Mac and universal applications ask for an association. Other link types get
                // a fixed status that is not among the settled ones, so they come through here
                // again on the next pass.
                const qint32 status =
                    record.applink_type() == kAppStoreMacApplication
                            || record.applink_type() == kAppStoreUniversalApplication
                        ? createLicenseAssociation(revisionId, record.applink_id(),
                                                   ClientFingerprint::instance()->fingerprint(), record.kiosk(),
                                                   int(record.license_assignment()))
                        : qint32(kStatusNotALicensedApplication);
                LicenseAssociation &association = m_licenseAssociations[revisionId];
                association.status = status;
                association.applinkId = record.applink_id();
                association.licenseAssignment = int(record.license_assignment());
                association.kiosk = record.kiosk();
            }
        }

        // What remains in the snapshot after the pass are the revisions for which this table had
        // no record.
        if (licenceSnapshot)
            licenceSnapshot->remove(revisionId);
        QList<quint32> firstMet;
        firstMet.reserve(record.dependencies_size());
        for (const gpb_client::UserFilesetDependency &d : record.dependencies()) {
            VT_LOG(Log::Debug, QStringLiteral("Fileset ID %1, revision ID %2 has dependency fileset ID %3, revision ID %4")
                                   .arg(record.id())
                                   .arg(revisionId)
                                   .arg(d.fileset_id())
                                   .arg(d.fileset_revision_id()));
            DependencyRecord &dependency = m_dependencyTable[d.fileset_revision_id()];
            dependency.neededAsDependency = true;
            dependency.dependents.insert(revisionId);
            // A revision listed twice in one record is kept once. The short list is searched
            // instead of using a set because the order first met must survive.
            if (!firstMet.contains(d.fileset_revision_id()))
                firstMet.append(d.fileset_revision_id());
        }
        // Taken after the dependencies' records: an insertion may move it.
        DependencyRecord &own = m_dependencyTable[revisionId];
        own.assignedDirectly = true;
        own.dependencies.append(firstMet);
        if (record.revision_selected_by_default())
            m_selectedByDefault.insert(revisionId);

        if (!record.kiosk()) {
            assignedFilesets.insert(record.id());
            // A separate list of values, which lets the loop remove entries from the index while
            // it runs.
            const QList<quint32> sameFileset = kioskByFileset.values(record.id());
            for (quint32 kioskRevision : sameFileset) {
                const auto offer = m_kioskFilesets.constFind(kioskRevision);
                if (offer == m_kioskFilesets.cend())
                    continue;
                const gpb_client::UserManifestFileset kioskRecord = recordOfKioskFileset(records, *offer);
                // An offer within its own active period stays available beside the non-kiosk
                // assignment of the same fileset.
                if (isInActivePeriod(kioskRecord, now))
                    continue;
                markKioskFilesetUnavailable(kioskRecord, installedKiosk);
                // Offer, index entry and status go together, or a later record of the fileset
                // would meet a half-removed offer. The removal invalidates the iterator, which is
                // not used after this point; kioskRecord is a separate copy.
                m_kioskFilesets.remove(kioskRevision);
                kioskByFileset.remove(record.id(), kioskRevision);
                kioskStatuses.remove(kioskRevision);
            }
            assign(record);
            continue;
        }

        // The counterpart of the withdrawal above, for a kiosk record met after the non-kiosk one.
        // It is marked unavailable before an offer or a status is made for it.
        if (assignedFilesets.contains(record.id()) && !isInActivePeriod(record, now)) {
            markKioskFilesetUnavailable(record, installedKiosk);
            continue;
        }
        const auto association = m_licenseAssociations.constFind(revisionId);
        // A known licence association decides the status shown in the kiosk; without one, the
        // revision is simply available.
        const FilesetStatusValue status =
            association != m_licenseAssociations.cend() ? association->status : kStatusAvailableInKiosk;
        // An inventory-only client gets no offers, but the branches below still run, and one of
        // them reports the inventory-only status instead.
        if (!inventoryOnly) {
            gpb_kiosk::KioskFileset offer = kioskFilesetOf(record);
            offer.set_status(KioskServerController::toKioskFilesetStatus(status));
            offer.set_distance(record.distance_to_target());
            offer.set_trigger_association_id(record.association_id());
            offer.set_license_assignment(record.license_assignment());
            m_kioskFilesets.insert(revisionId, offer);
            kioskByFileset.insert(record.id(), revisionId);
        }
        const FilesetContainerPtr installed = m_inventory.value(revisionId);
        // An active revision is assigned even if installedKiosk does not list its fileset, so that
        // it goes on following the manifest.
        if (installed && installed->isActive()) {
            kioskHandled.insert(record.id());
            assign(record);
        } else if (!installedKiosk.contains(record.id())) {
            kioskStatuses.insert(revisionId, inventoryOnly ? FilesetStatusValue(kStatusInventoryOnly) : status);
            // The user has not installed this fileset, so actions still waiting for the revision
            // must not carry out an installation nobody chose.
            removeActionsOfRevision(revisionId);
        } else if (!kioskHandled.contains(record.id()) && !records.contains(installedKiosk.value(record.id()))) {
            // A newer kiosk revision replaces the one the user installed.
            m_kioskInstalled.insert(revisionId);
            // Suppose the user installed revision 40 of fileset 9, and the table now holds 41 and
            // 42 but not 40. The first of the two that the pass meets is assigned, and this entry
            // keeps the other from being assigned too.
            kioskHandled.insert(record.id());
            assign(record);
        }
    }
}

// Puts the record's four times into a workable order, then queues the chain of check, download and
// activate, with passive and delete actions if their times lie ahead. It leaves without queueing
// when the revision would be due now but its passive or delete time has already passed.
void Catalog::processFilesetNotInInventory(const gpb_client::UserManifestFileset &record, const QString &name,
                                           const QString &revisionName)
{
    const quint32 revisionId = record.revision_id();
    const bool critical = record.critical_level() != 0;
    // The waiting actions go as well, since they may have been queued before the client became
    // inventory-only.
    if (isInventoryOnlyClient() && !critical) {
        removeActionsOfRevision(revisionId);
        setStatusForRevision(revisionId, record.version(), kStatusInventoryOnly, true, record.association_id(),
                             __FILE__, __LINE__);
        return;
    }

    // Unsigned 32-bit arithmetic throughout, as the server's times are.
    const quint32 now = nowSeconds();
    // A time in the past becomes 0, so the branches below need only ask whether it is 0. With now
    // at 1000, a download time of 900 becomes 0 and an activate time of 1200 stays.
    quint32 download = record.download_time() < now ? 0 : record.download_time();
    quint32 activate = record.activate_time() < now ? 0 : record.activate_time();
    quint32 passive = record.passive_time();
    quint32 remove = record.delete_time();
    // Captures by reference, so it sees the activate time after it has been moved. With now 1000,
    // activate 2001, passive 1500 and remove 1800, passive becomes 2002 and remove 2003. If
    // passive is 0 or past, neither value is touched.
    const auto passiveAndDelete = [&] {
        if (passive > now) {
            if (passive < activate)
                passive = activate + 1;
            if (remove > now && remove < passive)
                remove = passive + 1;
        }
    };
    // Activation may not come before the download: with download 2000, an activate time of 1500,
    // or of 0, becomes 2001.
    if (download != 0) {
        if (activate < download)
            activate = download + 1;
        passiveAndDelete();
    } else if (activate != 0) {
        passiveAndDelete();
    } else {
        // Download and activation are both due here, so a revision whose passive or delete time
        // has come would be fetched only to be put away again.
        if (passive != 0 && passive <= now)
            return;
        if (remove != 0 && remove <= now)
            return;
        // Deletion has to follow the passive step: with now 1000, passive 3000 and remove 2500,
        // remove becomes 3001.
        if (remove > now && remove < passive)
            remove = passive + 1;
    }

    VT_LOG(Log::Debug, QStringLiteral("mdmInformationUpdated flag is set to false by processing fileset not in inventory"));
    setMdmInformationUpdated(false);

    const ActionDependencies dependencies = uniqueDependencies(record);
    ActionDependencies toUpdate;
    for (const ActionDependency &d : dependencies) {
        const FilesetContainerPtr installed = m_inventory.value(d.revisionId);
        // Only a dependency that is installed in another version counts as an update. One that is
        // not installed is left out here, but is still in the full list that the other actions
        // carry.
        if (installed && installed->version() != d.version) {
            toUpdate.append(d);
            VT_LOG(Log::Debug, QStringLiteral("[%1] Dependency fileset ID %2, revision ID %3, version %4 scheduled to be updated")
                                   .arg(QStringLiteral("processFilesetNotInInventory"))
                                   .arg(d.filesetId)
                                   .arg(d.revisionId)
                                   .arg(d.version));
        }
    }

    // Withdrawn before the new chain is queued, so that actions with an earlier version or earlier
    // times do not remain beside it.
    removeActionsOfRevisionAndTypes(revisionId, {ActionRecord::UpdateFileset, ActionRecord::UpdateFilesetDependencies,
                                                 ActionRecord::CheckRequirements, ActionRecord::DownloadFiles,
                                                 ActionRecord::ActivateFiles});

    // Fixes what the record's actions have in common; time, type, dependency list and reboot
    // deadline are what differ between them.
    const auto queue = [&](quint32 time, ActionRecord::ActionType type, const ActionDependencies &list,
                           quint32 rebootDeadline) {
        addNewAction(time, record.allowed_timeslot(), type, revisionId, record.version(), record.id(), critical, name,
                     revisionName, list, record.association_id(), record.distance_to_target(), true, rebootDeadline);
    };
    // The requirements check is queued first and shares its time with the download. It is the only
    // action of this chain that carries the reboot deadline; the others get 0.
    queue(download, ActionRecord::CheckRequirements, dependencies, record.reboot_deadline_time());
    if (!toUpdate.isEmpty())
        queue(download, ActionRecord::UpdateFilesetDependencies, toUpdate, 0);
    queue(download, ActionRecord::DownloadFiles, dependencies, 0);
    queue(activate, ActionRecord::ActivateFiles, dependencies, 0);
    // Tests against now again, because a passive time of 0 or one already past can still reach
    // this point when the download or the activation lies ahead.
    if (passive > now)
        queue(passive, ActionRecord::MakeFilesPassive, dependencies, 0);
    if (remove > now)
        queue(remove, ActionRecord::DeleteFiles, dependencies, 0);
}

// Compares the installed container with the record. A different version, or dependencies to fetch,
// leads to an update or a new chain and an early return. Otherwise the container's status decides
// whether a failed or unfinished installation is taken up again, and what remains is to bring the
// passive and delete actions in line with the manifest.
void Catalog::processFilesetInInventory(const gpb_client::UserManifestFileset &record, const QString &name,
                                        const QString &revisionName)
{
    const quint32 revisionId = record.revision_id();
    FilesetContainerPtr container = m_inventory.value(revisionId);
    // A revision can be a key of the inventory and still have no container behind it; there is
    // then nothing to compare.
    if (!container)
        return;
    const quint32 now = nowSeconds();
    const bool critical = record.critical_level() != 0;
    const quint32 download = record.download_time();
    const quint32 activate = record.activate_time();
    quint32 passive = record.passive_time();
    quint32 remove = record.delete_time();

    // The mark flag is only cleared here, and -7 and -32 are plain values
    // that this step tests and sets: nothing here gives them more meaning.
    container->setMarked(false);
    if (container->rebootDeadline() != record.reboot_deadline_time()) {
        container->setRebootDeadline(record.reboot_deadline_time());
        markFilesetChanged(revisionId);
    }
    // A container that takes the manifest's association reports its status
    // again under it.
    const auto takeAssociation = [&](const FilesetContainerPtr &c) {
        // The test keeps an intake with an unchanged association from sending a status report for
        // the revision and each installed dependency.
        if (c->associationId() == record.association_id())
            return;
        c->setAssociationId(record.association_id());
        c->setDistanceToTarget(record.distance_to_target());
        markFilesetChanged(c->revisionId());
        sendFilesetStatus(c->status(), c->revisionId(), c->version(), qint32(0), record.association_id(), __FILE__,
                          __LINE__);
    };
    takeAssociation(container);

    const ActionDependencies all = uniqueDependencies(record);
    ActionDependencies toFetch;
    QList<ActionContainerPtr> dueActivations;
    // Picks activations that are overdue or less than 300 seconds away: with now 10000, one at
    // 10299 counts and one at 10300 does not. They matter only for missing dependencies, so a
    // record without any skips the search.
    if (!all.isEmpty())
        for (const ActionContainerPtr &a : actionsOfRevision(revisionId))
            if (a->type == ActionRecord::ActivateFiles && a->time < now + kRecentActivationSlack)
                dueActivations.append(a);
    for (const ActionDependency &d : all) {
        const FilesetContainerPtr installed = m_inventory.value(d.revisionId);
        if (!installed) {
            // Not fetched again while this revision's activation, due about
            // now, already lists the dependency in that version.
            bool activationDue = false;
            for (const ActionContainerPtr &a : std::as_const(dueActivations))
                for (const ActionDependency &listed : a->dependencies)
                    if (listed.revisionId == d.revisionId && listed.version == d.version)
                        activationDue = true;
            if (!activationDue)
                toFetch.append(d);
            continue;
        }
        // An installed dependency follows the association of the record that needs it, even when
        // its version is already right.
        takeAssociation(installed);
        // Any difference counts, so a dependency is also fetched when the manifest names an older
        // version than the installed one.
        if (installed->version() != d.version) {
            VT_LOG(Log::Debug, QStringLiteral("[%1] Dependency fileset ID %2, revision ID %3, version %4 scheduled to be updated")
                                   .arg(QStringLiteral("processFilesetInInventory"))
                                   .arg(d.filesetId)
                                   .arg(d.revisionId)
                                   .arg(d.version));
            toFetch.append(d);
        }
    }

    const auto queue = [&](quint32 time, ActionRecord::ActionType type, const ActionDependencies &list) {
        addNewAction(time, record.allowed_timeslot(), type, revisionId, record.version(), record.id(), critical, name,
                     revisionName, list, record.association_id(), record.distance_to_target(), true, 0);
    };
    // Uses the manifest's times as they are, without the clamping and shifting that the path for
    // revisions not in the inventory applies.
    const auto queueChain = [&] {
        queue(download, ActionRecord::CheckRequirements, all);
        queue(download, ActionRecord::DownloadFiles, all);
        queue(activate, ActionRecord::ActivateFiles, all);
    };

    const bool same = record.version() == container->version();
    const FilesetStatusValue status = container->status();
    if (!same || !toFetch.isEmpty()) {
        // Has to be read before the removal below, which withdraws the download action and would
        // make the answer false in every case.
        const bool pending = findAction(ActionRecord::DownloadFiles, revisionId) != nullptr;
        removeActionsOfRevisionAndTypes(revisionId, {ActionRecord::CheckRequirements,
                                                     ActionRecord::UpdateFilesetDependencies,
                                                     ActionRecord::DownloadFiles, ActionRecord::ActivateFiles});
        // A container that failed its requirements has no working installation to update, so it
        // falls through to the full chain. It is moved to the failed requirements only when the
        // manifest brings another version.
        if (hasRequirementsFailure(status)) {
            if (!same)
                moveToFailedRequirements(revisionId);
            VT_LOG(Log::Info, QStringLiteral("[%1] Detected %2 with failed requirements. Scheduling it to retry "
                                             "activation with the version %3.")
                                  .arg(QStringLiteral("processFilesetInInventory"), container->displayName(true))
                                  .arg(record.version()));
        } else if (!pending) {
            // The ordinary update: time 0, under the container's own association. The flag is
            // false when the version is the same and only dependencies differ, so the action does
            // not ask for the fileset itself to be updated.
            addNewAction(0, record.allowed_timeslot(), ActionRecord::UpdateFileset, revisionId, record.version(),
                         record.id(), container->isCritical(), name, revisionName, toFetch, container->associationId(),
                         container->distanceToTarget(), !same, 0);
            if (!toFetch.isEmpty())
                addNewAction(0, record.allowed_timeslot(), ActionRecord::UpdateFilesetDependencies, revisionId,
                             record.version(), record.id(), container->isCritical(), name, revisionName, toFetch,
                             container->associationId(), container->distanceToTarget(), true, 0);
            // Ends the step here, so an ordinary update leaves waiting passive and delete actions
            // as they are.
            return;
        } else if (!same) {
            // The older version was never downloaded: the new one takes its
            // place and its whole chain.
            auto replacement = FilesetContainerPtr::create(this, revisionId, record.version(), record.id(), name,
                                                           revisionName, status, qint64(now));
            // These values are not among the arguments of create(). Taken from the record, they
            // match the manifest, so the next intake finds no difference to store and report.
            replacement->setAssociationId(record.association_id());
            replacement->setDistanceToTarget(record.distance_to_target());
            replacement->setRebootDeadline(record.reboot_deadline_time());
            // Takes the place of the older entry under the same key. The local container pointer
            // still holds the older one, which is why the log line below can name it.
            m_inventory.insert(revisionId, replacement);
            VT_LOG(Log::Info, QStringLiteral("[%1] Detected %2 which was not downloaded. Scheduling it to retry "
                                             "activation with the version %3.")
                                  .arg(QStringLiteral("processFilesetInInventory"), container->displayName(true))
                                  .arg(record.version()));
        }
        // Reached in three cases: after failed requirements, after a replaced container, and when
        // a download was pending for the same version but dependencies have to be fetched. The
        // chain withdrawn above is queued afresh in each.
        queueChain();
        if (!toFetch.isEmpty())
            queue(download, ActionRecord::UpdateFilesetDependencies, toFetch);
        return;
    }

    // From here on the version matches and no dependency has to be fetched. These two combinations
    // get another attempt through the whole chain, and the step then carries on to the passive and
    // delete actions.
    const quint32 subType = filesetSubType(container->properties());
    if ((subType == kObjectTypeWinUpdateFileset && status == kStatusRequirementsNotMetNoRetry)
        || (subType == kObjectTypeProfileFileset && status == kStatusInstallFailed))
        queueChain();

    // Can find a dependency even though toFetch is empty, namely one left out because an
    // activation due about now already lists it. The pointer leads into the list all, which lives
    // until the method ends.
    const auto firstMissing = [&]() -> const ActionDependency * {
        for (const ActionDependency &d : all)
            if (!m_inventory.contains(d.revisionId))
                return &d;
        return nullptr;
    };
    const auto missingText = [&](const char *what, const ActionDependency &d) {
        return QStringLiteral("[%1] Adding %2 for %3, version %4 because dependency fileset ID %5, revision ID %6, "
                              "version %7 not in inventory")
            .arg(QStringLiteral("processFilesetInInventory"), QLatin1String(what), container->displayName(true))
            .arg(record.version())
            .arg(d.filesetId)
            .arg(d.revisionId)
            .arg(d.version);
    };
    const bool active = container->isActive();
    // Takes up a failed download again, but only if the manifest sets neither a passive nor a
    // delete time.
    if (!active && (status == kStatusDownloadError || status == kStatusNetworkError) && passive == 0 && remove == 0) {
        setStatusForRevision(revisionId, container->version(), kStatusNetworkErrorTryLater, false,
                             record.association_id(), __FILE__, __LINE__);
        // The requirements check is repeated only when a dependency is missing; the download and
        // the activation are queued in any case.
        if (const ActionDependency *missing = firstMissing()) {
            VT_LOG(Log::Debug, missingText("checkRequirements action", *missing));
            queue(download, ActionRecord::CheckRequirements, all);
        }
        queue(download, ActionRecord::DownloadFiles, all);
        queue(activate, ActionRecord::ActivateFiles, all);
        // The record has neither time, so passive and delete actions left from an earlier manifest
        // must not undo the installation being retried.
        removeActionsOfRevisionAndTypes(revisionId, {ActionRecord::MakeFilesPassive, ActionRecord::DeleteFiles});
        return;
    }
    // The fileset's own files are already here, so activation alone is enough. A missing
    // dependency adds the check and the download, which are queued ahead of it.
    if (!active && (status == kStatusDownloaded || status == kStatusPassive) && passive == 0 && remove == 0) {
        if (const ActionDependency *missing = firstMissing()) {
            VT_LOG(Log::Debug, missingText("checkRequirements and downloadFiles actions", *missing));
            queue(download, ActionRecord::CheckRequirements, all);
            queue(download, ActionRecord::DownloadFiles, all);
        }
        queue(activate, ActionRecord::ActivateFiles, all);
        removeActionsOfRevisionAndTypes(revisionId, {ActionRecord::MakeFilesPassive, ActionRecord::DeleteFiles});
        return;
    }
    // A time of 0 means that the manifest no longer asks for this step, so a waiting action is
    // withdrawn. A container that is already passive gets no further passive action.
    if (passive == 0)
        removeActionsOfRevisionAndType(revisionId, ActionRecord::MakeFilesPassive);
    else if (status != kStatusPassive)
        queue(passive, ActionRecord::MakeFilesPassive, all);
    if (remove == 0) {
        removeActionsOfRevisionAndType(revisionId, ActionRecord::DeleteFiles);
    } else {
        // Keeps deletion after the passive step: passive 3000 and remove 2500 give 3001. With
        // passive 0 the condition cannot hold, and the manifest's time stands.
        if (remove < passive)
            remove = passive + 1;
        queue(remove, ActionRecord::DeleteFiles, all);
    }
}

// The common gate for new actions. On an inventory-only client a non-critical fileset gets the
// inventory-only status instead of an action, and false tells the caller that nothing was queued.
bool Catalog::addNewAction(quint32 time, const std::string &allowedTimeslots, ActionRecord::ActionType type,
                           quint32 revisionId, quint32 version, quint32 filesetId, bool critical, const QString &name,
                           const QString &revisionName, const ActionDependencies &dependencies,
                           quint32 associationId, quint32 distanceToTarget, bool updateSelf, quint32 rebootDeadline)
{
    if (isInventoryOnlyClient() && !critical) {
        setStatusForRevision(revisionId, version, kStatusInventoryOnly, true, associationId, __FILE__, __LINE__);
        return false;
    }
    addAction(std::make_shared<ActionContainer>(time, type, revisionId, version, filesetId, name, revisionName,
                                                dependencies, updateSelf, rebootDeadline, associationId,
                                                distanceToTarget, allowedTimeslots));
    return true;
}

// Records that a kiosk revision is no longer offered, and starts its removal if the user's
// installed revision of that fileset is noted in m_kioskInstalled. It leaves m_kioskFilesets
// alone; createWorklistEntries takes the offer out itself.
void Catalog::markKioskFilesetUnavailable(const gpb_client::UserManifestFileset &record,
                                          const InstalledKioskMap &installedKiosk)
{
    gpb_kiosk::KioskFileset unavailable = kioskFilesetOf(record);
    unavailable.set_status(KioskServerController::toKioskFilesetStatus(kStatusNotInKioskNonKioskInstalled));
    // Looked up by fileset, so the installed revision may differ from the record's.
    // removeKioskFileset then works on the record's revision and queues a deletion only if that
    // one is in the inventory.
    const auto installed = installedKiosk.constFind(record.id());
    if (installed != installedKiosk.cend() && m_kioskInstalled.contains(*installed))
        removeKioskFileset(unavailable);
    gpb_kiosk::KioskFileset &entry = m_unavailableKioskFilesets[record.revision_id()];
    // Merged field by field; the dependency list is the record's, not both.
    if (unavailable.dependencies_size() > 0)
        entry.clear_dependencies();
    // Merging overwrites the single fields that are set, leaves the others as they were, and
    // appends repeated ones. Without the clearing above, each further call would add the same
    // dependencies to the entry again.
    entry.MergeFrom(unavailable);
}

// Withdraws the waiting download and activation, then queues a deletion for a revision in the
// inventory. It returns false when the revision is not there or when addNewAction refuses the
// deletion.
bool Catalog::removeKioskFileset(const gpb_kiosk::KioskFileset &kioskFileset)
{
    const quint32 revisionId = kioskFileset.fileset_revision_id();
    removeActionsOfRevisionAndTypes(revisionId, {ActionRecord::DownloadFiles, ActionRecord::ActivateFiles});
    if (!m_inventory.contains(revisionId))
        return false;
    ActionDependencies removable;
    removableDependencies(
        kioskFileset, [this](quint32 id) { return m_inventory.contains(id); }, removable);
    // A dependency that the user also installed from the kiosk in its own right must stay, so it
    // is taken off the list given to the deletion.
    removable.removeIf([this](const ActionDependency &d) { return m_kioskInstalled.contains(d.revisionId); });
    // Queued with time 0, no time slots and no association. It is passed as not critical, so an
    // inventory-only client reports a status instead of deleting.
    return addNewAction(0, std::string(), ActionRecord::DeleteFiles, revisionId, kioskFileset.version(),
                        kioskFileset.fileset_id(), false, QString::fromStdString(kioskFileset.kiosk_info().title()),
                        QString(), removable, 0, 0, true, 0);
}

// Works in three steps: sort out the requests that can be met, queue a chain for each, and only
// then take the revisions out of the inventory. The chains are built from the containers' versions
// and names, so the inventory has to stay complete until the last one is queued.
void Catalog::processReactivationRequests()
{
    if (m_reinstallRequests.isEmpty())
        return;
    if (Log::isEnabled(Log::Debug)) {
        QStringList lines;
        for (const ReinstallRequest &r : std::as_const(m_reinstallRequests))
            lines.append(QStringLiteral("Top FS %1\tDependencies: [%2]").arg(r.revisionId).arg(idList(r.dependencies)));
        VT_LOG(Log::Debug, QStringLiteral("Reactivations list:\n%1").arg(lines.join(QLatin1Char('\n'))));
    }

    QList<ReinstallRequest> accepted;
    // Maps a top revision to its position in accepted, which both detects a second request and
    // finds the first one's dependencies for the log.
    QHash<quint32, qsizetype> acceptedByTop;
    for (const ReinstallRequest &r : std::as_const(m_reinstallRequests)) {
        const FilesetContainerPtr top = m_inventory.value(r.revisionId);
        // The top revision and each listed dependency must be in the inventory. For a request
        // without dependencies all_of is true, so the top revision alone decides.
        const bool allInstalled =
            top && std::all_of(r.dependencies.cbegin(), r.dependencies.cend(),
                               [this](quint32 id) { return m_inventory.contains(id); });
        if (!allInstalled) {
            VT_LOG(Log::Info, QStringLiteral("Attempted to reactivate fileset id: %1 with dependencies %2 (not in inventory)")
                                  .arg(r.revisionId)
                                  .arg(idList(r.dependencies)));
            continue;
        }
        const FilesetStatusValue status = top->status();
        // In these states the fileset is still on its way or deliberately passive, and a reinstall
        // would cut across that.
        if (status == kStatusDownloading || status == kStatusDownloaded || status == kStatusPassive) {
            VT_LOG(Log::Info, QStringLiteral("Will not reactivate fileset because its status is currently Passive, "
                                             "Downloaded or Downloading: %1 (ID %2). Status: %3")
                                  .arg(top->name())
                                  .arg(r.revisionId)
                                  .arg(status));
            continue;
        }
        // Only accepted requests count as earlier ones, so a request refused above does not block
        // a later one for the same revision. Dependencies of the two are not merged.
        const auto earlier = acceptedByTop.constFind(r.revisionId);
        if (earlier != acceptedByTop.cend()) {
            VT_LOG(Log::Info, QStringLiteral("Reinstall: there is a previous request for fileset %1, with dependencies "
                                             "[%2]. This request has dependencies [%3] and will be ignored")
                                  .arg(r.revisionId)
                                  .arg(idList(accepted.at(*earlier).dependencies), idList(r.dependencies)));
            continue;
        }
        VT_LOG(Log::Debug,
               QStringLiteral("Will reinstall %1 with dependencies [%2]").arg(r.revisionId).arg(idList(r.dependencies)));
        acceptedByTop.insert(r.revisionId, accepted.size());
        accepted.append(r);
    }

    const quint32 now = nowSeconds();
    for (const ReinstallRequest &r : std::as_const(accepted)) {
        const FilesetContainerPtr top = m_inventory.value(r.revisionId);
        ActionDependencies dependencies;
        dependencies.reserve(r.dependencies.size());
        for (quint32 id : r.dependencies) {
            const FilesetContainerPtr c = m_inventory.value(id);
            dependencies.append({id, c->version(), c->filesetId()});
        }
        // A pending update knows newer versions than the inventory, so the reinstall goes straight
        // to them. With version 3 installed and an update to 5 waiting, the chain is queued for 5.
        // A dependency at version 2 becomes 4 if the update lists 4, and stays at 2 if it lists 1.
        quint32 version = top->version();
        const QList<ActionContainerPtr> updates = actionsOfRevisionAndType(r.revisionId, ActionRecord::UpdateFileset);
        if (!updates.isEmpty()) {
            const ActionContainerPtr &last = updates.last();
            version = last->version;
            for (ActionDependency &d : dependencies)
                for (const ActionDependency &listed : last->dependencies)
                    if (listed.revisionId == d.revisionId && listed.version > d.version)
                        d.version = listed.version;
            // The chain below now brings the update's version, so the separate update must not run
            // as well.
            removeActionsOfRevisionAndType(r.revisionId, ActionRecord::UpdateFileset);
        }
        const bool critical = top->isCritical();
        // Queued in the order in which the steps depend on each other. Here all three carry the
        // reboot deadline, unlike the chain built from a manifest record, where only the
        // requirements check does.
        for (ActionRecord::ActionType type :
             {ActionRecord::CheckRequirements, ActionRecord::DownloadFiles, ActionRecord::ActivateFiles})
            addNewAction(now, std::string(), type, r.revisionId, version, top->filesetId(), critical, top->name(),
                         top->revisionName(), dependencies, top->associationId(), top->distanceToTarget(), true,
                         top->rebootDeadline());
    }
    // Forgotten only now: a revision may be the top of one request and a
    // dependency of another.
    for (const ReinstallRequest &r : std::as_const(accepted)) {
        // With its container gone, a revision counts as not in the inventory, so the next intake
        // that assigns it takes that path instead of comparing versions with the old container.
        for (quint32 id : r.dependencies) {
            m_inventory.remove(id);
            m_failedRequirements.remove(id);
        }
        m_inventory.remove(r.revisionId);
        m_failedRequirements.remove(r.revisionId);
    }
    // Clears the refused requests along with the accepted ones. A refused request is not tried
    // again unless it is made anew.
    m_reinstallRequests.clear();
}

} // namespace VT
