// The catalog's worklist processing: one pass over the due actions, the
// operations that move actions in time, the logout and reboot bookkeeping
// and the counts of pending downloads and activations.
#include "QtClient/Catalog/Catalog.h"

#include "QtClient/FilesetContainer/AllUsers.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/PrefManager.h"
#include "core/Sessions.h"
#include "core/Termination.h"
#include "servers/KioskServer.h"
#include "servers/KioskServerController.h"
#include "servers/StatusServer.h"
#include "transfer/ServerConnection.h"

#include <QScopeGuard>

#include <algorithm>
#include <array>

namespace VT {

namespace {

// Used for a status that has no row in kRetryDelays.
constexpr quint32 kDefaultRetryDelaySec = 120;
constexpr quint32 kPendingWindowSec = 120; // at least; the tickle interval when longer

struct RetryDelay
{
    FilesetStatusValue status;
    quint32 seconds;
};

// The first row with a matching status wins. A row of 0 seconds is not the same as no row: status
// 0 and the four unmet requirements give 0, while an unlisted status gives 120.
constexpr std::array kRetryDelays{
    RetryDelay{kStatusDiskFull, 1800},
    RetryDelay{kStatusWaitingForHigherPriority, 5},
    RetryDelay{kStatusFailedCrcValidation, 3600},
    RetryDelay{kStatusWaitingForLogout, 10},
    RetryDelay{kStatusWaitingForTornel, 30},
    RetryDelay{0, 0},
    RetryDelay{kStatusRequirementsNotMetWinget, 0},
    RetryDelay{kStatusRequirementsNotMetMemory, 0},
    RetryDelay{kStatusRequirementsNotMetSystemVersion, 0},
    RetryDelay{kStatusRequirementsNotMetArchitecture, 0},
};

// Action times are compared with this value. It is unsigned, so differences may only be taken once
// the order of the two times is known.
quint32 nowSeconds()
{
    return quint32(Clock::current().nowUtc().toSecsSinceEpoch());
}

// Resets the progress and file name that a handler may have left in the status display, once its
// action is finished.
void clearTransferDisplay()
{
    StatusServer *status = StatusServer::instance();
    status->setProgressCurrent(0);
    status->setProgressMax(0);
    status->setFileName(QString());
}

} // namespace

// Searches the table row by row. kStatusDiskFull gives 1800, so that action waits half an hour,
// and a status without a row gives 120.
quint32 Catalog::retryDelayForStatus(int status)
{
    const auto row = std::find_if(kRetryDelays.begin(), kRetryDelays.end(),
                                  [status](const RetryDelay &r) { return r.status == status; });
    return row == kRetryDelays.end() ? kDefaultRetryDelaySec : row->seconds;
}

// Moves the actions of one type and revision. A time still ahead is extended from where it stands,
// an overdue one or 0 is counted from now: with now 1000 and 30 seconds, 1200 becomes 1230 and 900
// becomes 1030.
void Catalog::postponeAction(int type, quint32 revisionId, quint32 seconds)
{
    const quint32 now = nowSeconds();
    for (const ActionContainerPtr &a : actionsOfRevisionAndType(revisionId, type)) {
        if (a->time >= now && a->time != 0) {
            a->time += seconds;
            VT_LOG(
                Log::Debug,
                QStringLiteral("postponing action %1 for %2, %3 seconds").arg(type).arg(a->displayName()).arg(a->time));
        } else {
            // Adding to the old time could leave the action still due: 900 plus 30 is 930, which
            // is before 1000.
            a->time = now + seconds;
            VT_LOG(Log::Debug, QStringLiteral("postponing action %1 for %2, %3 seconds, currentTime == 0")
                                   .arg(type)
                                   .arg(a->displayName())
                                   .arg(a->time));
        }
        markActionChanged(a);
    }
}

// Does not test whether an action is due, so one already planned ahead is pushed back further.
// Actions that make files passive, delete them or update a fileset keep their times.
void Catalog::postponeDueActions(quint32 revisionId, quint32 seconds)
{
    for (int type : {ActionRecord::CheckRequirements, ActionRecord::UpdateFilesetDependencies,
                     ActionRecord::DownloadFiles, ActionRecord::ActivateFiles})
        postponeAction(type, revisionId, seconds);
}

// The old time serves as the key of a group: activations of whatever revision move together if
// their time equals oldTime exactly, and others stay where they are.
void Catalog::delayRebootActivation(quint32 oldTime, quint32 newTime)
{
    for (const ActionContainerPtr &a : actionsOfType(ActionRecord::ActivateFiles)) {
        if (a->time != oldTime)
            continue;
        a->time = newTime;
        markActionChanged(a);
        VT_LOG(Log::Debug, QStringLiteral("Delaying reboot activation on %1 to %2").arg(a->displayName()).arg(newTime));
    }
}

// Sets the time outright instead of adding to it as postponeAction does. With now 1000, each
// activation of the given revisions is set to 1010, whatever it held before. The result tells the
// caller whether there is anything to save.
bool Catalog::delayRebootActivations(const QList<quint32> &revisionIds)
{
    const quint32 newTime = nowSeconds() + retryDelayForStatus(kStatusWaitingForLogout);
    bool moved = false;
    for (quint32 revisionId : revisionIds)
        for (const ActionContainerPtr &a : actionsOfRevisionAndType(revisionId, ActionRecord::ActivateFiles)) {
            a->time = newTime;
            markActionChanged(a);
            moved = true;
            VT_LOG(Log::Debug,
                   QStringLiteral("Delaying reboot activation on %1 to %2").arg(a->displayName()).arg(newTime));
        }
    return moved;
}

void Catalog::removeActionsOfFileset(quint32 filesetId)
{
    // Matches are collected first because removeAction changes the worklist, which must not happen
    // while it is being iterated.
    QList<ActionContainerPtr> found;
    for (const ActionContainerPtr &a : worklist())
        if (a->filesetId == filesetId)
            found.append(a);
    for (const ActionContainerPtr &a : std::as_const(found))
        removeAction(a);
}

// The check runs at once, so with nobody logged in the logout counts as done without waiting for
// the next pass.
void Catalog::scheduleLogoutAndReboot(quint32 revisionId)
{
    VT_LOG(Log::Debug, QStringLiteral("[%1] Scheduling logout and reboot for fileset revision ID %2")
                           .arg(QLatin1String("scheduleLogoutAndReboot"))
                           .arg(revisionId));
    m_rebootingFilesets.insert(revisionId);
    checkForLoggedInUsers();
}

// Works as a latch: once m_hasLoggedOut is set, later calls return at the first test, so the kiosk
// controller is told of the start once for each time the flag is set. Without rebooting filesets
// the flag stays as it is.
void Catalog::checkForLoggedInUsers()
{
    if (m_hasLoggedOut || m_rebootingFilesets.isEmpty())
        return;
    if (!graphicalSessionUsers().isEmpty())
        return;
    VT_LOG(Log::Info, QStringLiteral("[%1] Setting hasLoggedOut to true").arg(QLatin1String("checkForLoggedInUsers")));
    m_hasLoggedOut = true;
    if (m_kioskServer)
        m_kioskServer->controller()->setRebootFsInstallationStarted();
}

// Looks for the pair of revision and action, so another action of the same revision does not count
// as this one.
bool Catalog::isInWorklist(const ActionContainerPtr &action) const
{
    return m_actionsByRevision.contains(action->revisionId, action);
}

// Counts the actions due before the end of the window, overdue ones included. For downloads and
// activations it also stores the count and restarts the matching counter at 0, so a call made just
// to ask still changes the catalog's state.
int Catalog::countPendingActionsOfType(int type)
{
    // Negative intervals are raised to 0 before the cast, since -1 as an unsigned number would be
    // huge and win the comparison. An interval of 60 gives a window of 120, one of 300 gives 300.
    const quint32 window =
        std::max<quint32>(kPendingWindowSec, quint32(std::max(0, PrefManager::instance()->tickleInterval)));
    const quint32 limit = nowSeconds() + window;
    int count = 0;
    for (const ActionContainerPtr &a : actionsOfType(type))
        if (a->time < limit)
            ++count;
    if (type == ActionRecord::DownloadFiles) {
        m_pendingDownloadCount = count;
        m_downloadCounter = 0;
    } else if (type == ActionRecord::ActivateFiles) {
        m_pendingActivationCount = count;
        m_activationCounter = 0;
    }
    return count;
}

// Called for the side effects of the counting; the returned numbers are not needed here.
void Catalog::updatePendingActionCounts()
{
    ++m_calls.pendingCountUpdates;
    countPendingActionsOfType(ActionRecord::DownloadFiles);
    countPendingActionsOfType(ActionRecord::ActivateFiles);
}

// Returns -2 when the action may not run yet, -1 for a passed check or an unknown type,
// kStatusInventoryOnly when that mode holds it back, and otherwise the handler's own result.
// processWorklist leaves an action with -2 untouched for a later pass.
int Catalog::processAction(const ActionContainerPtr &action, bool checkOnly)
{
    const quint32 now = nowSeconds();
    // An action whose time equals now is due. The test also keeps the subtraction in the message
    // from wrapping below zero.
    if (now < action->time) {
        if (Log::isEnabled(Log::Debug))
            VT_LOG(Log::Debug, QStringLiteral("Not processing the action type %1 for %2 yet. Still waiting %3 seconds.")
                                   .arg(int(action->type))
                                   .arg(action->displayName())
                                   .arg(action->time - now));
        return -2;
    }
    if (ActionRecord::isSubjectToTimeslots(action->type) && !action->isAllowedNow()) {
        VT_LOG(Log::Debug, QStringLiteral("[%1] Not processing the action type %2 for %3 yet because is not allowed by "
                                          "schedule")
                               .arg(QLatin1String("processAction"))
                               .arg(int(action->type))
                               .arg(action->displayName()));
        return -2;
    }
    // Comes after the time and schedule tests but before the inventory-only test, so -1 says that
    // the action is due and allowed by schedule, not that its handler would run.
    if (checkOnly)
        return -1;
    const FilesetContainerPtr container = m_inventory.value(action->revisionId);
    // Critical filesets are still processed in this mode, and so are revisions without a container
    // in the inventory, for which the question cannot be asked.
    if (PrefManager::instance()->isInventoryOnly() && container && !container->isCritical())
        return kStatusInventoryOnly;

    using Handler = int (Catalog::*)(const ActionContainerPtr &);
    // Indexed by the numeric action type, so the order must follow the values in ActionRecord:
    // type 0 runs doCheckRequirements, type 2 doActivateFiles. A new type needs its handler at its
    // own position.
    static constexpr std::array<Handler, 7> kHandlers{
        &Catalog::doCheckRequirements,        &Catalog::doDownloadFiles, &Catalog::doActivateFiles,
        &Catalog::doMakeFilesPassive,         &Catalog::doDeleteFiles,   &Catalog::doUpdateFileset,
        &Catalog::doUpdateFilesetDependencies};
    if (action->type < 0 || action->type >= int(kHandlers.size()))
        return -1;
    return (this->*kHandlers[size_t(action->type)])(action);
}

// One pass: preconditions, then each action of a sorted copy through processAction and
// handleActionResult, then the steps that depend on the pass as a whole. The catalog is saved
// after each handled action, so a pass cut short keeps the results reached so far.
void Catalog::processWorklist()
{
    ++m_calls.worklistRuns;
    VT_LOG(Log::Trace, QStringLiteral("processWorkList()"));
    // Read first because processAction consults these preferences for every action that gets past
    // its time and schedule tests.
    PrefManager::instance()->readSettings(true, true);
    // Stands before the connection test, so a changed client lock reaches the kiosk controller
    // even when the pass ends there.
    if (m_kioskServer && m_kioskServer->controller()->state().locked_status() != StatusServer::instance()->clientLock())
        syncWithKioskController(true);
    if (!m_connection->isAllowed())
        return;
    if (isTerminationRequested()) {
        VT_LOG(Log::Info,
               QStringLiteral("[%1] About to Quit: saving the catalog....").arg(QLatin1String("processWorklist")));
        saveCatalog();
        if (m_kioskServer)
            m_kioskServer->saveUserLogins();
        return;
    }
    processReactivationRequests();
    const bool imaging = m_connection->isImagingMode();
    if (!imaging) {
        checkForLoggedInUsers();
        syncWithKioskController(false);
    }

    // Remembered before the loop: completion is reported only when the worklist went from filled
    // to empty, not on each idle pass.
    const bool hadActions = !worklist().isEmpty();
    if (hadActions) {
        VT_LOG(Log::Debug,
               QStringLiteral("... entering processWorkList for loop, _worklist.size = %1").arg(worklist().size()));
        // Must precede the copy, whose order is the order of processing.
        sortWorklist();
    }
    // Handlers add and remove actions while the pass walks its copy; each
    // action's presence is checked through the worklist's index.
    const QList<ActionContainerPtr> snapshot = worklist();
    // Holds the activations of this pass in processing order, for as long as the pass lasts.
    // Activations that handlers add meanwhile are not in it.
    m_passActivations.emplace();
    for (const ActionContainerPtr &a : snapshot)
        if (a && a->type == ActionRecord::ActivateFiles)
            m_passActivations->append(a);
    // Empties the list on each way out, including the early return on termination inside the loop.
    const auto endOfPass = qScopeGuard([this] { m_passActivations.reset(); });
    QList<quint32> waitingForLogout;
    bool succeeded = false;
    for (const ActionContainerPtr &action : snapshot) {
        // A null entry ends the loop but not the function; the steps after the loop still run.
        if (!action) {
            VT_LOG(Log::Debug, QStringLiteral("... action is 0"));
            clearTransferDisplay();
            break;
        }
        // The handler of an earlier action may have removed this one. The copy still holds the
        // pointer, so it can be tested without being stale.
        if (!isInWorklist(action))
            continue;
        const bool debug = Log::isEnabled(Log::Debug);
        if (debug)
            VT_LOG(Log::Debug, QStringLiteral("Processing: start action: %1").arg(action->description()));
        const int result = processAction(action, false);
        if (debug)
            VT_LOG(Log::Debug,
                   QStringLiteral("Processing: end action %1 result: %2").arg(action->description()).arg(result));
        if (result == -2)
            continue;
        // A success counts for replanning only if it changed what is installed; a finished
        // download or requirements check does not set the flag.
        if (result == kStatusDependencyDownloadFailed)
            VT_LOG(Log::Debug, QStringLiteral("Download of dependencies failed"));
        else if (result == 0
                 && (action->type == ActionRecord::ActivateFiles || action->type == ActionRecord::MakeFilesPassive
                     || action->type == ActionRecord::DeleteFiles))
            succeeded = true;
        clearTransferDisplay();
        // Gathers in waitingForLogout the revisions whose activations are moved together after the
        // loop.
        handleActionResult(waitingForLogout, action, result);
        saveCatalog();
        if (isTerminationRequested()) {
            VT_LOG(Log::Info, QStringLiteral("[%1] About to Quit: stop processing the WorkList")
                                  .arg(QLatin1String("processWorklist")));
            return;
        }
    }

    if (hadActions && worklist().isEmpty()) {
        VT_LOG(Log::Info, QStringLiteral("Installation(s) Completed."));
        AllUsers::instance().removeAllUsersFolder();
        // The flag survives passes that leave actions behind and is cleared before sending, so a
        // batch of deletions leads to one full status.
        if (m_deletionsScheduled) {
            VT_LOG(Log::Info, QStringLiteral("Sending full status update."));
            m_deletionsScheduled = false;
            sendFullStatus();
        }
    }
    if (imaging) {
        sendImagingMappings();
        return;
    }
    // Done after the loop so that the waiting activations share one new time.
    if (delayRebootActivations(waitingForLogout))
        saveCatalog();
    // Asks for the reboot only when the logout is recorded, a fileset needs it and the request has
    // been made. A pass that stopped early or runs in imaging mode does not get here.
    if (m_hasLoggedOut && !m_rebootingFilesets.isEmpty() && m_rebootRequested) {
        VT_LOG(Log::Info, QStringLiteral("[%1] Requesting reboot, there are %2 rebooting filesets")
                              .arg(QLatin1String("processWorklist"))
                              .arg(m_rebootingFilesets.size()));
        emit rebootRequested(m_authenticatedRestart);
    }
    syncWithKioskController(true);
    // Actions that waited for this one are planned anew.
    if (succeeded && !m_manifestFiles.isEmpty())
        updateWorklistFromManifests();
}

} // namespace VT
