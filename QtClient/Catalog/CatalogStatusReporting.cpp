// The catalog's status reporting.
#include "QtClient/Catalog/Catalog.h"

#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "core/Log.h"
#include "transfer/ServerConnection.h"

#include <QDateTime>

namespace VT {

namespace {

// These three values go into the install type field of the status records, so changing a number
// changes what the server receives.
constexpr qint32 kInstallTypeDirect = 0;
constexpr qint32 kInstallTypeKiosk = 1;
constexpr qint32 kInstallTypeDependency = 2;

// add_scripts() appends an empty element owned by the record, and the assignment copies the script
// status into it.
void addScripts(gpb_client::FilesetStatus &record, const QList<gpb_client::FilesetScriptStatus> &scripts)
{
    for (const gpb_client::FilesetScriptStatus &script : scripts)
        *record.add_scripts() = script;
}

} // namespace

// Only reports; the container keeps its status, which setStatusForRevision changes. A revision
// outside the inventory is reported too, since the exception for update filesets needs a container
// to recognise them. The source position serves the trace message alone.
void Catalog::sendFilesetStatus(FilesetStatusValue status, quint32 revisionId, quint32 version, qint32 percentage,
                                quint32 triggerAssociationId, const char *sourceFile, int sourceLine)
{
    // An operating-system update fileset reports only that it is not
    // supported here.
    const FilesetContainerPtr container = m_inventory.value(revisionId);
    if (container && status != kStatusMdmOsUpdateNotSupported
        && filesetSubType(container->properties()) == kObjectTypeMdmOsUpdateFileset)
        return;
    if (Log::isEnabled(Log::Trace))
        VT_LOG(Log::Trace, QStringLiteral("%1 : %2 (%3) set status %4 : %5 from %6:%7")
                               .arg(QStringLiteral("sendFilesetStatus"))
                               .arg(revisionId)
                               .arg(version)
                               .arg(status)
                               .arg(percentage)
                               .arg(QString::fromUtf8(sourceFile ? sourceFile : ""))
                               .arg(sourceLine));
    m_connection->sendFilesetStatusImpl(status, revisionId, version, percentage, triggerAssociationId, false);
}

// Rounds the progress to a whole percentage, so 49.6 is sent as 50. The trace message names this
// place as the source, not the caller's.
void Catalog::sendFilesetStatus(FilesetStatusValue status, quint32 revisionId, quint32 version, float progress,
                                quint32 associationId)
{
    sendFilesetStatus(status, revisionId, version, qint32(qRound(progress)), associationId, __FILE__, __LINE__);
}

// Reports and stores through setStatusForRevision, again with this place as the source position.
void Catalog::setFilesetStatus(quint32 revisionId, quint32 version, FilesetStatusValue status, bool save,
                               quint32 associationId)
{
    setStatusForRevision(revisionId, version, status, save, associationId, __FILE__, __LINE__);
}

// Decides in a fixed order, first match first: installed from the kiosk, then needed by another
// fileset, then direct as the fallback. A revision outside the kiosk that is needed as a
// dependency gives kInstallTypeDependency unless it is also assigned directly; one without an
// entry in the dependency table gives kInstallTypeDirect.
qint32 Catalog::installTypeOf(quint32 revisionId) const
{
    const auto dependency = m_dependencyTable.constFind(revisionId);
    // True only if the table has an entry, so the iterator may be dereferenced further down
    // wherever this holds.
    const bool neededAsDependency = dependency != m_dependencyTable.cend() && dependency->neededAsDependency;
    if (m_kioskFilesets.contains(revisionId)) {
        if (m_kioskInstalled.contains(revisionId))
            return kInstallTypeKiosk;
        // A deleted revision counts as direct even if an active fileset still requires it, so this
        // has to come before that test.
        if (neededAsDependency) {
            const FilesetContainerPtr container = m_inventory.value(revisionId);
            if (container && container->status() == kStatusDeleted)
                return kInstallTypeDirect;
        }
        // For a kiosk offer the user has not installed, being listed as a dependency is not enough
        // at this point: a fileset that needs it must itself be in use.
        if (isRequiredByActiveFileset(revisionId))
            return kInstallTypeDependency;
    }
    if (neededAsDependency)
        return dependency->assignedDirectly ? kInstallTypeDirect : kInstallTypeDependency;
    return kInstallTypeDirect;
}

// Looks at the direct dependents only, without following theirs. A dependent counts when it has a
// container in the inventory and is either active or installed from the kiosk.
bool Catalog::isRequiredByActiveFileset(quint32 revisionId) const
{
    const auto dependency = m_dependencyTable.constFind(revisionId);
    if (dependency == m_dependencyTable.cend() || !dependency->neededAsDependency)
        return false;
    for (quint32 dependent : dependency->dependents) {
        const FilesetContainerPtr container = m_inventory.value(dependent);
        if (container && (container->isActive() || m_kioskInstalled.contains(dependent)))
            return true;
    }
    return false;
}

// Fills the list group by group and changes nothing in the catalog. The groups overlap by design
// only where their tests allow it: kiosk offers and excluded filesets are checked against the
// inventory, conflict members are not, so a revision can have more than one record.
void Catalog::collectFullStatus(gpb_client::FilesetStatusList &list) const
{
    // A record with the fields every group sets; the version only when the
    // group reports one.
    const auto add = [&list, this](quint32 revisionId, FilesetStatusValue status, quint32 triggerAssociationId) {
        // The list owns the record. Its pointer is returned so that a group can add fields or
        // overwrite those set here.
        gpb_client::FilesetStatus *record = list.add_filesetstatus();
        record->set_fs_revision_id(revisionId);
        record->set_status(status);
        record->set_percentage(0);
        record->set_installtype(installTypeOf(revisionId));
        record->set_is_selected_by_default(m_selectedByDefault.contains(revisionId));
        record->set_trigger_association_id(triggerAssociationId);
        return record;
    };

    // 1. The inventory merged with the failed requirements, the inventory's
    // container first where both hold a revision.
    const FilesetRecordMap::Map &inventory = m_inventory.map();
    const FilesetRecordMap::Map &failed = m_failedRequirements.map();
    auto in = inventory.cbegin();
    auto fr = failed.cbegin();
    // A merge of two maps that relies on both iterating in ascending order of revision. With 3 and
    // 7 in the inventory and 3 and 5 among the failed ones, the result is 3 from the inventory,
    // then 5, then 7.
    while (in != inventory.cend() || fr != failed.cend()) {
        FilesetContainerPtr container;
        if (fr == failed.cend() || (in != inventory.cend() && in.key() <= fr.key())) {
            // The duplicate is passed over before the inventory's iterator moves on, while the two
            // keys can still be compared.
            if (fr != failed.cend() && fr.key() == in.key())
                ++fr;
            container = (in++).value();
        } else {
            container = (fr++).value();
        }
        // Status 0 means there is nothing to report for the revision yet.
        if (!container || container->status() == 0)
            continue;
        gpb_client::FilesetStatus *record =
            add(container->revisionId(), container->status(), container->associationId());
        record->set_version(container->version());
        addScripts(*record, scriptStatusesOf(container->revisionId()));
    }

    // 2. Revisions held back by conflicts, and the members of their
    // conflicts they were not held back for.
    for (auto it = m_conflicts.cbegin(); it != m_conflicts.cend(); ++it) {
        const quint32 revisionId = it.key();
        const ConflictRecord &conflict = it.value();
        // A revision that is not a member of its own conflict record is held back through a
        // dependency, and its status says so.
        add(revisionId, conflict.members.contains(revisionId) ? kStatusInConflict : kStatusDependencyInConflict,
            conflict.triggerAssociationId);
        for (auto member = conflict.members.cbegin(); member != conflict.members.cend(); ++member) {
            // The revision itself already has its record. For revision 10 with members 10, 11
            // marked true and 12 marked false, records are written for 10 and 12.
            if (member.key() == revisionId || member.value())
                continue;
            gpb_client::FilesetStatus *record = add(member.key(), kStatusInConflict, conflict.triggerAssociationId);
            // Replaces what installTypeOf found, as a member is reported here as a dependency
            // whatever its own assignment.
            record->set_installtype(kInstallTypeDependency);
            record->set_is_selected_by_default(false);
        }
    }

    // 3. Kiosk offers not installed.
    for (auto it = m_kioskFilesets.cbegin(); it != m_kioskFilesets.cend(); ++it) {
        // Offers that are in the inventory belong to the first group.
        if (inventory.contains(it.key()))
            continue;
        const auto licence = m_licenseAssociations.constFind(it.key());
        // The status of a licence association takes precedence over plain availability.
        const FilesetStatusValue status =
            licence != m_licenseAssociations.cend() ? licence->status : FilesetStatusValue(kStatusAvailableInKiosk);
        gpb_client::FilesetStatus *record = add(it.key(), status, it->trigger_association_id());
        record->set_version(it->version());
        addScripts(*record, scriptStatusesOf(it.key()));
    }

    // 4. Kiosk filesets a non-kiosk revision keeps from the kiosk.
    for (auto it = m_unavailableKioskFilesets.cbegin(); it != m_unavailableKioskFilesets.cend(); ++it)
        add(it.key(), kStatusNotInKioskNonKioskInstalled, it->trigger_association_id())->set_version(it->version());

    // 5. Excluded filesets the catalog does not hold otherwise, whatever
    // their status.
    for (auto it = m_excludedFilesets.cbegin(); it != m_excludedFilesets.cend(); ++it) {
        const FilesetContainerPtr &container = it.value();
        if (!container || inventory.contains(it.key()) || failed.contains(it.key()))
            continue;
        gpb_client::FilesetStatus *record = add(it.key(), container->status(), container->associationId());
        record->set_version(container->version());
        addScripts(*record, scriptStatusesOf(it.key()));
    }

    // 6. Superseded configurations.
    for (auto it = m_supersededConfigurations.cbegin(); it != m_supersededConfigurations.cend(); ++it)
        add(it.key(), kStatusSupersededDdmConfiguration, it->associationId)->set_version(it->version);
}

// The outcome of sending also sets the connection state, so this call can change whether the
// catalog regards itself as connected.
void Catalog::sendFullStatus()
{
    ++m_calls.fullStatusSends;
    gpb_client::FilesetStatusList list;
    collectFullStatus(list);
    list.set_ucgid(m_userId);
    setConnected(m_connection->sendFullStatus(list));
}

// Lists what counts as installed: active revisions and skipped ones. The scan also rebuilds the
// cache of sizes.
std::vector<VTIFileset> Catalog::filesetInventoryRecords()
{
    std::vector<VTIFileset> filesets;
    QHash<quint32, InstallSize> sizes; // only the revisions still held
    for (const FilesetContainerPtr &c : m_inventory) {
        const FilesetStatusValue status = c->status();
        // A revision waiting for logout is left out even if its container says it is active.
        if ((status != kStatusSkipped && !c->isActive()) || status == kStatusWaitingForLogout)
            continue;
        // A revision's size is read from its container once and kept until
        // its version or status changes, so a scan walks no files and a
        // container that cannot be read (0) is not tried on every scan.
        const auto cached = m_installSizes.constFind(c->revisionId());
        InstallSize size;
        // Both version and status must match. A size kept for version 2 is read again once the
        // container is at version 3.
        if (cached != m_installSizes.cend() && cached->version == c->version() && cached->status == status)
            size = *cached;
        else
            size = {c->version(), status, c->totalFileSize()};
        sizes.insert(c->revisionId(), size);

        VTIFileset fileset;
        fileset.setFilesetId(c->filesetId());
        fileset.setRevisionId(c->revisionId());
        // The time of the last status change serves as the install date.
        fileset.setInstallDate(QDateTime::fromSecsSinceEpoch(c->statusTime(), Qt::UTC));
        fileset.setInstallSize(size.bytes);
        fileset.setKiosk(installTypeOf(c->revisionId()) == kInstallTypeKiosk);
        fileset.setName(c->name());
        fileset.setVersion(c->version());
        filesets.push_back(fileset);
    }
    // The new table holds only revisions listed in this scan, so the sizes of the others are
    // dropped and read again should they return.
    m_installSizes.swap(sizes);
    return filesets;
}

} // namespace VT

