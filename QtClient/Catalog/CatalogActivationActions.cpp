// The catalog's activation actions, the requirement check every action
// relies on, and the handling of each action's outcome.
#include "QtClient/Catalog/Catalog.h"

#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "core/Clock.h"
#include "core/FilesetPropertyKeys.h"
#include "core/Log.h"
#include "servers/StatusServer.h"
#include "transfer/ServerConnection.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>

#include <sys/sysinfo.h>

namespace VT {

namespace {

// Brings queued filesets to their active state and then settles what becomes of their actions. An
// activation action first works through its dependencies and then its own fileset, and both go
// through one shared routine that checks requirements, gives way to higher priorities, arranges a
// logout where a reboot is needed, and then runs files, installer and postflight steps. Zero means
// success, and other results travel back up as return values. The outcome handler turns such a
// result into removed, postponed or newly queued actions. The steps share the catalog's inventory,
// its action queue and its logout and reboot flags.
constexpr qint32 kFirstAppStoreApplicationType = 2;
constexpr qint32 kLastAppStoreApplicationType = 4;
constexpr quint8 kPostActivationPhase = 4;

// The casts give the entries one common type, which the deduced std::array needs and which matches
// the quint32 that filesetSubType() results are compared as.
constexpr std::array kImagingSubTypes{quint32(kObjectTypeWinImageFileset), quint32(kObjectTypeWinDriverFileset),
                                      quint32(kObjectTypeWindowsCloudImageFileset)};

// Statuses of a fileset that is still on its way: an activation of lower
// priority waits for it.
constexpr std::array kStillPreparingStatuses{
    FilesetStatusValue(kStatusWaitingForTornel), FilesetStatusValue(kStatusDownloading),
    FilesetStatusValue(kStatusDownloaded),       FilesetStatusValue(kStatusInstallerRunning),
    FilesetStatusValue(kStatusActivating),       FilesetStatusValue(kStatusWaitingForHigherPriority),
    FilesetStatusValue(kStatusRequirementsMet)};

// The total physical memory in whole MiB, rounded up; 0 when unknown.
qint64 physicalMemoryMiB()
{
    // The struct keyword is needed because a function of the same name hides the type.
    struct sysinfo info
    { };
    if (sysinfo(&info) != 0)
        return 0;
    // totalram counts units of mem_unit bytes, so both are needed. Widening to 64 bits before
    // multiplying keeps the product from wrapping where unsigned long has 32 bits.
    const quint64 bytes = quint64(info.totalram) * info.mem_unit;
    constexpr quint64 kMiB = 1024 * 1024;
    // Adding one byte less than a MiB before the division rounds up: 3 MiB plus 1 byte gives 4,
    // while exactly 3 MiB stays 3.
    return qint64((bytes + kMiB - 1) / kMiB);
}

// A missing or non-numeric priority reads as 0. The container must not be null, so callers test it
// first.
qint64 priorityOf(const FilesetContainerPtr &container)
{
    return container->properties().value(FilesetProperty::kPriority).toLongLong();
}

// The format must be Latin-1 and hold %1, %2 and %3, which receive the fileset ID, the revision ID
// and the version in that order.
QString dependencyText(const char *format, const ActionDependency &dependency)
{
    return QString::fromLatin1(format).arg(dependency.filesetId).arg(dependency.revisionId).arg(dependency.version);
}

// Lists revision IDs, not fileset IDs, for log messages. No dependencies give an empty string.
QString dependencyList(const ActionDependencies &dependencies)
{
    QStringList ids;
    for (const ActionDependency &d : dependencies)
        ids.append(QString::number(d.revisionId));
    return ids.join(QStringLiteral(", "));
}

bool isImagingSubType(quint32 subType)
{
    return std::find(kImagingSubTypes.begin(), kImagingSubTypes.end(), subType) != kImagingSubTypes.end();
}

} // namespace

// Returns 0 when the requirements are met, otherwise the first failure found. The property checks
// come first and the scripts last, so a fileset that is ruled out by its properties does not get
// its scripts run. The revision and its properties are passed separately from the container that
// runs the scripts, so they need not be taken from that container.
int Catalog::checkRequirements(quint32 revisionId, const QVariantMap &properties, FilesetContainer &scriptRunner)
{
    const quint32 subType = filesetSubType(properties);
    // No App Store and no profiles command here.
    if (subType == kObjectTypeAppStoreFileset || subType == kObjectTypeProfileFileset)
        return kStatusRequirementsNotMetSystemVersion;
    const QStringList requirements = properties.value(FilesetProperty::kRequirements).toStringList();
    // Fails a fileset that names 32Bit without 64Bit: archCheck with 32Bit is refused, archCheck
    // with both 32Bit and 64Bit passes.
    if (requirements.contains(QLatin1String("archCheck")) && requirements.contains(QLatin1String("32Bit"))
        && !requirements.contains(QLatin1String("64Bit")))
        return kStatusRequirementsNotMetArchitecture;
    if (requirements.contains(QLatin1String("systemCheck"))) {
        VT_LOG(Log::Debug, QStringLiteral("OS version is not supported"));
        return kStatusRequirementsNotMetSystemVersion;
    }
    // A negative value means not measured yet. The result is kept, including 0 for an unknown
    // size, so the system is asked once and an unknown size skips the memory check below.
    if (m_physicalMemoryMiB < 0)
        m_physicalMemoryMiB = physicalMemoryMiB();
    // The required amount is a separate entry in the same list, so the loop tries them all. Words
    // such as minimumMemory convert to 0 and cannot fail. With 7821 MiB present, an entry of 8192
    // fails, and one of 7821 passes because equality is enough.
    if (m_physicalMemoryMiB != 0 && requirements.contains(QLatin1String("minimumMemory")))
        for (const QString &entry : requirements)
            if (entry.toLongLong() > m_physicalMemoryMiB)
                return kStatusRequirementsNotMetMemory;
    if (subType == kObjectTypeWingetFileset)
        return kStatusRequirementsNotMetWinget;
    // Zero and the two script results tested below pass through unchanged, so the caller can tell
    // them apart. Other script results are merged into one general script failure.
    const int scripts = scriptRunner.executeScriptFromProperties(revisionId, properties, kRequirementScriptKind);
    if (scripts == 0 || scripts == kScriptNotToInstall || scripts == kScriptRequirementsFailed)
        return scripts;
    return kStatusRequirementsNotMetScript;
}

// Checks a fileset already held in a container, which supplies the revision and properties and
// also runs its own scripts.
int Catalog::checkRequirements(const FilesetContainerPtr &container)
{
    return checkRequirements(container->revisionId(), container->properties(), *container);
}

// Returns 0 when the action is done or not needed, -2 when it should be tried later, and otherwise
// a status. Dependencies are activated before the fileset itself, and the first one that fails
// ends the attempt.
int Catalog::doActivateFiles(const ActionContainerPtr &action)
{
    const FilesetContainerPtr container = m_inventory.value(action->revisionId);
    if (!container) {
        VT_LOG(Log::Debug, QStringLiteral("Activation: %1, version %2 is not in the inventory, trying later")
                               .arg(action->displayName())
                               .arg(action->version));
        return -2;
    }
    // A fileset that cannot be activated has three ways out: already active counts as success, one
    // that may ignore activation still gets its dependencies activated below, and the rest are
    // tried later.
    if (!canActivate(container)) {
        if (isAlreadyActive(container, 0, false)) {
            VT_LOG(Log::Debug, QStringLiteral("Activation not necessary for %1, version %2. Returning OK")
                                   .arg(action->displayName())
                                   .arg(action->version));
            return 0;
        }
        if (!canIgnoreActivation(container, 0))
            return -2;
        VT_LOG(Log::Debug, QStringLiteral("Skipping activation of %1, as requested by requirements script (status: "
                                          "%2), yet activating its dependencies.")
                               .arg(action->displayName())
                               .arg(container->status()));
    }
    VT_LOG(Log::Debug, QStringLiteral("[doActivateFiles] Activating dependencies for %1").arg(action->displayName()));
    // The list itself records the progress: the loop works on its first entry and takes it off
    // once that dependency is done. An action without dependencies goes straight on to its own
    // fileset.
    while (!action->dependencies.isEmpty()) {
        const ActionDependency dependency = action->dependencies.first();
        VT_LOG(Log::Debug, dependencyText("[doActivateFiles] about to call actionActivateFileset for fileset ID %1, "
                                          "revision ID %2, version %3",
                                          dependency));
        const FilesetContainerPtr entry = m_inventory.value(dependency.revisionId);
        if (!entry) {
            VT_LOG(Log::Debug, dependencyText("Activation: dependency fileset ID %1, revision ID %2, version %3 is "
                                              "not in the inventory, trying later",
                                              dependency));
            return -2;
        }
        // The link back to the dependent fileset is recorded before the dependency is activated,
        // so it is there even if that activation fails or turns out not to be needed.
        entry->dependents().insert(action->revisionId);
        markFilesetChanged(dependency.revisionId);
        if (canIgnoreActivation(entry, dependency.version)) {
            VT_LOG(Log::Debug, dependencyText("Activation of dependency fileset ID %1, revision ID %2, version %3 not "
                                              "necessary. Returning OK",
                                              dependency));
        } else {
            // Passing true exempts the dependency from waiting for higher priorities. The
            // association that triggered the parent action is passed on, so statuses sent for the
            // dependency refer to it.
            const int result = actionActivateFileset(dependency.revisionId, true, action->associationId);
            if (result != 0) {
                VT_LOG(Log::Warn, dependencyText("Activating dependency fileset ID %1, revision ID %2, version %3 "
                                                 "failed",
                                                 dependency));
                // Two statuses are involved here, the dependency's and the parent's. When the
                // dependency waits for a logout, actionActivateFileset() has its own branch that
                // sets that status, so just the parent is marked as waiting. With other results
                // the dependency gets its own result and the parent is marked as failed through a
                // dependency.
                FilesetStatusValue outcome = kStatusWaitingForLogoutForDependency;
                if (result != kStatusWaitingForLogout) {
                    setStatusForRevision(dependency.revisionId, dependency.version, result, false,
                                         action->associationId, __FILE__, __LINE__);
                    outcome = kStatusDependencyActivationFailed;
                }
                setStatusForRevision(action->revisionId, action->version, outcome, false, action->associationId,
                                     __FILE__, __LINE__);
                VT_LOG(Log::Warn, QStringLiteral("Activating %1, version %2, dependencies [%3] %4")
                                      .arg(action->displayName())
                                      .arg(action->version)
                                      .arg(dependencyList(action->dependencies), QStringLiteral("failed")));
                return outcome;
            }
        }
        // Removed after success and then marked as changed, so a later attempt resumes at the
        // entry that failed. If 11, 12 and 13 are listed and 12 fails, the list holds 12 and 13
        // and the next attempt starts with 12.
        action->dependencies.removeFirst();
        markActionChanged(action);
    }

    // A fileset skipped by its requirements script got this far for the sake of its dependencies
    // and must not be activated itself. handleActionResult() treats this status like success and
    // removes the action.
    if (container->status() == kStatusSkipped)
        return kStatusSkipped;
    VT_LOG(Log::Debug,
           QStringLiteral("[doActivateFiles] about to call actionActivateFileset for %1").arg(action->displayName()));
    const int result = actionActivateFileset(action->revisionId, false, action->associationId);
    if (result != 0)
        VT_LOG(Log::Warn, QStringLiteral("Activating %1, version %2, dependencies [%3] %4")
                              .arg(action->displayName())
                              .arg(action->version)
                              .arg(dependencyList(action->dependencies),
                                   result == kStatusWaitingForLogout ? QStringLiteral("delayed, waiting for user to "
                                                                                      "log out")
                                                                     : QStringLiteral("failed")));
    return result;
}

// Activates one revision, either for its own action or as a dependency of another. The early exits
// come before the files are touched, so a fileset that has to wait or fails its requirements is
// left unactivated. Zero means activated or not needed.
int Catalog::actionActivateFileset(quint32 revisionId, bool asDependency, quint32 triggerAssociationId)
{
    const FilesetContainerPtr container = m_inventory.value(revisionId);
    if (!container) {
        VT_LOG(Log::Info,
               QStringLiteral("Fileset Revision ID %1, to be activated, is not in inventory").arg(revisionId));
        // This result makes handleActionResult() move the action to a later time instead of
        // dropping it.
        return kStatusWaitingForTornel;
    }
    const QString display = container->displayName(true);
    if (canIgnoreActivation(container, 0)) {
        VT_LOG(Log::Info, QStringLiteral("%1 can ignore the activation").arg(display));
        return 0;
    }
    container->redownloadContainerIfMissing(*m_connection);
    // Filesets in the kiosk set go on without the requirement check at this point.
    if (!m_kioskFilesets.contains(revisionId)) {
        const int requirements = checkRequirements(container);
        if (requirements != 0)
            return requirements;
    }

    StatusServer *status = StatusServer::instance();
    status->setStatusText(tr("Activating %1").arg(display));
    setKioskStatusText(tr("Activating %1").arg(display));
    if (m_activationCounter == 0)
        m_activationCounter = 1;
    // Taking the larger value keeps the displayed total from falling below the current number: a
    // counter of 3 with a pending count of 2 shows 3 of 3.
    m_pendingActivationCount = std::max(m_pendingActivationCount, m_activationCounter);
    status->setDetailText(tr("Activating fileset %1 of %2").arg(m_activationCounter).arg(m_pendingActivationCount));

    // A dependency does not wait here, because the fileset that needs it is already being
    // activated and would be held up with it.
    if (!asDependency && hasHigherPriorityPending(revisionId))
        return kStatusWaitingForHigherPriority;

    const bool reboot = container->requiresReboot();
    // A fileset that needs a reboot must not be activated while users are logged in. The flag is
    // read again after the call because scheduling the logout may have changed it, in which case
    // the activation goes on at once.
    if (!m_hasLoggedOut && reboot) {
        scheduleLogoutAndReboot(revisionId);
        if (!m_hasLoggedOut) {
            VT_LOG(Log::Debug, QStringLiteral("[%1] %2 needs reboot, but there are logged users")
                                   .arg(QLatin1String("actionActivateFileset"), display));
            // A retry finds the status already set, so the status is not sent again and the reboot
            // is not announced a second time.
            if (container->status() == kStatusWaitingForLogout) {
                VT_LOG(Log::Trace, QStringLiteral("Fileset already in kFailedToLogoutResult, not updating status"));
            } else {
                container->setStatus(kStatusWaitingForLogout);
                sendFilesetStatus(kStatusWaitingForLogout, revisionId, container->version(), 0, triggerAssociationId,
                                  __FILE__, __LINE__);
                container->announceReboot();
            }
            return kStatusWaitingForLogout;
        }
    }

    const QVariantMap &properties = container->properties();
    const qint32 applicationType = filesetIosApplicationType(properties);
    // Both ends of the range count, so application types 2, 3 and 4 are refused here and 1 and 5
    // are not.
    if (applicationType >= kFirstAppStoreApplicationType && applicationType <= kLastAppStoreApplicationType) {
        VT_LOG(Log::Info, QStringLiteral("Can't activate VPP %1: Wrong OS version.").arg(display));
        container->setStatus(kStatusRequirementsNotMetSystemVersion);
        sendFilesetStatus(kStatusRequirementsNotMetSystemVersion, revisionId, container->version(), 0,
                          triggerAssociationId, __FILE__, __LINE__);
        return kStatusRequirementsNotMetSystemVersion;
    }

    // Imaging filesets get their files activated and their image paths recorded, but run no
    // installer or postflight scripts and send no status from here.
    if (isImagingSubType(filesetSubType(properties))) {
        activateImagingFileset(container);
    } else {
        // The order matters: files first, then the installer, then the postflight scripts, and a
        // failure in one stops those after it. The two logout results are not treated as file
        // errors, so the installer still runs after them.
        const int activated = container->activateAllFiles();
        if (activated != 0 && activated != kStatusWaitingForLogout && activated != kStatusWaitingForLogoutSecond)
            // A file activation error ends the activation with that error,
            // so that it is reported and retried rather than covered by the
            // steps below.
            return activated;
        // A registry difference ("regdiff.vantrell") has nothing to apply to
        // on this platform.
        const int installed = runInstallerWithID(container);
        if (installed != 0) {
            VT_LOG(Log::Debug, QStringLiteral("Installer of %1 failed with error %2").arg(display).arg(installed));
            return installed;
        }
        const int executables = container->runAllExecutables(kPostActivationPhase);
        if (executables != 0) {
            VT_LOG(Log::Debug,
                   QStringLiteral("A postflight script of %1 failed with error %2").arg(display).arg(executables));
            return executables;
        }
        // Reports whatever status the container holds after the steps above, and is reached when
        // none of them ended the activation.
        sendFilesetStatus(container->status(), revisionId, container->version(), 0, triggerAssociationId, __FILE__,
                          __LINE__);
    }

    if (reboot) {
        VT_LOG(Log::Debug, QStringLiteral("[%1] %2 needs reboot and no users are logged, will reboot now")
                               .arg(QLatin1String("actionActivateFileset"), display));
        // This just records the request, so the rest of this method still runs. Reaching it with a
        // reboot needed implies that the logout has taken place, since the check above returns
        // otherwise.
        m_rebootRequested = true;
        // Once one fileset has asked for an authenticated restart, a later one without that need
        // cannot clear the request.
        m_authenticatedRestart = m_authenticatedRestart || container->requiresAuthenticatedRestart();
    }
    // The explicit context looks the text up among the translations of VT::MainController rather
    // than those of this class.
    status->setStatusText(QCoreApplication::translate("VT::MainController", "Running..."));
    setKioskStatusText(tr("Installing Software..."));
    return 0;
}

// Activates the files and derives from their target paths the directories stored under the
// revision in m_imagePaths.
void Catalog::activateImagingFileset(const FilesetContainerPtr &container)
{
    const int activated = container->activateAllFiles();
    const bool driver = filesetSubType(container->properties()) == kObjectTypeWinDriverFileset;
    for (const FilePtr &file : std::as_const(container->files())) {
        if (!file)
            continue;
        const QStringList sections = file->targetPath().split(QLatin1Char('/'));
        // A driver path keeps its first four sections, and a leading slash counts as an empty one:
        // /a/b/c/d/x.inf becomes /a/b/c. Other images drop just the file name, so /a/b/c/d.wim
        // becomes /a/b/c.
        const QString path = driver ? QStringList(sections.mid(0, 4)).join(QLatin1Char('/'))
                                    : QStringList(sections.mid(0, sections.size() - 1)).join(QLatin1Char('/'));
        m_imagePaths.insert(container->revisionId(), path);
    }
    if (activated != 0)
        VT_LOG(Log::Fatal, QStringLiteral("Error while activating Imaging Filesets"));
}

// Tells whether a fileset of strictly higher priority is still being prepared. Equal priorities do
// not wait for each other, which also rules out the fileset's own action. With an own priority of
// 5, a candidate of 7 that is downloading gives true, while one of 5 is passed over. A revision
// missing from the inventory has nothing to wait for.
bool Catalog::hasHigherPriorityPending(quint32 revisionId)
{
    const FilesetContainerPtr own = m_inventory.value(revisionId);
    if (!own)
        return false;
    const qint64 priority = priorityOf(own);
    const quint32 now = quint32(Clock::current().nowUtc().toSecsSinceEpoch());
    // In a pass, the activations of its snapshot that are still queued.
    const QList<ActionContainerPtr> activations =
        m_passActivations ? *m_passActivations : actionsOfType(ActionRecord::ActivateFiles);
    for (const ActionContainerPtr &other : activations) {
        // Actions whose initial time lies in the future do not hold others back. During a pass,
        // snapshot entries that have left the worklist are passed over too, since the snapshot
        // itself still contains them.
        if (other->initialTime > now || (m_passActivations && !isInWorklist(other)))
            continue;
        const FilesetContainerPtr candidate = m_inventory.value(other->revisionId);
        if (!candidate || priorityOf(candidate) <= priority)
            continue;
        const FilesetStatusValue status = candidate->status();
        // A higher priority alone is not enough. A candidate in another state, such as a failed
        // one, is skipped, as it could otherwise block lower priorities without making progress.
        if (std::find(kStillPreparingStatuses.begin(), kStillPreparingStatuses.end(), status)
            != kStillPreparingStatuses.end()) {
            VT_LOG(Log::Info, QStringLiteral("Found higher priority %1 (State=%2 - current %3)")
                                  .arg(other->displayName())
                                  .arg(status)
                                  .arg(own->displayName(true)));
            return true;
        }
        VT_LOG(Log::Trace, QStringLiteral("Found higher priority %1 - but skipped because its state: %2 (current %3)")
                               .arg(other->displayName())
                               .arg(status)
                               .arg(own->displayName(true)));
    }
    return false;
}

// Decides the fate of an action from its result: removed, postponed, or replaced by new ones.
// Revisions that wait for a logout are handed back through waitingForLogout. Success is settled
// first, then the removal types, and the remaining failures are reported before the switch sorts
// them.
void Catalog::handleActionResult(QList<quint32> &waitingForLogout, const ActionContainerPtr &action, int result)
{
    const int type = action->type;
    const bool update = type == ActionRecord::UpdateFileset || type == ActionRecord::UpdateFilesetDependencies;
    if (result == 0 || result == kStatusSkipped) {
        // A finished download does not set the change flag, while the other action types do.
        if (type != ActionRecord::DownloadFiles)
            m_changed = true;
        removeAction(action);
        return;
    }
    // A failed attempt to make files passive or delete them leaves the action queued with its time
    // unchanged and sets no status.
    if (type == ActionRecord::MakeFilesPassive || type == ActionRecord::DeleteFiles)
        return;

    setStatusForRevision(action->revisionId, action->version, result, false, action->associationId, __FILE__, __LINE__);
    const quint32 delay = retryDelayForStatus(result);
    // Writes a log line and changes nothing in the queue. A delay of 0 logs nothing.
    const auto logPostponed = [&] {
        if (delay != 0)
            VT_LOG(Log::Debug, QStringLiteral("Postpone action:%1 on %2, version:%3 by %4 seconds...")
                                   .arg(type)
                                   .arg(action->displayName())
                                   .arg(action->version)
                                   .arg(delay));
    };
    // Shared ending for the two update types. If the revision is in the inventory, its actions are
    // postponed: UpdateFileset moves just that type, while the dependency update moves the
    // revision's due actions.
    const auto updateOutcome = [&] {
        const quint32 now = quint32(Clock::current().nowUtc().toSecsSinceEpoch());
        if (m_inventory.value(action->revisionId)) {
            if (type == ActionRecord::UpdateFileset)
                postponeAction(ActionRecord::UpdateFileset, action->revisionId, delay);
            else
                postponeDueActions(action->revisionId, delay);
        } else {
            // The update turned into a new installation.
            removeAction(action);
            // The four steps of a new installation are queued with the same start time, now plus
            // the delay, and take over the details of the old action. Those details are read after
            // its removal, so the caller's pointer must keep the action alive.
            for (ActionRecord::ActionType next :
                 {ActionRecord::CheckRequirements, ActionRecord::UpdateFilesetDependencies, ActionRecord::DownloadFiles,
                  ActionRecord::ActivateFiles})
                addNewAction(now + delay, action->allowedTimeslots, next, action->revisionId, action->version,
                             action->filesetId, true, action->name, action->revisionName, action->dependencies,
                             action->associationId, action->distanceToTarget, true, action->rebootDeadline);
        }
        if (result != kStatusWaitingForLogout)
            logPostponed();
    };

    switch (result) {
    case kStatusRequirementsNotMetWinget:
    case kStatusRequirementsNotMetMemory:
    case kStatusRequirementsNotMetSystemVersion:
    case kStatusRequirementsNotMetArchitecture:
        VT_LOG(Log::Info, QStringLiteral("The requirements for %1 were not met, download/activation cancelled.")
                              .arg(action->displayName()));
        // Unmet system requirements cancel the work for the whole fileset, not just this action,
        // and the revision is moved to the failed ones.
        removeActionsOfFileset(action->filesetId);
        moveToFailedRequirements(action->revisionId);
        if (update)
            return updateOutcome();
        return logPostponed();
    case kStatusUserMustAcceptInvite:
    case kStatusNoLicenseUser:
        VT_LOG(Log::Info, QStringLiteral("Could not install VPP %1 - no token or no user or user not associated.")
                              .arg(action->displayName()));
        removeAction(action);
        if (update)
            return updateOutcome();
        // Leaves the switch for the final branch below, which postpones the revision's other due
        // actions although this one has been removed.
        break;
    case kStatusRequirementsNotMetNoRetry:
    case kStatusMdmOsUpdateNotSupported:
        VT_LOG(
            Log::Info,
            QStringLiteral("Will not try to install the %1 again, as requested by script.").arg(action->displayName()));
        removeActionsOfFileset(action->filesetId);
        if (update)
            return updateOutcome();
        return logPostponed();
    default:
        if (update)
            return updateOutcome();
        // The queue is left as it is here. The revision is added to the caller's list once, even
        // if several of its actions report the same wait.
        if (result == kStatusWaitingForLogoutForDependency || result == kStatusWaitingForLogout) {
            VT_LOG(Log::Debug, QStringLiteral("Postponing action:%1 on %2, version:%3 by %4 seconds...")
                                   .arg(type)
                                   .arg(action->displayName())
                                   .arg(action->version)
                                   .arg(delay));
            if (!waitingForLogout.contains(action->revisionId))
                waitingForLogout.append(action->revisionId);
            if (result == kStatusWaitingForLogout)
                return;
            return logPostponed();
        }
        if (result == kStatusWaitingForTornel) {
            const quint32 now = quint32(Clock::current().nowUtc().toSecsSinceEpoch());
            // The old time must be saved before it is overwritten, because delayRebootActivation()
            // takes both. With now at 1000 and a delay of 60, the action moves to 1060.
            const quint32 old = action->time;
            action->time = now + delay;
            markActionChanged(action);
            delayRebootActivation(old, action->time);
            StatusServer::instance()->setDetailText(tr("Waiting for Tornel - %1").arg(action->displayName()));
            action->waitingForTornel = true;
            return logPostponed();
        }
        if (result == kStatusWaitingForHigherPriority) {
            // Just the activation is put off. Other actions of the same revision keep their times.
            postponeAction(ActionRecord::ActivateFiles, action->revisionId, delay);
            return logPostponed();
        }
        break;
    }

    // Reached by results that broke out of the switch. A general error or a failed profile
    // installation removes the fileset's actions, so it is not retried from the queue, while the
    // rest are postponed and tried again.
    if (result == kStatusError) {
        removeActionsOfFileset(action->filesetId);
        StatusServer::instance()->setDetailText(
            tr("%1 (or dependency of) not found on server").arg(action->displayName()));
    } else if (result == kStatusProfileInstallFailed || result == kStatusProfilesCommandUnusable) {
        removeActionsOfFileset(action->filesetId);
    } else {
        postponeDueActions(action->revisionId, delay);
    }
    logPostponed();
}

} // namespace VT
