// The catalog's verification of all filesets.
#include "QtClient/Catalog/Catalog.h"

#include "QtClient/FilesetContainer/AllUsers.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/PlatformHooks.h"
#include "core/PrefManager.h"
#include "servers/StatusServer.h"
#include "transfer/ServerConnection.h"

namespace VT {

namespace {

// The state of runAllExecutables that verification runs.
constexpr quint8 kVerificationPhase = 5;

} // namespace

// Counts the call, leaves at once on a locked client, and otherwise verifies a snapshot of the
// inventory container by container. Only afterwards does it process the manifests again and turn
// disk-full revisions into reinstall requests. With onlyCheckProfiles the file check and the
// executables are limited to profile filesets, while the steps before and after the loop still
// run.
void Catalog::checkAllFilesets(bool onlyCheckProfiles, bool requestInvInfo, bool forceSend)
{
    // Counted before the lock check, so a call that a locked client turns away still shows in the
    // counters and in lastForceSend.
    if (onlyCheckProfiles)
        ++m_calls.profileChecks;
    else
        ++m_calls.fullChecks;
    m_calls.lastForceSend = forceSend;

    StatusServer *status = StatusServer::instance();
    if (status->clientLock()) {
        VT_LOG(Log::Info, QStringLiteral("Can't start checking all files, because this client is locked"));
        return;
    }
    checkForObsoleteFilesets();

    VT_LOG(Log::Info, onlyCheckProfiles ? QStringLiteral("Start checking all profile filesets...")
                                        : QStringLiteral("Start checking all files..."));
    status->setStatusText(tr("Checking Files..."));
    setKioskStatusText(tr("Verifying Files..."));

    // A copy: verification changes statuses, whose listeners may change the
    // inventory.
    const FilesetRecordMap::Map inventory = m_inventory.map();
    const qsizetype total = inventory.size();
    // Numbers the fileset being verified, starting at 1. It moves on only after a verification, so
    // a container that is skipped does not use up a number.
    qsizetype counter = 1;
    const bool inventoryOnly = PrefManager::instance()->isInventoryOnly();
    for (auto it = inventory.cbegin(); it != inventory.cend(); ++it) {
        const FilesetContainerPtr &container = it.value();
        if (!container)
            continue;
        status->setDetailText(tr("Verifying %1 of %2 filesets").arg(counter).arg(total));
        // Containers read from the catalog file know no connection yet; a
        // file that failed verification is fetched through this one.
        container->setFileFetcher(m_connection);
        container->setStatusDisplay(status);
        // Comes before the inventory-only test, so a non-critical container that is skipped below
        // still goes through this step. The fetcher must be set by then.
        container->redownloadContainerIfMissing(*m_connection);
        if (inventoryOnly && !container->isCritical()) {
            VT_LOG(Log::Debug, QStringLiteral("[%1] Inventory Only Client: skipping non critical %2")
                                   .arg(QLatin1String("checkAllFilesets"), container->displayName(true)));
            continue;
        }
        if (!onlyCheckProfiles || container->isProfileFileset()) {
            const int verified = container->verifyAllFilesAndFolders();
            if (verified != 0)
                VT_LOG(Log::Info, QStringLiteral("[%1] Verification of %2 ended with %3")
                                      .arg(QLatin1String("checkAllFilesets"), container->displayName(true))
                                      .arg(verified));
            // Runs whatever the verification returned: a non-zero result is logged and does not
            // stop the loop.
            container->runAllExecutables(kVerificationPhase);
            ++counter;
        }
        // This platform has no check that a fileset's installed
        // applications are present.
    }

    if (isAppleDeviceManagementPlatform())
        updateMacMDMInformation(requestInvInfo, forceSend);
    // No App Store licences on this platform: the licence report is never
    // requested.

    consistencyCheckForDownloadingAndActivatingFilesets();

    // The user manifest goes first in the list, followed by the smart filter manifests, and both
    // are handed over in one call.
    QStringList manifests{Paths::userManifestFile(m_modelNumber)};
    manifests += smartFilterManifestFiles();
    processManifestFiles(manifests);

    reactivateDiskFullFilesets();

    status->setStatusText(tr("Running.."));
    VT_LOG(Log::Info, QStringLiteral("Done checking all files..."));
    setKioskStatusText(tr("Finished Verifying Files..."));
    AllUsers::instance().removeAllUsersFolder();
}

// Collects the revisions whose status is disk full as reinstall requests. Nothing is queued or
// removed here: processReactivationRequests later checks the requests and creates the actions.
void Catalog::reactivateDiskFullFilesets()
{
    QStringList reactivated;
    for (auto it = m_inventory.begin(); it != m_inventory.end(); ++it) {
        const FilesetContainerPtr &container = it.value();
        if (!container || container->status() != kStatusDiskFull)
            continue;
        // A revision without an entry in the map yields an empty set, and its request then names
        // the revision alone.
        const QSet<quint32> dependencies = m_dependencyMaps.dependencyMap.value(it.key());
        // Appended directly, so the connection check, the counters and the duplicate test of
        // requestReinstall do not apply. A second request for the same revision is dropped when
        // the requests are processed.
        m_reinstallRequests.append(ReinstallRequest{it.key(), QList<quint32>(dependencies.cbegin(), dependencies.cend())});
        reactivated.append(QString::number(it.key()));
    }
    if (!reactivated.isEmpty())
        VT_LOG(Log::Info, QStringLiteral("\"Disk Full!\" status check: filesets have status \"Disk Full!\" and will be "
                                         "reactivated. IDs of reactivated filesets:\n%1")
                              .arg(reactivated.join(QStringLiteral(", "))));
}

// Records a wish to reinstall a revision with its dependencies, provided that the connection is
// allowed. The request waits in m_reinstallRequests until processReactivationRequests takes it up.
void Catalog::requestReinstall(quint32 topFilesetId, const QSet<quint32> &dependencies)
{
    if (!m_connection->isAllowed()) {
        VT_LOG(Log::Debug, QStringLiteral("Reinstall request: client not allowed, ignoring"));
        return;
    }
    const QList<quint32> dependencyList(dependencies.cbegin(), dependencies.cend());
    // Counted before the search for an earlier request, so repeated wishes raise the counters even
    // when they add no new request.
    for (quint32 id : dependencyList)
        ++m_reinstallCounters[id];
    ++m_reinstallCounters[topFilesetId];
    // The first waiting request for a top revision stands. A later one is not merged into it, even
    // if its dependencies differ.
    for (const ReinstallRequest &r : std::as_const(m_reinstallRequests))
        if (r.revisionId == topFilesetId)
            return;
    m_reinstallRequests.append(ReinstallRequest{topFilesetId, dependencyList});
}

} // namespace VT
