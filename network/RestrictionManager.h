#pragma once

#include "network/NetworkReply.h"
#include "network/ObjectKey.h"
#include "network/RestrictionOperation.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace msg {
class MessagingControllerBase;
struct Message;
} // namespace msg

// Restrictions of shared server objects between administrator sessions.
// Takes and releases this process's "operations" (locks) through the MDM
// service's "restrictions/operations/" endpoint (VT::DjangoService::instance)
// and keeps the latest record of every object that some session restricts
// or watches, fed by the server's operation list and by the bus subjects
// "restrictions.operation_started" and "restrictions.operation_stopped".
//
// startOperation and stopOperation may be called from any thread; they block
// for their REST call and hold no lock during it. Everything else, the
// record table included, belongs to the manager's thread. Destroying the
// manager deletes no server operations.
class RestrictionManager : public QObject
{
    Q_OBJECT
public:
    // With fetchWhenServiceUp the operation list is fetched whenever the MDM
    // service reports itself up. The controller may be null (no bus records).
    RestrictionManager(bool fetchWhenServiceUp, msg::MessagingControllerBase *controller);
    ~RestrictionManager() override;

    // Takes one reference on the key's operation; the first creates it on
    // the server. A caller that comes while the creation runs waits for its
    // result. False when the creation failed: then every reference taken
    // during it is given back.
    bool startOperation(const ObjectKey &key);
    // Gives one reference back; the last deletes the server operation. False
    // for a key without reference, and when the deletion failed (the local
    // reference is gone either way).
    bool stopOperation(const ObjectKey &key);

    // The known record of the key has an owner.
    bool isRestricted(const ObjectKey &key) const;
    // The known record, or an empty object.
    QJsonObject operation(const ObjectKey &key) const;
    // Some object of the fileset model is owned by a session other than the
    // one with this session key hash.
    bool isLockedByOtherSession(const QString &sessionKeyHash) const;
    // Takes a record of the server; emits operationChanged when the object's
    // restricted state changed.
    void handleOperation(const QJsonObject &record);
    // Asks the server for all operations; records of keys not yet known are
    // taken.
    void fetchOperations();

    // Callers waiting for the creation of the key's operation.
    int waitingCallersForTest(const ObjectKey &key) const;

signals:
    void operationChanged(const RestrictionOperation &operation);

private:
    // One creation of a server operation, shared with the callers that wait
    // for it.
    struct Creation
    {
        bool done = false;
        bool succeeded = false;
        int waiting = 0;
    };
    struct OwnOperation
    {
        quint64 operationId = 0;
        qint32 lockCount = 0;
        std::shared_ptr<Creation> creation; // set while the creation runs
    };

    void onOperationList(const NetworkReply &reply);
    void onOperationMessage(const msg::Message &message);
    NetworkReply createOperation(const ObjectKey &key) const;

    std::map<ObjectKey, OwnOperation> m_ownOperations; // guarded by m_ownOperationsLock
    std::map<ObjectKey, QJsonObject> m_knownOperations;
    mutable std::mutex m_ownOperationsLock;
    std::condition_variable m_creationDone;
};
