/*
 * Builds the catalog with its server connection and kiosk server, and keeps the worklist of
 * actions. Every change to the worklist also notes its key for the next save, and two indexes, by
 * type and revision and by revision alone, answer lookups without a walk. A removal only empties
 * its slot; reading, sorting or clearing the whole list first closes the gaps and rebuilds the
 * indexes. State left in a journal is written out whole when the application quits or the catalog
 * is destroyed.
 */
#include "QtClient/Catalog/Catalog.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/PrefManager.h"
#include "core/PropertyList.h"
#include "core/Singleton.h"
#include "servers/KioskServer.h"
#include "transfer/RequestCodes.h"
#include "transfer/ServerConnection.h"

#include "core/Clock.h"
#include "core/PlatformHooks.h"
#include "servers/KioskServerController.h"
#include "servers/StatusServer.h"

#include <QCoreApplication>
#include <QSettings>
#include <QVariantMap>

#include <cmath>
#include <exception>

#include <utility>

namespace VT {

Catalog *Catalog::instance()
{
    static Catalog catalog(Access::ReadWrite, nullptr, true);
    // The first caller builds the object on its own thread, whichever that is, so it is handed
    // over after construction.
    moveSingletonToMainThread(&catalog);
    return &catalog;
}

Catalog::Catalog(Access access, Security *security)
    : Catalog(access, security, false)
{ }

// The three record maps report changes through callbacks into m_changedFilesets. That set is
// declared after them and so is built later, which means the callbacks must not fire during the
// initialisation of the maps.
Catalog::Catalog(Access access, Security *security, bool startKioskServer)
    : m_constructionTime(quint32(Clock::current().nowUtc().toSecsSinceEpoch()))
    , m_inventory([this](quint32 id) { m_changedFilesets.insert(id); })
    , m_failedRequirements([this](quint32 id) { m_changedFilesets.insert(id); })
    , m_deferredInventory([this](quint32 id) { m_changedFilesets.insert(id); })
    , m_access(access)
{
    // The report catalog of "-s" only reads: it has no kiosk server, whose
    // end would write the stored user logins.
    if (access == Access::ReadWrite)
        m_kioskServer = std::make_unique<KioskServer>(this);
    m_connection = new ServerConnection(this, security);
    m_connection->setCatalog(this);
    // Opened before the reinstall counters are read from it below.
    m_settings.reset(createSettings(QSettings::SystemScope, QStringLiteral("Vantrell"), QStringLiteral("Client")));
    loadFilesetsInstalledViaKiosk();
    loadFilesetScriptStatus();
    const QVariantMap counters = m_settings->value(QStringLiteral("FilesetReinstallCounters")).toMap();
    for (auto it = counters.cbegin(); it != counters.cend(); ++it) {
        bool ok = false;
        const qulonglong number = it.key().toULongLong(&ok);
        // A key that is no number, or is above 4294967295, is filed under revision 0; of several
        // such keys the last one read wins.
        m_reinstallCounters.insert(ok && number <= 0xFFFFFFFFull ? quint32(number) : 0, it.value().toInt());
    }
    // The destructor compares with this copy to tell whether the counters need writing.
    m_savedReinstallCounters = m_reinstallCounters;
    // A status change alters the container's stored record.
    connect(this, &Catalog::filesetStatusChanged, this,
            [this](quint32 revisionId, FilesetStatusValue, quint32, float) { m_changedFilesets.insert(revisionId); });
    watchOwnedPaths();
    // Comes after the kiosk server was made, because loading also connects the catalog's signals
    // to its controller.
    loadFromDisk();
    if (access == Access::ReadWrite && QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            // The destructor makes the same test, so it also covers a run without an application
            // object, and a rewrite that removed the journal is not repeated there.
            if (m_journalSize > 0)
                rewriteCatalog();
        });
    if (m_kioskServer) {
        // The signal tells of later changes only, so the present value is handed over first.
        m_kioskServer->setUserDataCollectionAllowed(m_connection->allowUserDataCollection());
        connect(m_connection, &ServerConnection::allowedUserDataCollectionChanged, m_kioskServer.get(),
                &KioskServer::setUserDataCollectionAllowed);
        // Only instance() asks for the start; the public constructor passes false.
        if (startKioskServer && !PrefManager::instance()->verifyOnlyRun)
            m_kioskServer->start();
    }
    connect(m_connection, &ServerConnection::connectionLost, this, &Catalog::setDisconnected);
    // The status service shows the daemon's catalog; the report catalog
    // leaves it alone.
    if (access == Access::ReadWrite) {
        StatusServer *status = StatusServer::instance();
        connect(this, &Catalog::connected, status, &StatusServer::setConnectedToServer);
        connect(this, &Catalog::updatesFound, status, &StatusServer::setUpdatesFound);
        connect(this, &Catalog::newModelNumber, status, [status](uint number) { status->setModelNumber(qint32(number)); });
        connect(m_connection, &ServerConnection::serverContacted, status, &StatusServer::refreshLastSuccessfulConnection);
        connect(m_connection, &ServerConnection::serverConnectionAttempted, status,
                &StatusServer::refreshLastConnectionAttempt);
    }
}

