/*
 * Counts this process's locks on server objects and tracks who restricts or watches them. The two
 * tables are independent: startOperation and stopOperation work on m_ownOperations under its
 * mutex, while the fetched list and the bus messages pass through handleOperation into
 * m_knownOperations, which the queries read without a lock. A lock taken here therefore shows up
 * in isRestricted only once the server's record of it arrives. Each successful startOperation
 * needs one stopOperation, and the last one deletes the server operation.
 */
#include "network/RestrictionManager.h"

#include "core/BusNames.h"
#include "core/JsonHelpers.h"
#include "core/Log.h"
#include "messaging/MessagingControllerBase.h"
#include "network/DjangoService.h"

namespace {

const QString kOperationsEndpoint = QStringLiteral("restrictions/operations/");

} // namespace

RestrictionManager::RestrictionManager(bool fetchWhenServiceUp, msg::MessagingControllerBase *controller)
    : QObject(nullptr)
{
    qRegisterMetaType<ObjectKey>("ObjectKey");
    qRegisterMetaType<RestrictionOperation>("RestrictionOperation");
    if (fetchWhenServiceUp) {
        connect(VT::DjangoService::instance(), &VT::DjangoService::serviceStatusChanged, this,
                [this](bool isUp, const vt_rest_server::HealthCheck &) {
                    if (isUp)
                        fetchOperations();
                });
    }
    if (controller) {
        controller->subscribe(VT::Bus::kRestrictionsOperationStarted, this, &RestrictionManager::onOperationMessage);
        controller->subscribe(VT::Bus::kRestrictionsOperationStopped, this, &RestrictionManager::onOperationMessage);
    }
}

RestrictionManager::~RestrictionManager() = default;

NetworkReply RestrictionManager::createOperation(const ObjectKey &key) const
{
    const QVariantMap body{{QStringLiteral("resource"), key.toString()},
                           {QStringLiteral("action"), QStringLiteral("edit")}};
    return VT::DjangoService::instance()->blockingPostJson(kOperationsEndpoint, body);
}

bool RestrictionManager::startOperation(const ObjectKey &key)
{
    std::unique_lock<std::mutex> lock(m_ownOperationsLock);
    OwnOperation &entry = m_ownOperations[key];
    // operator[] has just inserted an entry with count 0 for a new key, so a positive count means
    // another caller created it or is doing so.
    if (entry.lockCount > 0) {
        ++entry.lockCount;
        if (!entry.creation)
            return true;
        // The waiter keeps its own shared pointer because the creating caller resets or erases the
        // entry before this one wakes; entry must not be used after the wait. The predicate is
        // needed as one condition variable serves every key.
        const std::shared_ptr<Creation> creation = entry.creation;
        ++creation->waiting;
        m_creationDone.wait(lock, [&creation] { return creation->done; });
        --creation->waiting;
        return creation->succeeded;
    }

    // Count and creation are set before unlocking, so that callers arriving during the REST call
    // wait for it. If two more come, the count is 3: on success three stops are needed, on failure
    // all three callers get false.
    entry.lockCount = 1;
    const auto creation = std::make_shared<Creation>();
    entry.creation = creation;
    lock.unlock();
    const NetworkReply reply = createOperation(key);
    lock.lock();

    // Nothing removes an entry while its creation runs.
    const auto it = m_ownOperations.find(key);
    creation->done = true;
    if (!reply.errorString.isEmpty()) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Error starting operation %1").arg(reply.errorMessage()));
        // The references of the callers that waited fail with this one.
        m_ownOperations.erase(it);
    } else {
        it->second.operationId = reply.json.toMap().value(QStringLiteral("id")).toULongLong();
        it->second.creation.reset();
        creation->succeeded = true;
    }
    lock.unlock();
    m_creationDone.notify_all();
    return creation->succeeded;
}

