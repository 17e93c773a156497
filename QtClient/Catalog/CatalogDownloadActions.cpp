// The catalog's download actions: fetching a revision's container and
// checking its requirements, then fetching its files.
#include "QtClient/Catalog/Catalog.h"

#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/PlatformHooks.h"
#include "core/PrefManager.h"
#include "core/PropertyList.h"
#include "servers/StatusServer.h"
#include "transfer/ServerConnection.h"

#include <algorithm>
#include <limits>

namespace VT {

namespace {

// Carries out an action's download in two stages that share the inventory. The first fetches and
// checks the fileset containers of the dependencies and then that of the action's own revision,
// leaving them in m_inventory. The second needs the action's container there or in
// m_deferredInventory, and fetches the files, again dependencies first. Results are 0 for success
// or a status code, with -2 where the files cannot be fetched yet, and a failed dependency stops
// the action's own download. The kiosk check at the end runs the same kind of requirement checks
// on supplied properties, without placing a container in the inventory.
QString dependencyText(const char *format, const ActionDependency &dependency)
{
    // The format must contain %1, %2 and %3, filled with fileset ID, revision ID and version.
    // Higher placeholders such as %4 remain for the caller to fill with further arg() calls.
    return QString::fromLatin1(format).arg(dependency.filesetId).arg(dependency.revisionId).arg(dependency.version);
}

qint64 nowSeconds()
{
    return Clock::current().nowUtc().toSecsSinceEpoch();
}

} // namespace

// Example: of the dependencies A, B and C, B fails. A keeps its result, B gets its own error code,
// C is marked kStatusDependencyDownloadFailed without being tried, and that same code is returned
// before the action's own container is fetched.
int Catalog::doCheckRequirements(const ActionContainerPtr &action)
{
    // Dependency statuses are reported under the association of the action that pulled them in.
    const auto setEntry = [&](const ActionDependency &dependency, FilesetStatusValue status) {
        setStatusForRevision(dependency.revisionId, dependency.version, status, false, action->associationId, __FILE__,
                             __LINE__);
    };
    if (!action->dependencies.isEmpty())
        VT_LOG(Log::Debug, QStringLiteral("[doCheckRequirements] Downloading the fileset containers of %2 "
                                          "dependencies for %1")
                               .arg(action->displayName())
                               .arg(action->dependencies.size()));
    int result = 0;
    for (const ActionDependency &dependency : std::as_const(action->dependencies)) {
        VT_LOG(Log::Debug, QStringLiteral("[doCheckRequirements] about to call actionDownloadFilesetContainer for "
                                          "fileset ID %1, revision ID %2")
                               .arg(dependency.filesetId)
                               .arg(dependency.revisionId));
        // After a failure the remaining dependencies are only marked. Their script statuses are
        // cleared here, because actionDownloadFilesetContainer, which does so for the others, is
        // not called for them.
        if (result != 0) {
            clearScriptStatuses(dependency.revisionId);
            setEntry(dependency, kStatusDependencyDownloadFailed);
            continue;
        }
        // Leaves the dependency's status as it is, since nothing was fetched or checked in this
        // run.
        if (areRequirementsSatisfied(dependency.revisionId, dependency.version)) {
            VT_LOG(Log::Debug, dependencyText("Skipping requirements check for fileset ID %1, revision ID %2, "
                                              "version %3 as the requirements are already satisfied",
                                              dependency));
            continue;
        }
        const int got =
            actionDownloadFilesetContainer(dependency.revisionId, dependency.version, dependency.filesetId, QString(),
                                           QString(), 0, action->associationId, action->distanceToTarget);
        // A skipped dependency is no failure: it gets that status, result stays 0 and the loop
        // goes on with the next one.
        if (got == kStatusSkipped) {
            setEntry(dependency, kStatusSkipped);
        } else if (got == 0) {
            setEntry(dependency, kStatusRequirementsMet);
        } else {
            VT_LOG(Log::Warn, dependencyText("[doCheckRequirements] Downloading fileset container of dependency "
                                             "fileset ID %1, revision %2, version %3 failed (error code: %4 - %5)",
                                             dependency)
                                  .arg(got)
                                  .arg(filesetStatusText(got, 2, false)));
            moveToFailedRequirements(dependency.revisionId);
            setEntry(dependency, got);
            // The precise error stays with the dependency, while the action is told only that one
            // of its dependencies failed.
            result = kStatusDependencyDownloadFailed;
        }
    }
    if (result == kStatusDependencyDownloadFailed)
        return result;

    VT_LOG(Log::Debug, QStringLiteral("[doCheckRequirements] about to call actionDownloadFilesetContainer for %1, "
                                      "association ID %2")
                           .arg(action->displayName())
                           .arg(action->associationId));
    if (areRequirementsSatisfied(action->revisionId, 0)) {
        VT_LOG(Log::Debug, QStringLiteral("Skipping requirements check for %1, version %2 as the requirements are "
                                          "already satisfied")
                               .arg(action->displayName())
                               .arg(action->version));
        return 0;
    }
    result = actionDownloadFilesetContainer(action->revisionId, action->version, action->filesetId, action->name,
                                            action->revisionName, action->rebootDeadline, action->associationId,
                                            action->distanceToTarget);
    // The call above puts a new container into the inventory before downloading, so a status can
    // be recorded here after a failed download as well as after a good one.
    if (const FilesetContainerPtr container = m_inventory.value(action->revisionId)) {
        // The subtype is read from the container's properties, so this test comes after the fetch.
        // It overrides the result, even a success, and the action ends as not supported.
        if (filesetSubType(container->properties()) == kObjectTypeMdmOsUpdateFileset) {
            VT_LOG(Log::Info, QStringLiteral("Cannot install Mac MDM OS update fileset %2 (#%1) on this mac which has "
                                             "this feature disabled")
                                  .arg(action->revisionId)
                                  .arg(container->name()));
            result = kStatusMdmOsUpdateNotSupported;
        }
        // Only 0 is translated to kStatusRequirementsMet. Any other result, kStatusSkipped
        // included, is stored as it is and also returned.
        setStatusForRevision(action->revisionId, action->version, result == 0 ? kStatusRequirementsMet : result, false,
                             action->associationId, __FILE__, __LINE__);
    }
    return result;
}

// Runs three steps in turn: download the container, process it, check its requirements. The first
// two end the method on any nonzero result, and the result of the third is returned.
int Catalog::actionDownloadFilesetContainer(quint32 revisionId, quint32 version, quint32 filesetId, const QString &name,
                                            const QString &revisionName, quint32 rebootDeadline,
                                            quint32 triggerAssociationId, quint32 distanceToTarget)
{
    const QString display = filesetDisplayName(name, filesetId, revisionName, revisionId, true);
    VT_LOG(Log::Debug,
           QStringLiteral("Catalog::actionDownloadFilesetContainer() -- %1, version %2").arg(display).arg(version));
    StatusServer::instance()->setStatusText(tr("Downloading Fileset Container (%1)").arg(display));
    StatusServer::instance()->setDetailText(tr("Processing requirements of %1").arg(display));
    // Old script results are dropped even when the container turns out to be present already and
    // nothing is fetched.
    clearScriptStatuses(revisionId);

    FilesetContainerPtr container = m_inventory.value(revisionId);
    if (container) {
        // In these three states the container need not be fetched again. With any other status,
        // such as one left by a failed attempt, the existing object is reused and goes through all
        // the steps once more.
        const FilesetStatusValue status = container->status();
        if (status == kStatusDownloaded || status == kStatusActive || status == kStatusPassive)
            return 0;
    } else {
        container = newContainer(revisionId, version, filesetId, kStatusDownloading, nowSeconds(), name, revisionName);
        // The deadline, association and distance are set on a new container only. One found in the
        // inventory keeps the values it has, whatever the arguments say.
        container->setRebootDeadline(rebootDeadline);
        container->setAssociationId(triggerAssociationId);
        container->setDistanceToTarget(distanceToTarget);
        // Inserted before the download starts and not taken out by the error returns below, so a
        // later attempt finds this container instead of creating a second one.
        m_inventory.insert(revisionId, container);
    }

    int result = container->downloadFilesetContainer(*m_connection);
    if (result != 0) {
        VT_LOG(Log::Debug, QStringLiteral("container->downloadFilesetContainer() returned error: %1").arg(result));
        return result;
    }
    result = container->processFilesetContainer();
    if (result != 0) {
        VT_LOG(Log::Debug, QStringLiteral("container->processFilesetContainer() returned error: %1").arg(result));
        return result;
    }
    // kStatusSkipped is passed on to the caller but not logged as a failure, as
    // doCheckRequirements treats it separately.
    const int requirements = checkRequirements(container);
    if (requirements != 0 && requirements != kStatusSkipped)
        VT_LOG(Log::Debug, QStringLiteral("Requirements of %1 failed with error %2").arg(display).arg(requirements));
    if (requirements == 0 && container->requiresReboot())
        VT_LOG(Log::Debug, QStringLiteral("[%1] Fileset %2 requires reboot after checking requirements")
                               .arg(QLatin1String("actionDownloadFilesetContainer"), display));
    return requirements;
}

// Returns -2 when there is no container yet, or when it can be neither downloaded nor passed over.
// A return of 0 means that the files are there or were not needed.
int Catalog::doDownloadFiles(const ActionContainerPtr &action)
{
    FilesetContainerPtr container = m_inventory.value(action->revisionId);
    if (!container)
        container = m_deferredInventory.value(action->revisionId);
    if (!container) {
        VT_LOG(Log::Debug, QStringLiteral("Downloading: %1, version %2 is not in the inventory, trying later")
                               .arg(action->displayName())
                               .arg(action->version));
        return -2;
    }
    // The action's own revision is marked as downloading before its dependencies are fetched, so
    // the status covers the whole run. The last status update in this method relies on it.
    if (canDownload(container)) {
        setStatusForRevision(action->revisionId, container->version(), kStatusDownloading, false,
                             container->associationId(), __FILE__, __LINE__);
    } else {
        // Three cases remain when the container cannot be downloaded now: an unnecessary download
        // ends at once with success, one that cannot be ignored is put off with -2, and one that
        // can be ignored goes on, because its dependencies may still need their files.
        if (isDownloadUnnecessary(container, 0)) {
            VT_LOG(Log::Debug, QStringLiteral("Download of %1, version %2 is not necessary. Returning OK")
                                   .arg(action->displayName())
                                   .arg(action->version));
            return 0;
        }
        if (!canIgnoreDownload(container, 0))
            return -2;
        VT_LOG(Log::Debug, QStringLiteral("Download of %1, version %2 skipped. Downloading its dependencies.")
                               .arg(action->displayName())
                               .arg(action->version));
    }

    if (!action->dependencies.isEmpty())
        VT_LOG(Log::Debug, QStringLiteral("[doDownloadFiles] Downloading %2 dependencies for %1")
                               .arg(action->displayName())
                               .arg(action->dependencies.size()));
    int result = 0;
    for (const ActionDependency &dependency : std::as_const(action->dependencies)) {
        VT_LOG(Log::Debug, dependencyText("[doDownloadFiles] about to call actionDownloadFileset for fileset ID %1, "
                                          "revision ID %2, version %3",
                                          dependency));
        const FilesetContainerPtr entry = m_inventory.value(dependency.revisionId);
        // A dependency without a container is still passed on, as the call also looks in the
        // deferred inventory and gives kStatusError when it finds none there. When the download is
        // ignored, result is still 0 from the previous round, since any other value would have
        // left the loop.
        if (!entry || !canIgnoreDownload(entry, dependency.version))
            result = actionDownloadFilesetFiles(dependency.revisionId, dependency.version);
        else
            VT_LOG(Log::Debug, dependencyText("Download of dependency fileset ID %1, revision ID %2, version %3 is "
                                              "not necessary.",
                                              dependency));
        if (result != 0) {
            VT_LOG(Log::Warn, dependencyText("[doDownloadFiles] Downloading dependency fileset ID %1, revision ID %2, "
                                             "version %3 failed (error %4)",
                                             dependency)
                                  .arg(result));
            // The dependency gets the real error before result is overwritten with the general
            // code meant for the action.
            setStatusForRevision(dependency.revisionId, dependency.version, result, false, action->associationId,
                                 __FILE__, __LINE__);
            result = kStatusDependencyDownloadFailed;
            // Unlike in doCheckRequirements, the dependencies after the failed one are left
            // without a new status.
            break;
        }
        setStatusForRevision(dependency.revisionId, dependency.version, kStatusDownloaded, false, action->associationId,
                             __FILE__, __LINE__);
    }

    if (result == 0) {
        if (!action->dependencies.isEmpty()) {
            // Cleared only after all of them succeeded, so that a repeated run goes straight to
            // the action's own files. After a failure the list is kept and the next run walks it
            // again.
            action->dependencies.clear();
            markActionChanged(action);
        }
        // Tested after the loop, so a skipped fileset still gets its dependencies downloaded while
        // its own files are left alone.
        if (container->status() == kStatusSkipped)
            return kStatusSkipped;
        VT_LOG(
            Log::Debug,
            QStringLiteral("[doDownloadFiles] about to call actionDownloadFileset for %1").arg(action->displayName()));
        result = actionDownloadFilesetFiles(action->revisionId, action->version);
    } else {
        setStatusForRevision(action->revisionId, action->version, kStatusDependencyDownloadFailed, true,
                             action->associationId, __FILE__, __LINE__);
    }

    // Looked up again because the download can move the container from the deferred inventory to
    // the inventory. Only one still marked as downloading becomes downloaded, so a fileset whose
    // download was ignored keeps its status.
    const FilesetContainerPtr own = m_inventory.value(action->revisionId);
    if (result == 0 && own && own->status() == kStatusDownloading)
        setStatusForRevision(action->revisionId, own->version(), kStatusDownloaded, true, own->associationId(),
                             __FILE__, __LINE__);
    if (result != 0)
        VT_LOG(Log::Warn, QStringLiteral("Downloading %1, version %2 failed with error %3")
                              .arg(action->displayName())
                              .arg(action->version)
                              .arg(result));
    return result;
}

int Catalog::actionDownloadFilesetFiles(quint32 revisionId, quint32 version)
{
    VT_LOG(Log::Debug, QStringLiteral("Catalog::actionDownloadFilesetFiles() -- filesetRevisionID: %1, version %2")
                           .arg(revisionId)
                           .arg(version));
    // Keeps the progress text sensible when no count was set. With both counters at 0 it reads 1
    // of 1, and with counter 3 and a pending count of 2 the total is raised to give 3 of 3.
    if (m_downloadCounter == 0)
        m_downloadCounter = 1;
    m_pendingDownloadCount = std::max(m_pendingDownloadCount, m_downloadCounter);

    FilesetContainerPtr container = m_inventory.value(revisionId);
    if (!container) {
        container = m_deferredInventory.value(revisionId);
        if (!container)
            return kStatusError;
        // A deferred container returns to the inventory before any further check, so it stays
        // there even when the download is then ignored or fails for lack of space.
        m_deferredInventory.remove(revisionId);
        m_inventory.insert(revisionId, container);
        VT_LOG(Log::Debug, QStringLiteral("Fileset Container for Fileset Revision ID: %1 has been moved from deferred "
                                          "inventory to inventory")
                               .arg(revisionId));
    }
    // This check stands before the space test and the preflight scripts, so an ignored download
    // neither fails on a full disk nor runs a script.
    if (canIgnoreDownload(container, version)) {
        VT_LOG(Log::Info, QStringLiteral("%1 can ignore the download").arg(container->displayName(true)));
        return 0;
    }

    // With HTTP filesets enabled, twice the file size must be free. For files of 4 GB, 10 GB free
    // and a margin of 4 GB, 6 GB are available: enough for the plain 4 GB but not for the doubled
    // 8 GB.
    qint64 needed = container->totalFileSize();
    if (m_connection->featureFlags().is_http_filesets_enabled())
        needed *= 2;
    // The free space is unsigned. Capping it at the largest qint64 keeps the conversion from
    // turning a huge value negative.
    const qint64 free = qint64(std::min<quint64>(rootFreeSpace(), quint64(std::numeric_limits<qint64>::max())));
    const qint64 margin = PrefManager::instance()->freeSpaceMargin;
    // When the margin takes up all the free space, available becomes 0 instead of negative, so a
    // fileset of size 0 still passes while anything larger is refused.
    const qint64 available = margin < free ? free - margin : 0;
    if (needed > available) {
        VT_LOG(Log::Fatal, QStringLiteral("Error! Downloading %1 failed, disk full! Fileset Size: %2, Free Space on "
                                          "root disk: %3, Free Space Margin %4")
                               .arg(container->displayName(true))
                               .arg(needed)
                               .arg(free)
                               .arg(margin));
        StatusServer::instance()->setStatusText(tr("No space left on device...Cannot download new Filesets."));
        return kStatusDiskFull;
    }

    // Preflight scripts run once space is assured and before any file is transferred, so a script
    // that fails can stop the download with nothing fetched. Its error code becomes the result.
    const int preflight = container->executeScripts(kPreflightScriptKind);
    if (preflight != 0) {
        VT_LOG(Log::Debug, QStringLiteral("A preflight script of %1 failed with error %2")
                               .arg(container->displayName(true))
                               .arg(preflight));
        return preflight;
    }
    StatusServer::instance()->setDetailText(
        tr("Downloading fileset %1 of %2").arg(m_downloadCounter).arg(m_pendingDownloadCount));

    const int result = container->isProfileFileset() ? container->downloadProfile()
                                                     : m_connection->downloadAllFilesetFiles(revisionId);
    // Waiting is returned as a nonzero result like an error, so doDownloadFiles does not go on to
    // mark the fileset as downloaded.
    if (result == kStatusWaitingForTornel) {
        m_deferredInventory.insert(revisionId, container);
        VT_LOG(Log::Info, QStringLiteral("Fileset Container for %1 has been moved from inventory to deferred inventory")
                              .arg(container->displayName(true)));
    }
    return result;
}

// Returns true when the fileset can be offered in the kiosk: its properties were found, it is no
// policy type, its requirements and those of its dependencies hold, and it is not installed yet. A
// false result with requirementResult at 0 means that something other than a requirement ruled it
// out.
bool Catalog::checkKioskFilesetRequirements(const gpb_server::FilesetProperty &property, quint32 filesetId,
                                            const QList<gpb_server::FilesetProperty> &dependencies,
                                            const std::function<bool()> &isPackageInstalled, int &requirementResult)
{
    requirementResult = 0;
    if (!property.found())
        return false;
    const QVariantMap properties = parsePlist(QByteArray::fromStdString(property.plist_data())).values;
    const quint32 subType = filesetSubType(properties);
    if (subType == kObjectTypePolicyFileset || subType == kObjectTypeEmmPolicyFragmentFileset)
        return false;
    // The requirement scripts run through a container that the catalog
    // does not keep.
    const FilesetContainerPtr runner =
        newContainer(property.id(), property.version(), filesetId, kStatusFilesetError, 0);
    for (const gpb_server::FilesetProperty &dependency : dependencies) {
        const QVariantMap dependencyProperties = parsePlist(QByteArray::fromStdString(dependency.plist_data())).values;
        VT_LOG(Log::Debug, QStringLiteral("Checking requirements of dependency fileset %1.").arg(dependency.id()));
        requirementResult = checkRequirements(dependency.id(), dependencyProperties, *runner);
        // A dependency may answer kStatusSkipped and still pass, whereas for the fileset itself
        // any nonzero result, kStatusSkipped included, rules it out.
        if (requirementResult != 0 && requirementResult != kStatusSkipped) {
            VT_LOG(Log::Debug, QStringLiteral("Requirements of dependency %1 not met. Fileset %2 will not be "
                                              "available in the Kiosk.")
                                   .arg(dependency.id())
                                   .arg(filesetId));
            return false;
        }
    }
    // Overwrites what the last dependency left, so a skipped dependency does not show in the final
    // requirementResult.
    requirementResult = checkRequirements(property.id(), properties, *runner);
    if (requirementResult != 0) {
        // Only a failure of the fileset's own requirements is remembered here, with the result as
        // the container's status. A failing dependency is reported through requirementResult
        // alone.
        m_failedRequirements.insert(property.id(),
                                    newContainer(property.id(), property.version(), filesetId, requirementResult, 0));
        return false;
    }
    // Asked last, so the callback does not run for a fileset that has already been ruled out.
    return !isPackageInstalled();
}

} // namespace VT
