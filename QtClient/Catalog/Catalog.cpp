#include "QtClient/Catalog/Catalog.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/PrefManager.h"
#include "core/PropertyList.h"
#include "core/Singleton.h"
#include "servers/KioskServer.h"
#include "transfer/RequestCodes.h"
#include "transfer/ServerConnection.h"

#include "core/PlatformHooks.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSysInfo>

#include <utility>

namespace VT {

Catalog *Catalog::instance()
{
    static Catalog catalog(Access::ReadWrite, !PrefManager::instance()->verifyOnlyRun);
    moveSingletonToMainThread(&catalog);
    return &catalog;
}

Catalog::Catalog(Access access)
    : Catalog(access, false)
{ }

Catalog::Catalog(Access access, bool startKioskServer)
    : m_inventory([this](quint32 id) { m_changedFilesets.insert(id); })
    , m_failedRequirements([this](quint32 id) { m_changedFilesets.insert(id); })
    , m_deferredInventory([this](quint32 id) { m_changedFilesets.insert(id); })
    , m_access(access)
    , m_connection(new ServerConnection(this))
{
    m_connection->setCatalog(this);
    connect(m_connection, &ServerConnection::connectionLost, this, &Catalog::setDisconnected);
    m_settings.reset(createSettings(QSettings::SystemScope, QStringLiteral("Vantrell"), QStringLiteral("Client")));
    loadFilesetsInstalledViaKiosk();
    loadFilesetScriptStatus();
    // A status change alters the container's stored record.
    connect(this, &Catalog::filesetStatusChanged, this,
            [this](quint32 revisionId, FilesetStatusValue, quint32, float) { m_changedFilesets.insert(revisionId); });
    watchOwnedPaths();
    readCatalog();
    if (access == Access::ReadWrite && QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            if (m_journalSize > 0)
                rewriteCatalog();
        });
    if (startKioskServer) {
        m_kiosk = new KioskServer(this);
        m_kiosk->setUserDataCollectionAllowed(m_connection->allowUserDataCollection());
        connect(m_connection, &ServerConnection::allowedUserDataCollectionChanged, m_kiosk,
                &KioskServer::setUserDataCollectionAllowed);
    }
}

Catalog::~Catalog()
{
    // After a clean stop no journal is left.
    if (m_access == Access::ReadWrite && m_journalSize > 0)
        rewriteCatalog();
}

void Catalog::setDisconnected()
{
    m_connected = false;
    m_logonNeeded = true;
}

void Catalog::addAction(const ActionContainerPtr &action)
{
    const quint64 key = actionKey(action->type, action->revisionId);
    m_changedActions.insert(key);
    const auto found = m_actionPositions.constFind(key);
    if (found != m_actionPositions.cend()) {
        const qsizetype index = *found;
        m_actionsByRevision.remove(m_worklist[index]->revisionId, m_worklist[index]);
        m_worklist[index] = action;
        m_actionsByRevision.insert(action->revisionId, action);
        VT_LOG(Log::Debug, QStringLiteral("replaced action at index %1, %2").arg(index).arg(action->description()));
        return;
    }
    m_actionPositions.insert(key, m_worklist.size());
    m_worklist.append(action);
    m_actionsByRevision.insert(action->revisionId, action);
    VT_LOG(Log::Debug, QStringLiteral("adding action %1").arg(action->description()));
}

bool Catalog::removeAction(const ActionContainerPtr &action)
{
    if (!action || !m_actionsByRevision.contains(action->revisionId, action))
        return false;
    m_changedActions.insert(actionKey(action->type, action->revisionId));
    m_worklist.removeOne(action);
    rebuildWorklistIndex();
    return true;
}

namespace {

bool runsBefore(const ActionContainerPtr &a, const ActionContainerPtr &b)
{
    if (a->time != b->time)
        return a->time < b->time;
    if (a->type == b->type)
        return a->revisionId < b->revisionId;
    return ActionRecord::sortPriority(a->type) < ActionRecord::sortPriority(b->type);
}

} // namespace

void Catalog::sortWorklist()
{
    std::sort(m_worklist.begin(), m_worklist.end(), runsBefore);
    rebuildWorklistIndex();
}

void Catalog::clearWorklist()
{
    for (const ActionContainerPtr &a : std::as_const(m_worklist))
        m_changedActions.insert(actionKey(a->type, a->revisionId));
    m_worklist.clear();
    rebuildWorklistIndex();
}

void Catalog::rebuildWorklistIndex()
{
    m_actionPositions.clear();
    m_actionsByRevision.clear();
    m_actionPositions.reserve(m_worklist.size());
    for (qsizetype i = 0; i < m_worklist.size(); ++i) {
        const ActionContainerPtr &a = m_worklist.at(i);
        const quint64 key = actionKey(a->type, a->revisionId);
        if (!m_actionPositions.contains(key)) // the first of a damaged file's duplicates
            m_actionPositions.insert(key, i);
        m_actionsByRevision.insert(a->revisionId, a);
    }
}

ActionContainerPtr Catalog::findAction(int type, quint32 revisionId) const
{
    const auto found = m_actionPositions.constFind(actionKey(type, revisionId));
    return found == m_actionPositions.cend() ? nullptr : m_worklist.at(*found);
}

