#pragma once

#include "QtClient/Catalog/ActionContainer.h"
#include "QtClient/Catalog/ActivationConflicts.h"
#include "QtClient/Catalog/CatalogFile.h"
#include "QtClient/Catalog/CatalogLink.h"
#include "QtClient/Catalog/FilesetRecordMap.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "model/VTIFileset.h"
#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMultiHash>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <vector>

class KioskServer;
class QSettings;

namespace gpb_installer {
class InstallerInfoList;
}

namespace VT {

class ServerConnection;

// The catalog of filesets with its worklist, its server connection and its
// kiosk server. The process-wide instance lives on the main thread and is
// driven by the main controller's cycle.
//
// Its state survives restarts in "theCatalog" and, between rewrites, in
// "theCatalog.journal": a save appends only what changed since the last one.
// Changes are seen through addAction, removeAction, the fileset record maps
// and the containers' status signals; code that changes an action's time or
// a container's stored fields (active flag, reboot deadline, version) in
// place says so with markActionChanged or markFilesetChanged.
class Catalog
    : public QObject
    , public CatalogLink
{
    Q_OBJECT
public:
    enum class Access {
        ReadOnly,  // reads base and journal, never writes, compacts or removes a file
        ReadWrite, // saves; a start that found a journal rewrites the file
    };

    // Creates the server connection and, unless the preferences say this is
    // a verify-only run, the kiosk server.
    static Catalog *instance();
    // Reads the catalog file; starts no kiosk server. The report catalog of
    // "-s" is ReadOnly.
    explicit Catalog(Access access = Access::ReadOnly);
    ~Catalog() override;

    ServerConnection *serverConnection() const { return m_connection; }
    // Null when none was started.
    KioskServer *kioskServer() const { return m_kiosk; }

    // Set by the catalog when processing changed it; cleared by the main
    // controller before each cycle.
    bool changedDuringProcessing() const { return m_changed; }
    void setChangedDuringProcessing(bool on) { m_changed = on; }

    bool isConnected() const { return m_connected; }
    void setConnected(bool on) { m_connected = on; }
    // Not connected; the next check logs on again.
    void setDisconnected();

    quint64 userId() const { return m_userId; }
    quint64 modelNumber() const override { return m_modelNumber; }

    // When a check is due or forced: logs on while not connected, then
    // tickles the server, whose reply updates the server connection.
    void checkForNewModel(bool forceCheck);
    // Sends the restrictions request; true when the reply arrived.
    bool checkRestrictions() override;
    // Queues a reinstall of a tickle reply; ignored while the client is not
    // allowed.
    void requestReinstall(quint32 topFilesetId, const QSet<quint32> &dependencies) override;
    struct ReinstallRequest
    {
        quint32 revisionId = 0;
        QList<quint32> dependencies;
    };
    const QList<ReinstallRequest> &reinstallRequestsForTest() const { return m_reinstallRequests; }
    // When the last tickle was answered; invalid before.
    QDateTime lastContactTime() const { return m_lastContact; }
    // Re-reads the preferences with change detection, then runs the due
    // actions of the worklist. A fileset that needs a reboot makes it emit
    // rebootRequested.
    void processWorklist();
    void updatePendingActionCounts();
    void checkAllFilesets(bool onlyCheckProfiles, bool requestInvInfo, bool forceSend);
    void sendFullStatus();
    void updateProfilesInstallType();

    // What the status report shows, in the catalog's order.
    QList<FilesetContainerPtr> inventory() const { return m_inventory.values(); }
    QList<FilesetContainerPtr> filesetsNotMeetingRequirements() const { return m_failedRequirements.values(); }
    const QList<ActionContainerPtr> &worklist() const { return m_worklist; }
    // Null when the catalog has no container for the revision.
    FilesetContainerPtr container(quint32 revisionId) const { return m_inventory.value(revisionId); }
    FilesetContainerPtr containerForRevision(quint32 revisionId) const override { return container(revisionId); }

    // Replaces, in place, the first action of the same type and revision, or
    // appends the action.
    void addAction(const ActionContainerPtr &action);
    // Removes the action (the pointer, not an equal one); false when it is
    // not in the worklist.
    bool removeAction(const ActionContainerPtr &action);
    // Due time first, then the type's rank, then the revision ID.
    void sortWorklist();
    void clearWorklist();
    // The first action of the type for the revision; null when none.
    ActionContainerPtr findAction(int type, quint32 revisionId) const;
    // Every action of the revision, in no particular order.
    QList<ActionContainerPtr> actionsOfRevision(quint32 revisionId) const;
    bool isAnyActionWaitingForTornel() const;
    // Whether an activateFiles action of the revision was initially due by now.
    bool isActivationInitiallyDue(quint32 revisionId) const;
    // An action of the worklist whose stored fields changed in place.
    void markActionChanged(const ActionContainerPtr &action);
    // A revision whose container's stored fields changed in place.
    void markFilesetChanged(quint32 revisionId);

    // Saves what changed since the last save; true when it is on disk. The
    // kiosk set and the script statuses follow when they changed.
    bool saveCatalog();
    // Writes "theCatalog" whole and removes the journal.
    bool rewriteCatalog();
    // Reads "theCatalog" and its journal; true when every part was read.
    bool readCatalog();

    // Fileset script results, kept per revision in the settings store.
    void setFilesetScriptStatus(quint32 revisionId, const gpb_client::FilesetScriptStatus &status);
    void clearScriptStatuses(quint32 revisionId);
    QList<gpb_client::FilesetScriptStatus> scriptStatusesOf(quint32 revisionId) const;
    QList<gpb_client::FilesetScriptStatus> scriptStatusesOfRevision(quint32 revisionId) const override
    {
        return scriptStatusesOf(revisionId);
    }
    void saveFilesetScriptStatus();
    void loadFilesetScriptStatus();
    void saveFilesetsInstalledViaKiosk();
    void loadFilesetsInstalledViaKiosk();
    // 0 assigned, 1 installed through the kiosk, 2 installed as dependency.
    int installOrigin(quint32 filesetId) const { return m_origins.value(filesetId, 0); }

    // The installed revisions as the inventory reports them: each revision
    // of the inventory that is active or skipped (210), unless it waits for
    // a logout (-51). A revision's size is read from its container once and
    // kept until its version or status changes, so a scan walks no files and
    // a container that cannot be read (0) is not tried on every scan.
    std::vector<VTIFileset> inventoryFilesets();

    // The collections the catalog file keeps; change them through their
    // own functions so the next save sees it.
    FilesetRecordMap &inventoryRecords() { return m_inventory; }
    FilesetRecordMap &deferredInventoryRecords() { return m_deferredInventory; }
    FilesetRecordMap &failedRequirementsRecords() { return m_failedRequirements; }
    QMap<quint32, QString> &imagePaths() { return m_imagePaths; }
    QSet<quint32> &pendingSoftwareUpdates() { return m_pendingSoftwareUpdates; }
    QSet<quint32> &kioskInstalled() { return m_kioskInstalled; }
    quint32 reservedModelValue() const { return m_reservedModelValue; }
    void setReservedModelValue(quint32 value) { m_reservedModelValue = value; }
    // The content the next read would give, for the report and for tests.
    CatalogFileContent fileContent() const;

    // What the cycle did, for tests of its callers.
    struct Calls
    {
        int modelChecks = 0;
        bool lastForce = false;
        int worklistRuns = 0;
        int pendingCountUpdates = 0;
        int fullChecks = 0;    // checkAllFilesets with onlyCheckProfiles false
        int profileChecks = 0; // checkAllFilesets with onlyCheckProfiles true
        bool lastForceSend = false;
        int fullStatusSends = 0;
        int logons = 0;
    };
    const Calls &callsForTest() const { return m_calls; }
    void setUserIdForTest(quint64 id) { m_userId = id; }
    void setModelNumberForTest(quint32 number) { m_modelNumber = number; }
    void addRevisionForTest(const FilesetContainerPtr &c, int origin)
    {
        m_inventory.insert(c->revisionId(), c);
        m_origins[c->filesetId()] = origin;
    }
    void addNotMeetingForTest(const FilesetContainerPtr &c) { m_failedRequirements.insert(c->revisionId(), c); }
    // Runs between the rewrite's commit and the journal's removal.
    void setAfterRewriteCommitForTest(std::function<void()> hook) { m_afterRewriteCommit = std::move(hook); }
    qint64 journalSizeForTest() const { return m_journalSize; }

    // ==== model check and identities (public) ====
public:
    // ==== end of model check and identities ====

    // ==== state rules (public) ====
public:
    // ==== end of state rules ====

    // ==== status reporting (public) ====
public:
    // ==== end of status reporting ====

    // ==== worklist creation (public) ====
public:
    // ==== end of worklist creation ====

    // ==== dependencies (public) ====
public:
    // ==== end of dependencies ====

    // ==== consistency checks (public) ====
public:
    // ==== end of consistency checks ====

    // ==== manifest intake (public) ====
public:
    // ==== end of manifest intake ====

    // ==== conflicting activation periods (public) ====
public:
    // Gives each record's activation period room beside those of the records
    // of higher priority (smaller distance to target, then larger
    // association ID): shifts activation times, adds passive and delete
    // times, aligns a record with a dependency it shares, or holds it back.
    // Held-back records land in conflicts() and leave the table unless they
    // are kiosk records or share their association with an accepted record;
    // accepted ones get a rank. Adds to conflicts() and conflictRanks(): the
    // intake empties both first (clearConflicts).
    void resolveConflictingActivationPeriods(ManifestRecordTable &records);
    // Revision ID to its record, for the revisions held back by the last
    // resolution.
    const QHash<quint32, ConflictRecord> &conflicts() const { return m_conflicts; }
    const QHash<quint32, quint32> &conflictRanks() const { return m_conflictRanks; }
    // 0 for a revision the last resolution did not accept.
    quint32 conflictRankOf(quint32 revisionId) const { return m_conflictRanks.value(revisionId, 0); }
    void clearConflicts();
    // ==== end of conflicting activation periods ====

    // ==== remote wipe (public) ====
public:
    // ==== end of remote wipe ====

    // ==== worklist processing (public) ====
public:
    // ==== end of worklist processing ====

    // ==== download actions (public) ====
public:
    // ==== end of download actions ====

    // ==== activation actions (public) ====
public:
    // ==== end of activation actions ====

    // ==== passivation, deletion and updates (public) ====
public:
    // ==== end of passivation, deletion and updates ====

    // ==== installers (public) ====
public:
    // ==== end of installers ====

    // ==== verification of all filesets (public) ====
public:
    // ==== end of verification of all filesets ====

    // ==== device-management information (public) ====
public:
    // ==== end of device-management information ====

    // ==== kiosk synchronisation (public) ====
public:
    // ==== end of kiosk synchronisation ====

    // ==== licence assignment (public) ====
public:
    // ==== end of licence assignment ====

public:
signals:
    void catalogChanged();
    // Re-emitted from the containers' statusUpdated and rebootMessageChanged.
    void filesetStatusChanged(quint32 fsid, FilesetStatusValue status, quint32 time, float progress);
    void rebootMessageChanged(const QString &message, const QString &notice);
    void rebootRequested(bool authRestart);
    // The connection state changed.
    void connectedChanged(bool connected);
    // A reset emptied a catalog that had content.
    void wasReset();
    // A new model number was processed.
    void newModelNumber(uint modelNumber);

private:
    Catalog(Access access, bool startKioskServer);
    static quint64 actionKey(int type, quint32 revisionId) { return (quint64(quint32(type)) << 32) | revisionId; }
    // After the list's positions moved.
    void rebuildWorklistIndex();
    FilesetRecordMap &recordMap(CatalogRecordMapKind kind);
    CatalogInventoryRecord recordOf(const FilesetContainer &c) const;
    CatalogHeader currentHeader() const;
    bool needsRewrite() const;
    bool appendToJournal(const QByteArray &entry);
    void takeOver(CatalogFileContent &content);
    // The files hold the current state: all of it, or what changed since
    // the last save.
    void rememberSavedState();
    void rememberChanges();
    void moveUnreadableAside();
    void afterSave();

    quint32 m_modelNumber = 0;
    quint64 m_userId = 0;
    quint32 m_reservedModelValue = 0;
    FilesetRecordMap m_inventory;
    FilesetRecordMap m_failedRequirements;
    FilesetRecordMap m_deferredInventory;
    QSet<quint32> m_pendingSoftwareUpdates;
    // Changed only through addAction, removeAction, clearWorklist and
    // sortWorklist, which keep the index and tell the next save.
    QList<ActionContainerPtr> m_worklist;
    QMap<quint32, QString> m_imagePaths;
    QMap<quint32, QList<gpb_client::FilesetScriptStatus>> m_scriptStatuses;
    QSet<quint32> m_kioskInstalled;
    std::unique_ptr<QSettings> m_settings;

    // Beside the worklist, so that no lookup walks it: the position of the
    // first action of each (type, revision), and the actions of a revision.
    QHash<quint64, qsizetype> m_actionPositions;
    QMultiHash<quint32, ActionContainerPtr> m_actionsByRevision;

    // What the files on disk hold, to write only what differs.
    struct SavedState
    {
        quint32 modelNumber = 0;
        quint64 userId = 0;
        quint32 reservedModelValue = 0;
        QHash<quint32, CatalogInventoryRecord> records[3];
        QSet<quint64> actionKeys;
        QMap<quint32, QString> imagePaths;
        QSet<quint32> pendingSoftwareUpdates;
    };
    Access m_access;
    SavedState m_saved;
    QSet<quint32> m_changedFilesets;
    QSet<quint64> m_changedActions;
    bool m_rewriteNeeded = true; // until the files are known to hold the state
    bool m_unreadable = false;   // the file on disk could not be read: keep it aside
    qint64 m_baseSize = 0;
    quint32 m_baseCrc = 0;
    qint64 m_journalSize = 0; // 0: no journal
    QSet<quint32> m_savedKioskInstalled;
    bool m_scriptStatusesChanged = false;
    std::function<void()> m_afterRewriteCommit;

    ServerConnection *m_connection;
    KioskServer *m_kiosk = nullptr;
    bool m_changed = false;
    bool m_connected = false;
    bool m_logonNeeded = true;
    QDateTime m_lastCheck;
    // Set by a successful restrictions check, which runs the blocker script
    // forced; read and cleared by the model check it happened in.
    bool m_restrictionsCheckedInThisCheck = false;
    QDateTime m_lastContact;
    QList<ReinstallRequest> m_reinstallRequests;
    QHash<quint32, qint32> m_reinstallCounters;
    QHash<quint32, int> m_origins;
    struct InstallSize
    {
        quint32 version = 0;
        FilesetStatusValue status = 0;
        qint64 bytes = 0;
    };
    QHash<quint32, InstallSize> m_installSizes; // by revision ID
    Calls m_calls;

    // ==== model check and identities (private) ====
private:
    // ==== end of model check and identities ====

    // ==== state rules (private) ====
private:
    // ==== end of state rules ====

    // ==== status reporting (private) ====
private:
    // ==== end of status reporting ====

    // ==== worklist creation (private) ====
private:
    // ==== end of worklist creation ====

    // ==== dependencies (private) ====
private:
    // ==== end of dependencies ====

    // ==== consistency checks (private) ====
private:
    // ==== end of consistency checks ====

    // ==== manifest intake (private) ====
private:
    // ==== end of manifest intake ====

    // ==== conflicting activation periods (private) ====
private:
    QHash<quint32, ConflictRecord> m_conflicts;
    QHash<quint32, quint32> m_conflictRanks;
    // ==== end of conflicting activation periods ====

    // ==== remote wipe (private) ====
private:
    // ==== end of remote wipe ====

    // ==== worklist processing (private) ====
private:
    // ==== end of worklist processing ====

    // ==== download actions (private) ====
private:
    // ==== end of download actions ====

    // ==== activation actions (private) ====
private:
    // ==== end of activation actions ====

    // ==== passivation, deletion and updates (private) ====
private:
    // ==== end of passivation, deletion and updates ====

    // ==== installers (private) ====
private:
    // ==== end of installers ====

    // ==== verification of all filesets (private) ====
private:
    // ==== end of verification of all filesets ====

    // ==== device-management information (private) ====
private:
    // ==== end of device-management information ====

    // ==== kiosk synchronisation (private) ====
private:
    // ==== end of kiosk synchronisation ====

    // ==== licence assignment (private) ====
private:
    // ==== end of licence assignment ====
};

} // namespace VT