namespace VT {

// Only marks the revision; its files are read by refreshOwnedPaths at the next query, so several
// changes in between cost one reading. The connection ends with the catalog, which is its context
// object.
void Catalog::watchOwnedPaths()
{
    // The file list of a revision can change with its status (activation,
    // an update in place); the next query reads it again.
    connect(this, &Catalog::filesetStatusChanged, this,
            [this](quint32 revisionId, FilesetStatusValue, quint32, float) { m_ownedPathsStale.insert(revisionId); });
}

// A revision owns its paths from the time its first activation is due, not only once it is active.
bool Catalog::ownsPaths(const FilesetContainerPtr &container) const
{
    return container->isActive() || isActivationInitiallyDue(container->revisionId());
}

// Brings the index of paths up to date by reading only the revisions marked as stale. The marks
// come from status changes, from the comparison with the known owners and from the comparison with
// the current inventory; each covers changes the others do not notice.
void Catalog::refreshOwnedPaths()
{
    // Owners that left the inventory or whose container was replaced.
    for (auto it = m_pathOwners.cbegin(); it != m_pathOwners.cend(); ++it) {
        const FilesetContainerPtr current = m_inventory.value(it.key());
        // The owners are kept as weak references, so the index does not keep a container alive.
        // One that is gone gives null here and counts as replaced.
        if (!current || it.value().toStrongRef() != current)
            m_ownedPathsStale.insert(it.key());
    }
    // Revisions that became active or waiting, or stopped being either.
    for (const FilesetContainerPtr &container : m_inventory)
        if (ownsPaths(container) != m_ownedPaths.isOwner(container->revisionId()))
            m_ownedPathsStale.insert(container->revisionId());

    QSet<quint32> unread;
    for (quint32 revisionId : std::as_const(m_ownedPathsStale)) {
        const FilesetContainerPtr container = m_inventory.value(revisionId);
        // Both tables are cleared together, so that m_pathOwners lists just the revisions the
        // index holds paths for.
        if (!container || !ownsPaths(container)) {
            m_ownedPaths.removeOwner(revisionId);
            m_pathOwners.remove(revisionId);
            continue;
        }
        QSet<QString> paths;
        container->getActiveFilePathSet(paths);
        m_ownedPaths.setOwner(revisionId, paths);
        m_pathOwners.insert(revisionId, container);
        // A container file that could not be read is tried again next time.
        if (!container->isLoaded())
            unread.insert(revisionId);
    }
    // Drops the marks that have been dealt with and keeps those of the unread containers for the
    // next query.
    m_ownedPathsStale.swap(unread);
}

// Asks the containers on each call, without the index that serves the file paths. Folders are
// added to whatever the set already holds.
void Catalog::getAllWaitingAndActiveFolders(QSet<QString> &pathSet, quint32 excludedRevisionId)
{
    for (const FilesetContainerPtr &container : m_inventory)
        if (container->revisionId() != excludedRevisionId && ownsPaths(container))
            container->getActiveFolderPathSet(pathSet);
}

// Adds the paths of all owners but the excluded revision, so that a fileset can be compared with
// the rest. The set is not cleared first, and the logged number counts what the caller had put in
// as well.
void Catalog::getAllWaitingAndActivepaths(QSet<QString> &pathSet, quint32 excludedRevisionId)
{
    VT_LOG(Log::Trace,
           QStringLiteral("Catalog::getAllWaitingAndActivepaths( %1 ), started.").arg(excludedRevisionId));
    // Must come before the index is read, which otherwise would still show the state of the
    // previous query.
    refreshOwnedPaths();
    m_ownedPaths.addPaths(pathSet, excludedRevisionId);
    VT_LOG(Log::Debug, QStringLiteral("Catalog::getAllWaitingAndActivepaths( %1 ), finished, found %2 paths.")
                           .arg(excludedRevisionId)
                           .arg(pathSet.size()));
}

} // namespace VT