QList<ActionContainerPtr> Catalog::actionsOfRevision(quint32 revisionId) const
{
    return m_actionsByRevision.values(revisionId);
}

void Catalog::markActionChanged(const ActionContainerPtr &action)
{
    m_changedActions.insert(actionKey(action->type, action->revisionId));
}

void Catalog::markFilesetChanged(quint32 revisionId)
{
    m_changedFilesets.insert(revisionId);
}

bool Catalog::isAnyActionWaitingForTornel() const
{
    for (const ActionContainerPtr &a : m_worklist)
        if (a->waitingForTornel)
            return true;
    return false;
}

bool Catalog::isActivationInitiallyDue(quint32 revisionId) const
{
    const quint32 now = quint32(QDateTime::currentSecsSinceEpoch());
    for (auto it = m_actionsByRevision.constFind(revisionId);
         it != m_actionsByRevision.cend() && it.key() == revisionId; ++it)
        if ((*it)->type == ActionRecord::ActivateFiles && (*it)->initialTime <= now)
            return true;
    return false;
}

void Catalog::checkForNewModel(bool forceCheck)
{
    PrefManager *prefs = PrefManager::instance();
    ++m_calls.modelChecks;
    m_calls.lastForce = forceCheck;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const bool due = !m_lastCheck.isValid() || m_lastCheck.secsTo(now) >= prefs->tickleInterval;
    if (!forceCheck && !due && !m_logonNeeded)
        return;
    m_lastCheck = now;
    m_restrictionsCheckedInThisCheck = false;
    VT_LOG(Log::Trace, QStringLiteral("_connected = %1").arg(m_connected ? 1 : 0));

    if (!m_connected || m_logonNeeded) {
        if (prefs->syncComputerName && QSysInfo::machineHostName() != prefs->clientName)
            prefs->readSettings(false, false);
        ++m_calls.logons;
        m_logonNeeded = false;
        const bool wasConnected = m_connected;
        quint64 userId = 0;
        const bool loggedOn = m_connection->logonToServer(prefs->clientName, &userId);
        m_connected = loggedOn && userId != 0;
        if (loggedOn && userId == 0) {
            VT_LOG(Log::Debug, QStringLiteral("Connected to server but got null user ID"));
            m_userId = 0;
        }
        if (userId != 0 && userId != m_userId) {
            m_userId = userId;
            VT_LOG(Log::Debug, QStringLiteral("Forcing connected status"));
            m_connected = true;
        }
        if (m_connected != wasConnected)
            emit connectedChanged(m_connected);
    }
    if (!m_connected)
        return;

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
    m_lastContact = now;
    if (m_connection->isArchived()) {
        VT_LOG(Log::Debug, QStringLiteral("Client archived, doing nothing"));
        setDisconnected();
        return;
    }
    if (!m_connection->isAllowed()) {
        VT_LOG(Log::Debug, QStringLiteral("Client not allowed, doing nothing"));
        return;
    }
    if (m_connection->isImagingMode())
        return;
    // A restrictions check in this round has just run the blocker script
    // forced; its verdict stands.
    const bool restrictionsChecked = std::exchange(m_restrictionsCheckedInThisCheck, false);
    if (m_connection->runBlockerScript(forceCheck && !restrictionsChecked))
        return;
}

bool Catalog::checkRestrictions()
{
    VT_LOG(Log::Info, QStringLiteral("about to download payload with restrictions"));
    gpb_client::RestrictionsRequest request;
    request.set_user_id(m_userId);
    gpb_client::RestrictionsResponse response;
    if (!m_connection->sendRequestAndReadResponse(BR_SERVER_GET_RESTRICTIONS, request, response, "checkRestrictions")) {
        VT_LOG(Log::Fatal, QStringLiteral("Can't get payload with restrictions from server to process"));
        return false;
    }
    const PlistDocument document = parsePlist(QByteArray::fromStdString(response.contents()));
    m_connection->applyPolicy(document.values.value(QStringLiteral("payloads")).toList());
    m_connection->runBlockerScript(true);
    m_restrictionsCheckedInThisCheck = true;
    return true;
}

void Catalog::requestReinstall(quint32 topFilesetId, const QSet<quint32> &dependencies)
{
    if (!m_connection->isAllowed()) {
        VT_LOG(Log::Debug, QStringLiteral("Reinstall request: client not allowed, ignoring"));
        return;
    }
    const QList<quint32> dependencyList(dependencies.cbegin(), dependencies.cend());
    for (quint32 id : dependencyList)
        ++m_reinstallCounters[id];
    ++m_reinstallCounters[topFilesetId];
    for (const ReinstallRequest &r : std::as_const(m_reinstallRequests))
        if (r.revisionId == topFilesetId)
            return;
    m_reinstallRequests.append(ReinstallRequest{topFilesetId, dependencyList});
}

void Catalog::processWorklist()
{
    PrefManager::instance()->readSettings(true, true);
    ++m_calls.worklistRuns;
}

void Catalog::updatePendingActionCounts()
{
    ++m_calls.pendingCountUpdates;
}

void Catalog::checkAllFilesets(bool onlyCheckProfiles, bool, bool forceSend)
{
    if (onlyCheckProfiles)
        ++m_calls.profileChecks;
    else
        ++m_calls.fullChecks;
    m_calls.lastForceSend = forceSend;
}

void Catalog::updateProfilesInstallType() { }

} // namespace VT