bool RestrictionManager::stopOperation(const ObjectKey &key)
{
    std::unique_lock<std::mutex> lock(m_ownOperationsLock);
    const auto it = m_ownOperations.find(key);
    // A reference still waiting for its creation has not been granted.
    if (it == m_ownOperations.end() || it->second.creation) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("%1 failed on key %2 %3, because it had not been locked before")
                                   .arg(QStringLiteral("stopOperation"), ObjectKey::typeName(key.type))
                                   .arg(key.id));
        return false;
    }
    // The old count is compared: from 2 it falls to 1 and the server is not called; from 1 the
    // code goes on to delete.
    if (it->second.lockCount-- != 1)
        return true;
    const quint64 operationId = it->second.operationId;
    // Erased before the request, so a startOperation meanwhile creates a new operation instead of
    // sharing the one being deleted.
    m_ownOperations.erase(it);
    lock.unlock();

    const NetworkReply reply =
        VT::DjangoService::instance()->blockingDelete(QStringLiteral("restrictions/operations/%1/").arg(operationId));
    if (!reply.errorString.isEmpty()) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Error stopping operation %1").arg(reply.errorDetail));
        return false;
    }
    return true;
}

int RestrictionManager::waitingCallersForTest(const ObjectKey &key) const
{
    std::lock_guard<std::mutex> lock(m_ownOperationsLock);
    const auto it = m_ownOperations.find(key);
    if (it == m_ownOperations.end() || !it->second.creation)
        return 0;
    return it->second.creation->waiting;
}

bool RestrictionManager::isRestricted(const ObjectKey &key) const
{
    const auto it = m_knownOperations.find(key);
    return it != m_knownOperations.end() && RestrictionOperation::hasOwner(it->second);
}

QJsonObject RestrictionManager::operation(const ObjectKey &key) const
{
    const auto it = m_knownOperations.find(key);
    return it == m_knownOperations.end() ? QJsonObject() : it->second;
}

bool RestrictionManager::isLockedByOtherSession(const QString &sessionKeyHash) const
{
    for (const auto &[key, record] : m_knownOperations) {
        if (!key.isModelObject() || !RestrictionOperation::hasOwner(record))
            continue;
        const QString owner =
            RestrictionOperation::operationOwner(record).value(QStringLiteral("session_key_hash")).toString();
        if (owner != sessionKeyHash)
            return true;
    }
    return false;
}

void RestrictionManager::handleOperation(const QJsonObject &record)
{
    const ObjectKey key = RestrictionOperation::operationResource(record);
    // The state is compared across the update: an owner leaving while watchers remain emits the
    // signal, a change from owner 7 to owner 9 does not.
    const bool before = isRestricted(key);
    if (RestrictionOperation::ownerUserId(RestrictionOperation::operationOwner(record)) == 0
        && RestrictionOperation::operationWatchers(record).isEmpty())
        m_knownOperations.erase(key);
    else
        m_knownOperations[key] = record;
    if (isRestricted(key) != before)
        emit operationChanged(RestrictionOperation(record));
}

void RestrictionManager::fetchOperations()
{
    VT::DjangoService::instance()->getAsync(kOperationsEndpoint, this, &RestrictionManager::onOperationList);
}

void RestrictionManager::onOperationList(const NetworkReply &reply)
{
    const QVariantList results = reply.json.toMap().value(QStringLiteral("results")).toList();
    for (const QVariant &result : results) {
        const QJsonObject record = QJsonObject::fromVariantMap(result.toMap());
        const ObjectKey key = RestrictionOperation::operationResource(record);
        // A known key is skipped so that the list does not overwrite a record the bus delivered
        // while the request was under way.
        if (key.type != 0 && key.id != 0 && m_knownOperations.count(key) == 0)
            handleOperation(record);
    }
}

void RestrictionManager::onOperationMessage(const msg::Message &message)
{
    // Started and stopped messages take the same path; the record's owner and watchers, not the
    // subject, decide the new state.
    handleOperation(VT::payloadJsonObject(message.data));
}
