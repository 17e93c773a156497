// The catalog's passivation, deletion and updates.
#include "QtClient/Catalog/Catalog.h"

#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "core/FilesetPropertyKeys.h"
#include "core/Log.h"
#include "servers/KioskServer.h"
#include "servers/KioskServerController.h"
#include "servers/StatusServer.h"
#include "transfer/ServerConnection.h"

#include <QDateTime>
#include <QScopeGuard>

#include <algorithm>
#include <array>

namespace VT {

namespace {

// Imaging filesets are never removed for their requirements.
constexpr std::array kImagingSubTypes{quint32(kObjectTypeWinImageFileset), quint32(kObjectTypeWinDriverFileset),
                                      quint32(kObjectTypeWindowsCloudImageFileset)};

// Tells whether the requirements also govern a fileset that is already installed. The update
// methods check requirements only when this is set, and the obsolete check acts on a failure only
// then.
bool appliesToActive(const FilesetContainerPtr &container)
{
    return container->properties().value(FilesetProperty::kApplyToActive).toBool();
}

// Fills the three lowest numbered markers with fileset ID, revision ID and version, in that order.
// A format with a %4 keeps that marker open, so the caller can append a further arg(), as the
// failed update message does with its error code.
QString dependencyText(const char *format, const ActionDependency &dependency)
{
    return QString::fromLatin1(format).arg(dependency.filesetId).arg(dependency.revisionId).arg(dependency.version);
}

} // namespace

// Builds a container wired to the status display and the server connection. It is not entered in
// the inventory; that is left to the caller, and some callers use the container for a single
// operation only. The parameter order differs from that of the constructor call below.
FilesetContainerPtr Catalog::newContainer(quint32 revisionId, quint32 version, quint32 filesetId,
                                          FilesetStatusValue status, qint64 statusTime, const QString &name,
                                          const QString &revisionName)
{
    const FilesetContainerPtr container =
        FilesetContainerPtr::create(this, revisionId, version, filesetId, name, revisionName, status, statusTime);
    container->setStatusDisplay(StatusServer::instance());
    container->setFileFetcher(m_connection);
    return container;
}

// Processing works on what the download brought, so a failed download returns at once. The result
// is 0 on success, otherwise the code of the step that failed.
int Catalog::fetchAndReadContainer(const FilesetContainerPtr &container)
{
    int result = container->downloadFilesetContainer(*m_connection);
    if (result != 0) {
        VT_LOG(Log::Debug, QStringLiteral("container->downloadFilesetContainer() returned error: %1").arg(result));
        return result;
    }
    result = container->processFilesetContainer();
    if (result != 0)
        VT_LOG(Log::Debug, QStringLiteral("container->processFilesetContainer() returned error: %1").arg(result));
    return result;
}

// A revision with a licence association reports the status stored there; without one it is
// reported as available in the kiosk. The version goes out as passed in, not as read from a
// container.
void Catalog::reportKioskOffer(quint32 revisionId, quint32 version, quint32 associationId)
{
    const auto licence = m_licenseAssociations.constFind(revisionId);
    const FilesetStatusValue status =
        licence == m_licenseAssociations.cend() ? FilesetStatusValue(kStatusAvailableInKiosk) : licence->status;
    sendFilesetStatus(status, revisionId, version, 0, associationId, __FILE__, __LINE__);
}

// Takes the dependencies out of effect first and then the fileset itself. Results for the
// dependencies are not passed on; the caller sees only the result for the action's own fileset, or
// -2 when nothing was attempted.
int Catalog::doMakeFilesPassive(const ActionContainerPtr &action)
{
    VT_LOG(Log::Debug, QStringLiteral("[doMakeFilesPassive] about to call actionMakeFilesetPassive for %1")
                           .arg(action->displayName()));
    // Nothing is taken out of effect while a download waits for a Tornel.
    if (isAnyActionWaitingForTornel())
        return -2;
    VT_LOG(Log::Debug,
           QStringLiteral("[doMakeFilesPassive] make files passive dependencies for %1").arg(action->displayName()));
    for (const ActionDependency &dependency : std::as_const(action->dependencies)) {
        VT_LOG(Log::Debug, QStringLiteral("[doMakeFilesPassive] about to call actionMakeFilesetPassive for fileset "
                                          "ID %1, revision ID %2")
                               .arg(dependency.filesetId)
                               .arg(dependency.revisionId));
        // The action gives up its claim on the dependency, which stays active while other claims
        // remain: with dependents 10 and 20, an action for 10 leaves 20 and the dependency is
        // kept. A dependency without a container in the inventory has no claims to look at and
        // goes straight on.
        if (const FilesetContainerPtr container = m_inventory.value(dependency.revisionId)) {
            container->dependents().remove(action->revisionId);
            if (!container->dependents().isEmpty())
                continue; // another fileset still needs it
        }
        actionMakeFilesetPassive(dependency.revisionId, dependency.version, dependency.filesetId);
    }
    // The fileset stays active if at least one dependent ranks higher, and the action then counts
    // as done. With rank 2 and dependents of rank 1 and 3, the 3 keeps it; an equal rank does not.
    // The dependencies have already been handled by this point.
    if (const FilesetContainerPtr container = m_inventory.value(action->revisionId)) {
        const quint32 rank = conflictRankOf(action->revisionId);
        for (quint32 dependent : std::as_const(container->dependents()))
            if (rank < conflictRankOf(dependent))
                return 0;
    }
    return actionMakeFilesetPassive(action->revisionId, action->version, action->filesetId);
}

// Problems with the download or the files are reported to the server as a failed uninstall and
// still return 0. The only other result is kStatusSkipped. The inventory entry is kept in either
// case, in contrast to a deletion.
int Catalog::actionMakeFilesetPassive(quint32 revisionId, quint32 version, quint32 filesetId)
{
    VT_LOG(Log::Debug, QStringLiteral("actionMakeFilesetPassive : fileset ID %1, revision ID %2, version %3")
                           .arg(filesetId)
                           .arg(revisionId)
                           .arg(version));
    m_rebootingFilesets.remove(revisionId);
    // Runs on every way out of the method, so the script statuses are also cleared after an early
    // return, and only after the statuses below have been sent.
    const auto clearScripts = qScopeGuard([this, revisionId] { clearScriptStatuses(revisionId); });

    FilesetContainerPtr container;
    if (m_inventory.contains(revisionId)) {
        container = m_inventory.value(revisionId);
        // A revision can be listed with a null container. It counts as known, so nothing is
        // downloaded for it and there is nothing to make passive.
        if (!container) {
            VT_LOG(Log::Debug, QStringLiteral("actionMakeFilesetPassive : no container, return"));
            return 0;
        }
        container->redownloadContainerIfMissing(*m_connection);
        if (container->status() == kStatusSkipped) {
            VT_LOG(Log::Debug, QStringLiteral("%1 will not be made passive because it was previously skipped.")
                                   .arg(container->displayName(true)));
            return kStatusSkipped;
        }
        VT_LOG(Log::Debug, QStringLiteral("actionMakeFilesetPassive : fileset in _inventory"));
    } else {
        VT_LOG(Log::Debug, QStringLiteral("actionMakeFilesetPassive : fileset not in _inventory"));
        // Fetched only to learn which files belong to the revision. The container is not inserted
        // into the inventory and is released when the method ends.
        container = newContainer(revisionId, version, filesetId, kStatusDownloading, 0);
        if (fetchAndReadContainer(container) != 0) {
            VT_LOG(Log::Info, QStringLiteral("%1, version %2 to be made passive but can't download/process it")
                                  .arg(container->displayName(true))
                                  .arg(version));
            // The container could not be read, so version 0 is sent here, while the failure
            // further down reports the version the container holds.
            sendFilesetStatus(kStatusUninstallFailed, revisionId, 0, 0, container->associationId(), __FILE__, __LINE__);
            return 0;
        }
    }

    if (container->isInstallerPackageFileset()) {
        VT_LOG(Log::Info, QStringLiteral("%1 will not be made passive because it is a package fileset")
                              .arg(container->displayName(true)));
        return 0;
    }
    VT_LOG(Log::Info, QStringLiteral("Making passive %1").arg(container->displayName(true)));
    const int passive = container->makeAllFilesPassive(true);
    if (passive != 0) {
        VT_LOG(Log::Info, QStringLiteral("%1, version %2 could not be made passive: %3")
                              .arg(container->displayName(true))
                              .arg(container->version())
                              .arg(filesetStatusText(passive, installOrigin(filesetId), false)));
        // The failure does not end the method: the kiosk offer and the kiosk status below still
        // follow.
        sendFilesetStatus(kStatusUninstallFailed, revisionId, container->version(), 0, container->associationId(),
                          __FILE__, __LINE__);
    }
    // No App Store licence to give back on this platform.
    if (m_kioskFilesets.contains(revisionId))
        reportKioskOffer(revisionId, version, container->associationId());
    if (m_kioskServer)
        m_kioskServer->controller()->setInstallingSoftwareStatus();
    return 0;
}

// Mirrors doMakeFilesPassive(), but without the conflict rank test: the action's own fileset is
// deleted whatever the rank of its dependents. Again only the result for that fileset is returned.
int Catalog::doDeleteFiles(const ActionContainerPtr &action)
{
    VT_LOG(Log::Debug,
           QStringLiteral("[doDeleteFiles] about to delete %1, making it passive first").arg(action->displayName()));
    if (isAnyActionWaitingForTornel())
        return -2;
    VT_LOG(Log::Debug, QStringLiteral("[doDeleteFiles] deleting files dependencies for %1").arg(action->displayName()));
    for (const ActionDependency &dependency : std::as_const(action->dependencies)) {
        // The claim of this action is withdrawn first, so only claims of other filesets can keep
        // the dependency. If some are left, its files stay and the loop moves on.
        if (const FilesetContainerPtr container = m_inventory.value(dependency.revisionId)) {
            container->dependents().remove(action->revisionId);
            if (!container->dependents().isEmpty())
                continue;
        }
        VT_LOG(Log::Debug, QStringLiteral("[doDeleteFiles] about to call actionDeleteFileset for fileset ID %1, "
                                          "revision ID %2")
                               .arg(dependency.filesetId)
                               .arg(dependency.revisionId));
        actionDeleteFilesetRevision(dependency.revisionId, dependency.version, dependency.filesetId);
    }
    return actionDeleteFilesetRevision(action->revisionId, action->version, action->filesetId);
}

// Deletes the files of one revision and, on success, its container files and inventory entry. As
// with making passive, a failure is reported by status and returns 0; kStatusSkipped is the only
// other result.
int Catalog::actionDeleteFilesetRevision(quint32 revisionId, quint32 version, quint32 filesetId)
{
    VT_LOG(Log::Debug, QStringLiteral("actionDeleteFilesetRevision : fileset ID %1, revision ID %2, version %3")
                           .arg(filesetId)
                           .arg(revisionId)
                           .arg(version));
    m_rebootingFilesets.remove(revisionId);
    const auto clearScripts = qScopeGuard([this, revisionId] { clearScriptStatuses(revisionId); });

    // Separates a revision that is not listed from one listed with a null container. The first is
    // downloaded so that its files can be found; the second falls through to the null test below
    // and returns 0.
    const bool known = m_inventory.contains(revisionId);
    FilesetContainerPtr container = m_inventory.value(revisionId);
    if (container) {
        container->redownloadContainerIfMissing(*m_connection);
        if (container->status() == kStatusSkipped) {
            VT_LOG(Log::Debug, QStringLiteral("%1 will not be deleted because it was previously skipped.")
                                   .arg(container->displayName(true)));
            // A skipped revision keeps its files untouched, but the request was to delete it, so
            // its record is dropped here. Making it passive leaves the record in place.
            forgetRevision(revisionId);
            return kStatusSkipped;
        }
        VT_LOG(Log::Debug, QStringLiteral("actionDeleteFileset : fileset in _inventory"));
    } else if (!known) {
        VT_LOG(Log::Debug, QStringLiteral("actionDeleteFileset : fileset revision is not in _inventory"));
        container = newContainer(revisionId, version, filesetId, kStatusDownloading, 0);
        if (fetchAndReadContainer(container) != 0) {
            VT_LOG(Log::Info, QStringLiteral("%1, version %2 to be deleted but can't download/process it")
                                  .arg(container->displayName(true))
                                  .arg(version));
            // Nothing could be looked at, so nothing was deleted.
            sendFilesetStatus(kStatusUninstallFailed, revisionId, 0, 0, container->associationId(), __FILE__, __LINE__);
            // The kiosk offer is sent after the failure, so for a kiosk fileset the offer is the
            // later of the two statuses.
            if (m_kioskFilesets.contains(revisionId))
                reportKioskOffer(revisionId, version, container->associationId());
            return 0;
        }
    }
    if (!container) {
        VT_LOG(Log::Debug, QStringLiteral("actionDeleteFileset : no container, return"));
        return 0;
    }

    VT_LOG(Log::Info, QStringLiteral("Deleting %1").arg(container->displayName(true)));
    // Both values are taken before the deletion: the superseded state steers how files are deleted
    // and which status is sent at the end, and the association goes into each status sent below.
    const bool superseded = m_supersededConfigurations.contains(revisionId);
    const quint32 association = container->associationId();
    const int deleted = container->deleteAllFiles(!superseded);
    if (deleted != 0) {
        VT_LOG(Log::Info, QStringLiteral("%1, version %2 could not be deleted: %3")
                              .arg(container->displayName(true))
                              .arg(container->version())
                              .arg(filesetStatusText(deleted, installOrigin(filesetId), false)));
        // The revision, its container file and so its files stay known, so
        // that the deletion is planned again; the failure is its last word.
        container->setStatus(kStatusUninstallFailed);
        // Matters for a container that was downloaded just for this deletion: it was not in the
        // inventory before and is added now. For a revision already listed, the same container is
        // stored again.
        m_inventory.insert(revisionId, container);
        sendFilesetStatus(kStatusUninstallFailed, revisionId, container->version(), 0, association, __FILE__, __LINE__);
        return 0;
    }
    // Reached only once the files are gone. Removing the container files earlier would lose the
    // list of files that a repeated deletion needs.
    container->removeAllContainersOfRevision();
    // No App Store licence to give back on this platform.
    if (m_kioskFilesets.contains(revisionId))
        sendFilesetStatus(kStatusAvailableInKiosk, revisionId, version, 0, association, __FILE__, __LINE__);
    else if (m_unavailableKioskFilesets.contains(revisionId))
        sendFilesetStatus(kStatusNotInKioskNonKioskInstalled, revisionId, version, 0, association, __FILE__, __LINE__);
    // Sent in addition to a kiosk status, not instead of it, and therefore last.
    if (superseded)
        sendFilesetStatus(kStatusSupersededDdmConfiguration, revisionId, version, 0, association, __FILE__, __LINE__);
    if (m_kioskServer)
        m_kioskServer->controller()->setInstallingSoftwareStatus();
    // The entry goes last, when the files, the container files and the statuses are done. The
    // local pointer keeps the container alive until the method returns.
    m_inventory.remove(revisionId);
    m_failedRequirements.remove(revisionId);
    return 0;
}

// Works in two passes over the same dependencies. The first fetches each container and checks what
// can be checked; the second changes or installs the files. A failure in the first pass returns
// before the second has begun, so one unobtainable container holds back the update of all the
// others.
int Catalog::doUpdateFilesetDependencies(const ActionContainerPtr &action)
{
    VT_LOG(Log::Debug, QStringLiteral("[doUpdateFilesetDependencies] Downloading fileset containers of dependencies "
                                      "for %1, version %2")
                           .arg(action->displayName())
                           .arg(action->version));
    // The status goes to the dependency's own revision but carries the association of the action
    // that asked for it.
    const auto setEntry = [&](const ActionDependency &dependency, FilesetStatusValue status) {
        setStatusForRevision(dependency.revisionId, dependency.version, status, false, action->associationId, __FILE__,
                             __LINE__);
    };
    // Translates a dependency's code into one for the depending fileset. Waiting for a logout
    // remains recognisable as such; other codes become a failed dependency update. The
    // dependency's own entry keeps the exact code.
    const auto failure = [](int result) {
        return result == kStatusWaitingForLogout ? kStatusWaitingForLogoutForDependency : kStatusDependencyUpdateFailed;
    };
    // Remembers which revisions were in the inventory when the first pass met them, so that the
    // second pass can choose between updating and installing without asking an inventory that may
    // have changed since.
    QSet<quint32> inPlace;
    for (const ActionDependency &dependency : std::as_const(action->dependencies)) {
        VT_LOG(Log::Debug, dependencyText("[doUpdateFilesetDependencies] downloading fileset container for fileset "
                                          "ID %1, revision ID %2, version %3",
                                          dependency));
        int result = 0;
        if (m_inventory.value(dependency.revisionId)) {
            // Not used after the call: the second pass reads the new version again in
            // actionUpdateFilesetToNewVersion(). Here only the result counts.
            FilesetContainerPtr next;
            result = prepareDependencyUpdate(dependency.revisionId, dependency.version, dependency.filesetId, next);
            if (result == 0 || result == kStatusSkipped)
                inPlace.insert(dependency.revisionId);
        } else {
            result = actionDownloadFilesetContainer(dependency.revisionId, dependency.version, dependency.filesetId,
                                                    QString(), QString(), 0, 0, 0);
        }
        // A skip does not fail the action. The second pass still visits this dependency, which is
        // why inPlace also takes skipped ones: the update method then stores a container for them
        // that is marked as skipped.
        if (result == kStatusSkipped) {
            VT_LOG(Log::Debug, dependencyText("Update of dependency fileset ID %1, revision ID %2, version %3 will "
                                              "be skipped.",
                                              dependency));
            setEntry(dependency, kStatusSkipped);
            continue;
        }
        if (result != 0) {
            VT_LOG(Log::Warn, dependencyText("Downloading fileset container of dependency fileset ID %1, revision "
                                             "ID %2, version %3 failed",
                                             dependency));
            setEntry(dependency, result);
            return failure(result);
        }
        setEntry(dependency, kStatusRequirementsMet);
    }

    VT_LOG(Log::Debug, QStringLiteral("[doUpdateFilesetDependencies] Updating dependencies for: %1, version %2")
                           .arg(action->displayName())
                           .arg(action->version));
    for (const ActionDependency &dependency : std::as_const(action->dependencies)) {
        int result = 0;
        if (inPlace.contains(dependency.revisionId)) {
            VT_LOG(Log::Debug, dependencyText("[doUpdateFilesetDependencies] updating the fileset ID %1, revision ID "
                                              "%2, version %3",
                                              dependency));
            result = actionUpdateFilesetToNewVersion(dependency.revisionId, dependency.version, dependency.filesetId);
        } else {
            VT_LOG(Log::Debug, dependencyText("[doUpdateFilesetDependencies] installing the new dependency fileset ID "
                                              "%1, revision ID %2, version %3",
                                              dependency));
            result = actionDownloadFilesetFiles(dependency.revisionId, dependency.version);
            // Activation needs the files, so it is tried only after a complete download. On
            // failure the status is set before the revision is forgotten, and the same result then
            // goes through the common error handling below.
            if (result != 0) {
                setEntry(dependency, result);
                forgetRevision(dependency.revisionId);
            } else {
                result = actionActivateFileset(dependency.revisionId, true, action->associationId);
            }
        }
        if (result == kStatusSkipped) {
            VT_LOG(Log::Debug, dependencyText("Update of dependency fileset ID %1, revision ID %2, version %3 will "
                                              "be skipped.",
                                              dependency));
            setEntry(dependency, kStatusSkipped);
            continue;
        }
        // Ends at the first failure. Dependencies updated earlier in this pass keep their new
        // version; nothing is rolled back.
        if (result != 0) {
            VT_LOG(Log::Warn, dependencyText("Updating fileset for dependency fileset ID %1, revision ID %2, version "
                                             "%3 failed (error %4)",
                                             dependency)
                                  .arg(result));
            setEntry(dependency, result);
            return failure(result);
        }
    }
    return 0;
}

// The dependencies have to be in place before the fileset that needs them, so a nonzero result
// from them returns before the fileset itself is touched.
int Catalog::doUpdateFileset(const ActionContainerPtr &action)
{
    const int dependencies = doUpdateFilesetDependencies(action);
    if (dependencies != 0)
        return dependencies;
    // The action may exist only for the sake of its dependencies; it is then complete once they
    // are updated.
    if (!action->updateSelf)
        return 0;
    VT_LOG(Log::Debug,
           QStringLiteral("[doUpdateFileset] updating %1, version %2").arg(action->displayName()).arg(action->version));
    return actionUpdateFilesetToNewVersion(action->revisionId, action->version, action->filesetId);
}

// Pairs the container in the inventory with a freshly read one for the new version. Both share the
// revision ID, so the inventory keeps the old one until a caller replaces it. If there is no old
// container, the result is kStatusError and next stays null.
int Catalog::readSuccessorContainer(quint32 revisionId, quint32 version, quint32 filesetId, FilesetContainerPtr &old,
                                    FilesetContainerPtr &next)
{
    old = m_inventory.value(revisionId);
    if (!old) {
        VT_LOG(Log::Info, QStringLiteral("Error! Fileset ID %1, revision ID %2, to be updated to new version %3 is "
                                         "not in inventory!!!")
                              .arg(filesetId)
                              .arg(revisionId)
                              .arg(version));
        return kStatusError;
    }
    // The new version takes over the status, association and distance of the old one, so it starts
    // where that one stood. Only the status time is new.
    next = newContainer(revisionId, version, filesetId, old->status(), QDateTime::currentSecsSinceEpoch());
    next->setAssociationId(old->associationId());
    next->setDistanceToTarget(old->distanceToTarget());
    // Statuses from the scripts of the old version must not be taken for those of the new one.
    clearScriptStatuses(revisionId);
    return fetchAndReadContainer(next);
}

// Replaces the installed version by the new one under the same revision ID. The inventory is
// switched over only at the end, so on an error return the new container is never stored. The
// result is 0, kStatusSkipped or the code of the step that failed.
int Catalog::actionUpdateFilesetToNewVersion(quint32 revisionId, quint32 version, quint32 filesetId)
{
    FilesetContainerPtr old;
    FilesetContainerPtr next;
    int result = readSuccessorContainer(revisionId, version, filesetId, old, next);
    if (result != 0)
        return result;
    // The installed version is read before its container file goes: the
    // update and the removal of its files work from that reading.
    if (!old->isLoaded()) {
        result = fetchAndReadContainer(old);
        if (result != 0)
            return result;
    }
    // With equal versions the file is kept, because the successor was just fetched for that very
    // version.
    if (old->version() != version)
        old->removeContainerFile();

    result = 0;
    if (appliesToActive(next)) {
        const int requirements = checkRequirements(next);
        // The requirements are those of the new version, but it is the old version's files that
        // are removed. A skip carries on to the end, so that the skipped container is stored;
        // another nonzero code moves the revision to the failed requirements and returns.
        if (requirements == kStatusSkipped) {
            old->deleteAllFiles(false);
            setStatusForRevision(revisionId, version, kStatusSkipped, false, next->associationId(), __FILE__, __LINE__);
            // Stored with this status, the container makes actionMakeFilesetPassive() and
            // actionDeleteFilesetRevision() return early for this revision later on.
            next->setStatus(kStatusSkipped);
            result = kStatusSkipped;
        } else if (requirements != 0) {
            old->deleteAllFiles(true);
            VT_LOG(Log::Info, QStringLiteral("%1, version %2 removed instead of updated because the newer version %3 "
                                             "failed requirements (code %4) and \"Evaluate requirements on change "
                                             "and uninstall...\" option is enabled.")
                                  .arg(next->displayName(true))
                                  .arg(old->version())
                                  .arg(version)
                                  .arg(requirements));
            moveToFailedRequirements(revisionId);
            return requirements;
        }
    } else if (old->status() == kStatusSkipped) {
        // Without a new requirements check the earlier decision stands: a fileset that was skipped
        // stays skipped in its new version, and no files are changed.
        result = kStatusSkipped;
    }

    if (result == 0) {
        setKioskStatusText(tr("Updating %1 to new version").arg(next->displayName(true)));
        // Verification looks at the files the update has put in place, so it can only come second.
        // If either step fails, the old container remains the inventory's entry.
        result = next->updateFromOldFileset(old);
        if (result != 0)
            return result;
        result = next->verifyAllFilesAndFolders();
        if (result != 0)
            return result;
    } else {
        VT_LOG(Log::Debug, QStringLiteral("%1 won't be updated to new version %2 and will be skipped instead, as "
                                          "requested by requirement scripts.")
                               .arg(next->displayName(true))
                               .arg(version));
    }
    // Reached after a successful update and after a skip. From here on the inventory answers with
    // the new version.
    m_inventory.insert(revisionId, next);
    return result;
}

// Does the reading and checking part of actionUpdateFilesetToNewVersion() ahead of time, without
// installing anything or changing the entry to the new version. It can still remove the old files
// when the requirements are not met.
int Catalog::prepareDependencyUpdate(quint32 revisionId, quint32 version, quint32 filesetId,
                                     FilesetContainerPtr &newContainerOut)
{
    FilesetContainerPtr old;
    FilesetContainerPtr next;
    int result = readSuccessorContainer(revisionId, version, filesetId, old, next);
    // Handed out before the result is examined, so the caller also receives a container whose
    // download or processing failed, or null if there was no old one.
    newContainerOut = next;
    if (result != 0)
        return result;
    // Going from version 3 to 4, the old container is loaded and its file removed; if both are 4,
    // the file stays. The old container itself remains in the inventory, so the update that
    // follows finds it already loaded.
    if (old->version() < version) {
        // Read first, for the update that follows.
        if (!old->isLoaded()) {
            result = fetchAndReadContainer(old);
            if (result != 0)
                return result;
        }
        old->removeContainerFile();
    }
    // A result of 0 here says nothing about an old container that was skipped;
    // actionUpdateFilesetToNewVersion() looks at that status itself.
    if (!appliesToActive(next))
        return 0;
    const int requirements = checkRequirements(next);
    if (requirements == 0)
        return 0;
    VT_LOG(Log::Info, QStringLiteral("%1 removed because it failed requirements and ApplyToActive is engaged")
                          .arg(next->displayName(true)));
    // No status is set in either branch: doUpdateFilesetDependencies() sets it from the returned
    // code.
    if (requirements == kStatusSkipped) {
        old->deleteAllFiles(false);
    } else {
        old->deleteAllFiles(true);
        moveToFailedRequirements(revisionId);
    }
    return requirements;
}

// Looks through the installed filesets for those whose requirements are no longer met although
// they are to apply to active filesets. Revisions listed without a container are passed over.
void Catalog::checkForObsoleteFilesets()
{
    VT_LOG(Log::Debug, QStringLiteral("Checking for Obsolete Filesets..."));
    QList<quint32> failed;
    // A copy: the statuses set below reach the inventory's listeners.
    const FilesetRecordMap::Map inventory = m_inventory.map();
    for (auto it = inventory.cbegin(); it != inventory.cend(); ++it) {
        const FilesetContainerPtr &container = it.value();
        if (!container)
            continue;
        // Tested before anything else, so that an imaging fileset causes neither a new download of
        // its container nor a requirements check.
        if (std::find(kImagingSubTypes.cbegin(), kImagingSubTypes.cend(), filesetSubType(container->properties()))
            != kImagingSubTypes.cend())
            continue;
        container->redownloadContainerIfMissing(*m_connection);
        // Runs for filesets without the apply-to-active property too; for them the result is
        // simply dropped. The container is restored first, since the check works from it.
        const int requirements = checkRequirements(container);
        if (!appliesToActive(container) || requirements == 0)
            continue;
        if (requirements == kStatusSkipped) {
            VT_LOG(Log::Info, QStringLiteral("%1 removed because it requested installation to be skipped.")
                                  .arg(container->displayName(true)));
            setStatusForRevision(it.key(), container->version(), kStatusSkipped, false, container->associationId(),
                                 __FILE__, __LINE__);
        } else {
            // Only remembered for now. The files are removed in this branch, while a skip changes
            // nothing but the status.
            failed.append(it.key());
            VT_LOG(Log::Info, QStringLiteral("%1 removed because it failed requirements and ApplyToActive is engaged")
                                  .arg(container->displayName(true)));
            container->deleteAllFiles(true);
        }
    }
    // Done after the loop, when each fileset has been judged, so that no revision changes its
    // place while others are still being checked.
    for (quint32 revisionId : std::as_const(failed))
        moveToFailedRequirements(revisionId);
}

} // namespace VT