Catalog::~Catalog()
{
    // An exception leaving a destructor would end the process, so a failure is only logged. When
    // the rewrite throws, the counters are not written either.
    try {
        if (m_access == Access::ReadWrite) {
            // After a clean stop no journal is left.
            if (m_journalSize > 0)
                rewriteCatalog();
            // Unchanged counters are on disk already.
            if (m_reinstallCounters != m_savedReinstallCounters) {
                QVariantMap counters;
                // The keys become decimal text, the form the constructor parses back.
                for (auto it = m_reinstallCounters.cbegin(); it != m_reinstallCounters.cend(); ++it)
                    counters.insert(QString::number(it.key()), it.value());
                m_settings->setValue(QStringLiteral("FilesetReinstallCounters"), counters);
                m_settings->sync();
            }
        }
    } catch (const std::exception &error) {
        qWarning("CATASTROPHIC FAILURE in ~Catalog: %s", error.what());
    } catch (...) {
        qWarning("CATASTROPHIC FAILURE in ~Catalog");
    }
}

void Catalog::loadFromDisk()
{
    readCatalog();
    if (!m_kioskServer)
        return;
    KioskServerController *kiosk = m_kioskServer->controller();
    // Unique connections let the catalog be loaded again without the controller hearing each
    // signal twice.
    connect(this, &Catalog::filesetStatusChanged, kiosk, &KioskServerController::setProgressStatusForFileset,
            Qt::UniqueConnection);
    connect(this, &Catalog::rebootMessageChanged, kiosk, &KioskServerController::setRebootMessage,
            Qt::UniqueConnection);
}

void Catalog::setConnected(bool on)
{
    if (on == m_connected)
        return;
    // Stored before the signal, so a slot that asks isConnected gets the new state.
    m_connected = on;
    emit connected(on);
    if (!m_kioskServer)
        return;
    KioskServerController *kiosk = m_kioskServer->controller();
    // The state is copied, changed in one field and handed back, which leaves the kiosk's other
    // values as they were.
    gpb_kiosk::ControllerState state = kiosk->state();
    state.set_connected(on);
    kiosk->setCurrentControllerState(std::move(state));
}

void Catalog::setDisconnected()
{
    setConnected(false);
}

void Catalog::setKioskStatusText(const QString &text)
{
    if (m_kioskServer)
        m_kioskServer->controller()->setCurrentStatusText(text);
}

// The comparison is with the controller's own state, in rounded percent: a step from 0.496 to
// 0.504 stays at 50 and is not passed on.
void Catalog::setKioskProgress(double fraction)
{
    if (!m_kioskServer)
        return;
    KioskServerController *kiosk = m_kioskServer->controller();
    // std::lround rounds half away from zero.
    if (std::lround(fraction * 100.0) != std::lround(kiosk->state().progress() * 100.0))
        kiosk->setCurrentProgress(fraction);
}

