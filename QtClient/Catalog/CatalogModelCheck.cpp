// The catalog's model check and identities.
#include "QtClient/Catalog/Catalog.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/PrefManager.h"
#include "servers/StatusServer.h"
#include "transfer/ServerConnection.h"

#include <QSysInfo>

#include <utility>

namespace VT {

namespace {

// Before the first contact the check runs every 10 s for this long.
constexpr qint64 kStartupPhaseSeconds = 30;
constexpr qint64 kStartupCheckSeconds = 10;

qint64 nowSeconds()
{
    return Clock::current().nowUtc().toSecsSinceEpoch();
}

// Within the 2 s cycle window of a multiple of the period.
bool atMultipleOf(qint64 elapsed, qint64 period)
{
    // The remainder may be 0 or 1, so with a period of 10 the elapsed times 20 and 21 both match
    // and 22 does not. An elapsed time of 0 matches as well.
    const qint64 rest = elapsed % period;
    return rest == 0 || rest == 1;
}

} // namespace

// Chooses the schedule from what has happened so far: time since the last contact if there was
// one, otherwise time since construction. Each call also rewrites the status detail text, so
// asking is not free of side effects.
bool Catalog::isModelCheckDue()
{
    // The preference is validated to 1..28800; a bad value never divides by 0.
    const qint64 interval = qMax(1, PrefManager::instance()->tickleInterval);
    const qint64 now = nowSeconds();
    bool due = false;
    qint64 remaining = 0;
    if (m_lastContactTime != 0) {
        const qint64 elapsed = now - m_lastContactTime;
        // While connected the check stays due from the moment the interval has passed until a new
        // contact is recorded. While disconnected it is due only near multiples: with an interval
        // of 60 that is at 60, 61, 120, 121 and so on, which spaces out the logon attempts.
        if (m_connected)
            due = elapsed > interval;
        else
            due = atMultipleOf(elapsed, interval);
        // Counts down to the next multiple: an interval of 60 and 45 s elapsed leave 15.
        remaining = interval - (elapsed % interval);
    } else if (m_constructionTime <= 3) {
        // So small a construction time is not used as a starting point for elapsed time; the check
        // is simply due at once.
        due = true;
    } else {
        const qint64 elapsed = now - qint64(m_constructionTime);
        if (elapsed < kStartupPhaseSeconds) {
            // With an interval of 15 the startup phase is due at 0, 1, 10, 11, 15, 16, 20, 21 and
            // so on. The countdown below follows the 10 s steps only.
            due = atMultipleOf(elapsed, kStartupCheckSeconds) || atMultipleOf(elapsed, interval);
            remaining = kStartupCheckSeconds - (elapsed % kStartupCheckSeconds);
        } else {
            due = atMultipleOf(elapsed, interval);
            remaining = interval - (elapsed % interval);
        }
    }
    StatusServer *status = StatusServer::instance();
    if (due)
        status->setDetailText(tr("Checking for new model version"));
    else
        status->setDetailText(tr("Check for new model in %1 seconds").arg(remaining));
    return due;
}

// Runs one round in a fixed order: logon, tickle, permission, identities, manifests. Each stage
// needs the one before it, and a failure ends the round. A forced check bypasses isModelCheckDue()
// and so leaves its countdown text alone.
void Catalog::checkForNewModel(bool bForceCheck)
{
    if (!bForceCheck && !isModelCheckDue())
        return;
    // Cleared at the start of each round, so that a restrictions check from an earlier round
    // cannot stop runManifestStep() from forcing the blocker script.
    m_restrictionsCheckedInThisCheck = false;
    VT_LOG(Log::Trace, QStringLiteral("_connected = %1").arg(m_connected ? 1 : 0));

    if (!m_connected) {
        PrefManager *prefs = PrefManager::instance();
        // The logon below identifies the client by clientName, so a changed host name has to be
        // picked up from the settings first.
        if (prefs->syncComputerName && QSysInfo::machineHostName() != prefs->clientName)
            prefs->readSettings(false, false);
        quint64 userId = 0;
        const bool answered = m_connection->logonToServer(prefs->clientName, &userId);
        // The state changes once the resets are done, so that a reset
        // announces itself only for a catalog that had content.
        bool nowConnected = answered && userId != 0;
        if (answered && userId == 0) {
            VT_LOG(Log::Debug, QStringLiteral("Connected to server but got null user ID"));
            m_userId = 0;
            reset();
        }
        // The new ID is stored before reset(), which logs it. Content of the previous user must
        // not survive the change, and because reset() disconnects, the connected state has to be
        // set again afterwards.
        if (userId != 0 && userId != m_userId) {
            m_userId = userId;
            reset();
            VT_LOG(Log::Debug, QStringLiteral("Forcing connected status"));
            nowConnected = true;
        }
        setConnected(nowConnected);
    }
    if (!m_connected)
        return;

    // Only a failed tickle drops the connection, so that the next due round logs on again. The
    // other two early exits leave both the connection and the last contact time as they were.
    switch (m_connection->sendTickle()) {
    case ServerConnection::TickleFailed:
        VT_LOG(Log::Debug, QStringLiteral("Error sending Tickle to Server, reset connection"));
        setDisconnected();
        return;
    case ServerConnection::TickleNotLoggedOn:
        VT_LOG(Log::Debug, QStringLiteral("No User Id yet, tickle could not be sent"));
        return;
    case ServerConnection::TickleBusy:
        VT_LOG(Log::Info, QStringLiteral("Could not send Tickle to Server, already busy sending a request ; will try "
                                         "again later."));
        return;
    default:
        break;
    }
    // Recorded as soon as the tickle got through, so that an archived or disallowed client also
    // waits a full interval before its next scheduled check.
    m_lastContactTime = nowSeconds();
    if (m_connection->isArchived()) {
        VT_LOG(Log::Debug, QStringLiteral("Client archived, doing nothing"));
        setDisconnected();
        return;
    }
    // Unlike an archived client, a disallowed one stays connected; listeners are told that the
    // round brought no updates.
    if (!m_connection->isAllowed()) {
        VT_LOG(Log::Debug, QStringLiteral("Client not allowed, doing nothing"));
        emit updatesFound(false);
        return;
    }
    if (!sendLoggedInUsersToServer()) {
        setDisconnected();
        VT_LOG(Log::Debug, QStringLiteral("WARN: identity call failed, aborting from check for new model"));
        return;
    }
    runManifestStep(bForceCheck);
}

// Handles either the imaging manifest or the user and smart filter manifests, never both in one
// round.
void Catalog::runManifestStep(bool forceCheck)
{
    QStringList files;
    if (m_connection->isImagingMode()) {
        if (!downloadImagingManifest()) {
            VT_LOG(Log::Debug, QStringLiteral("Did not get imaging manifest from server, doing nothing"));
            return;
        }
        files.append(Paths::imagingManifestFile());
        // The connection is looked at again after the download; once it is gone the manifest is
        // left unprocessed.
        if (!m_connected)
            return;
        if (processImagingManifests(files)) {
            updatePendingActionCounts();
        } else {
            setDisconnected();
            VT_LOG(Log::Fatal, QStringLiteral("[%1] Could not process manifest file, disconnecting")
                                   .arg(QLatin1String("checkForNewModel")));
        }
        return;
    }

    const bool restricted = m_connection->smartFilterMatchesChanged();
    // The answer is kept in a local because the connection's flag is cleared here, while the smart
    // filter download further down still depends on it.
    if (restricted) {
        checkRestrictions();
        m_connection->setSmartFilterMatchesChanged(false);
    }
    // A restrictions check in this round has just run the blocker script
    // forced; its verdict stands.
    const bool restrictionsChecked = std::exchange(m_restrictionsCheckedInThisCheck, false);
    if (m_connection->runBlockerScript(forceCheck && !restrictionsChecked))
        return;

    const quint32 serverModel = quint32(m_connection->serverModelVersion());
    bool userNew = false;
    // With equal model numbers the user manifest already on disk is listed, so that changed smart
    // filter manifests can be processed together with it. It does not trigger processing by
    // itself: userNew stays false.
    if (m_modelNumber == serverModel) {
        files.append(Paths::userManifestFile(m_modelNumber));
    } else {
        if (!downloadUserManifest()) {
            VT_LOG(Log::Debug, QStringLiteral("Did not get user manifest from server, doing nothing"));
            emit updatesFound(false);
            return;
        }
        files.append(Paths::newUserManifestFile());
        userNew = true;
    }
    cleanUpOldSmartFilterManifests();
    bool smartNew = false;
    if (restricted || m_modelNumber != serverModel) {
        smartNew = downloadSmartFilterManifests();
        clearInstalledProfilesCache();
    }
    if (userNew || smartNew) {
        files.append(smartFilterManifestFiles());
        if (!m_connected)
            return;
        emit updatesFound(true);
        // The list must be in place before the worklist is updated; it holds the user manifest
        // first and the smart filter manifests after it.
        m_manifestFiles = files;
        updateWorklistFromManifests();
        return;
    }
    VT_LOG(Log::Debug, QStringLiteral("No static or dynamic manifest to process, doing nothing"));
    if (m_kioskPropertiesPending)
        updateKioskPackageFilesets();
    emit updatesFound(false);
}

// Drops what was learned for the previous user or state. The model number falls back to 0, so a
// server model other than 0 counts as new and its user manifest is downloaded. m_userId is not
// touched; callers set it beforehand.
void Catalog::reset()
{
    VT_LOG(Log::Info, QStringLiteral("Reset Catalog, new user or differentID %1").arg(m_userId));
    // Has to be worked out first, since the lines below clear every value it looks at. Resetting
    // an already empty, disconnected catalog therefore emits nothing.
    const bool announce = m_modelNumber != 0 || m_reservedModelValue != 0 || m_connected || !m_inventory.isEmpty()
                          || !m_worklist.isEmpty();
    m_modelNumber = 0;
    if (m_access == Access::ReadWrite)
        StatusServer::instance()->setModelNumber(0);
    m_reservedModelValue = 0;
    setDisconnected();

    m_manifestFiles.clear();
    m_inventory.clear();
    m_failedRequirements.clear();
    m_deferredInventory.clear();
    m_excludedFilesets.clear();
    clearWorklist();
    m_reinstallRequests.clear();
    m_kioskFilesets.clear();
    m_unavailableKioskFilesets.clear();
    m_pendingSoftwareUpdates.clear();
    m_selectedByDefault.clear();
    clearConflicts();
    m_manifestFilesetRevisionRecords.clear();
    m_manifestRecordsPopulated = false;

    // Nothing of the old content is worth a journal entry: the file is
    // written whole.
    rewriteCatalog();
    if (announce)
        emit wasReset();
}

bool Catalog::sendLoggedInUsersToServer()
{
    // Without a user ID this counts as a failure, which makes checkForNewModel() disconnect.
    if (m_userId == 0) {
        VT_LOG(Log::Debug,
               QStringLiteral("[%1] No user-id yet, so identities for this client will not be sent to the server")
                   .arg(QLatin1String("sendLoggedInUsersToServer")));
        return false;
    }
    return m_connection->fetchAndSendIdentities();
}

} // namespace VT