void Catalog::addAction(const ActionContainerPtr &action)
{
    // The type fills the upper 32 bits and the revision the lower ones: type 1 with revision 5
    // gives 4294967301.
    const quint64 key = actionKey(action->type, action->revisionId);
    m_changedActions.insert(key);
    const auto found = m_actionPositions.constFind(key);
    if (found != m_actionPositions.cend()) {
        // The new action takes over the old position even when its due time differs; only
        // sortWorklist puts the list in order.
        const qsizetype index = *found;
        // The revision index holds pointers, so the old action must leave it while the slot still
        // names it; otherwise the revision would list both.
        m_actionsByRevision.remove(m_worklist[index]->revisionId, m_worklist[index]);
        m_worklist[index] = action;
        m_actionsByRevision.insert(action->revisionId, action);
        if (Log::isEnabled(Log::Debug)) {
            // The index the list will have once its empty slots are closed.
            const qsizetype empty =
                m_emptySlots == 0 ? 0 : std::count(m_worklist.cbegin(), m_worklist.cbegin() + index, nullptr);
            // The slot at index 5 with two empty slots before it is logged as index 3.
            VT_LOG(Log::Debug,
                   QStringLiteral("replaced action at index %1, %2").arg(index - empty).arg(action->description()));
        }
        return;
    }
    // The size counts empty slots too, so the position is the raw one that lookups use.
    m_actionPositions.insert(key, m_worklist.size());
    m_worklist.append(action);
    m_actionsByRevision.insert(action->revisionId, action);
    VT_LOG(Log::Debug, QStringLiteral("adding action %1").arg(action->description()));
}

bool Catalog::removeAction(const ActionContainerPtr &given)
{
    // A copy: the argument may be the worklist's own slot, which is emptied.
    const ActionContainerPtr action = given;
    // Membership goes by pointer: another object with the same type and revision is refused, and
    // nothing is marked as changed.
    if (!action || !m_actionsByRevision.contains(action->revisionId, action))
        return false;
    const quint64 key = actionKey(action->type, action->revisionId);
    m_changedActions.insert(key);
    m_actionsByRevision.remove(action->revisionId, action);
    // The slot is left empty and the list closed up at its next reading, so
    // that withdrawing many actions costs each one a lookup, not a pass over
    // the list.
    const auto found = m_actionPositions.constFind(key);
    if (found != m_actionPositions.cend() && m_worklist.at(*found) == action) {
        // Emptied before the index entry is erased, since that entry supplies the position.
        m_worklist[*found].reset();
        m_actionPositions.erase(found);
        ++m_emptySlots;
        // Closing up at once gives the key to the remaining duplicate; until then findAction would
        // return null for it.
        if (m_worklistHasDuplicates) // a later duplicate becomes the first of its key
            compactWorklist();
    } else {
        // Only a damaged file's duplicate is not the first of its key.
        m_worklist.removeOne(action);
        m_emptySlots = 1; // closes the other gaps too before the index is rebuilt
        compactWorklist();
    }
    // Any removal counts, whether the action was done or withdrawn, but a replacement through
    // addAction does not.
    if (action->type == ActionRecord::DownloadFiles)
        ++m_downloadCounter;
    else if (action->type == ActionRecord::ActivateFiles)
        ++m_activationCounter;
    return true;
}

// Closes the gaps, so the list holds no null at the time of return. The reference is to the live
// list: a removal during a walk over it puts a null into a slot, which a walk over a copy does not
// see.
const QList<ActionContainerPtr> &Catalog::worklist() const
{
    compactWorklist();
    return m_worklist;
}

void Catalog::compactWorklist() const
{
    if (m_emptySlots == 0)
        return;
    // The remaining actions keep their order, but their positions shift, so the index has to
    // follow.
    m_worklist.removeIf([](const ActionContainerPtr &a) { return !a; });
    m_emptySlots = 0;
    rebuildWorklistIndex();
}

namespace {

// Orders by due time, then by type rank, and by revision only within one type. At equal time
// deleteFiles (rank 4) of revision 90 runs before activateFiles (rank 6) of revision 10.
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
    // The comparison reads through every pointer, so no empty slot may be left.
    compactWorklist();
    std::sort(m_worklist.begin(), m_worklist.end(), runsBefore);
    rebuildWorklistIndex();
}

void Catalog::clearWorklist()
{
    compactWorklist();
    // The keys are noted while the actions still exist, so the next save learns of each removal.
    // The download and activation counters do not advance here.
    for (const ActionContainerPtr &a : std::as_const(m_worklist))
        m_changedActions.insert(actionKey(a->type, a->revisionId));
    m_worklist.clear();
    m_emptySlots = 0;
    rebuildWorklistIndex();
}

// Expects a list without empty slots, since it reads every entry. It must run after anything that
// moves positions, or lookups would return the wrong action.
void Catalog::rebuildWorklistIndex() const
{
    m_actionPositions.clear();
    m_actionsByRevision.clear();
    m_worklistHasDuplicates = false;
    m_actionPositions.reserve(m_worklist.size());
    for (qsizetype i = 0; i < m_worklist.size(); ++i) {
        const ActionContainerPtr &a = m_worklist.at(i);
        const quint64 key = actionKey(a->type, a->revisionId);
        if (!m_actionPositions.contains(key)) // the first of a damaged file's duplicates
            m_actionPositions.insert(key, i);
        else
            m_worklistHasDuplicates = true;
        m_actionsByRevision.insert(a->revisionId, a);
    }
}

ActionContainerPtr Catalog::findAction(int type, quint32 revisionId) const
{
    // Correct even while the list has gaps, because a removal erases its index entry at once.
    const auto found = m_actionPositions.constFind(actionKey(type, revisionId));
    return found == m_actionPositions.cend() ? nullptr : m_worklist.at(*found);
}

qsizetype Catalog::worklistPosition(const ActionContainerPtr &action) const
{
    const auto found = m_actionPositions.constFind(actionKey(action->type, action->revisionId));
    if (found != m_actionPositions.cend() && m_worklist.at(*found) == action)
        return *found;
    return m_worklist.indexOf(action); // a damaged file's later duplicate
}

QList<ActionContainerPtr> Catalog::actionsOfRevision(quint32 revisionId) const
{
    // The hash returns the actions in no worklist order, so two or more are sorted by position.
    // Gaps do not matter, as they leave the relative order unchanged.
    QList<ActionContainerPtr> actions = m_actionsByRevision.values(revisionId);
    if (actions.size() > 1) {
        QList<std::pair<qsizetype, ActionContainerPtr>> ordered;
        ordered.reserve(actions.size());
        for (const ActionContainerPtr &a : std::as_const(actions))
            ordered.append({worklistPosition(a), a});
        std::sort(ordered.begin(), ordered.end(),
                  [](const auto &x, const auto &y) { return x.first < y.first; });
        for (qsizetype i = 0; i < ordered.size(); ++i)
            actions[i] = ordered.at(i).second;
    }
    return actions;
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
    for (const ActionContainerPtr &a : worklist())
        if (a->waitingForTornel)
            return true;
    return false;
}

// Tests the time given at construction, not the current due time, so an activation that was
// postponed after falling due still counts, as does one created with time 0.
bool Catalog::isActivationInitiallyDue(quint32 revisionId) const
{
    const quint32 now = quint32(QDateTime::currentSecsSinceEpoch());
    // Entries with equal keys lie next to each other in the hash, so the loop ends at the first
    // other revision.
    for (auto it = m_actionsByRevision.constFind(revisionId);
         it != m_actionsByRevision.cend() && it.key() == revisionId; ++it)
        if ((*it)->type == ActionRecord::ActivateFiles && (*it)->initialTime <= now)
            return true;
    return false;
}

bool Catalog::checkRestrictions()
{
    VT_LOG(Log::Info, QStringLiteral("about to download payload with restrictions"));
    gpb_client::RestrictionsRequest request;
    request.set_user_id(m_userId);
    gpb_client::RestrictionsResponse response;
    // When the exchange fails nothing is applied, and the policy in force stays.
    if (!m_connection->sendRequestAndReadResponse(BR_SERVER_GET_RESTRICTIONS, request, response, "checkRestrictions")) {
        VT_LOG(Log::Fatal, QStringLiteral("Can't get payload with restrictions from server to process"));
        return false;
    }
    const PlistDocument document = parsePlist(QByteArray::fromStdString(response.contents()));
    // A reply without "payloads" hands over an empty list and still counts as success. The policy
    // is applied before the blocker script runs.
    m_connection->applyPolicy(document.values.value(QStringLiteral("payloads")).toList());
    m_connection->runBlockerScript(true);
    m_restrictionsCheckedInThisCheck = true;
    return true;
}

void Catalog::updateProfilesInstallType() { }

} // namespace VT
