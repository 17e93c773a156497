#pragma once

#include "QtClient/Catalog/ActionContainer.h"
#include "QtClient/Catalog/ActivationConflicts.h"
#include "QtClient/Catalog/CatalogFile.h"
#include "QtClient/Catalog/CatalogLink.h"
#include "QtClient/Catalog/CatalogTables.h"
#include "QtClient/Catalog/FilesetRecordMap.h"
#include "QtClient/Catalog/OwnedPathTable.h"
#include "QtClient/FilesetContainer/ContainerCatalog.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "model/VTIFileset.h"
#include "vantrell/vt_gpb/InstallersInfo.pb.h"
#include "vantrell/vt_gpb/KioskProtocol.pb.h"
#include "vantrell/vt_gpb/VTClientMessages.pb.h"
#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMultiHash>
#include <QMultiMap>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class KioskServer;
class QSettings;
class Security;

class NetworkReply;
class QTimer;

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
    , public ContainerCatalog
{
    Q_OBJECT
public:
    enum class Access {
        ReadOnly,  // reads base and journal, never writes, compacts or removes a file
        ReadWrite, // saves; a start that found a journal rewrites the file
    };

    // The daemon's catalog, built on first use with its kiosk server started
    // (unless this is a verify-only run); handed to the main thread on every
    // call.
    static Catalog *instance();
    // Reads the catalog file; starts no kiosk server. The report catalog of
    // "-s" is ReadOnly and has no kiosk server. The security object gives
    // the server connection its certificate (null: the process's own).
    explicit Catalog(Access access = Access::ReadOnly, Security *security = nullptr);
    // Writes the reinstall counters back to the settings store.
    ~Catalog() override;

    ServerConnection *serverConnection() const { return m_connection; }
    // The daemon's catalog (ReadWrite) always has one, started or not; the
    // report catalog has none.
    KioskServer *kioskServer() const { return m_kioskServer.get(); }

    // Set by the catalog when processing changed it; cleared by the main
    // controller before each cycle.
    bool changedDuringProcessing() const { return m_changed; }
    void setChangedDuringProcessing(bool on) { m_changed = on; }

    bool isConnected() const { return m_connected; }
    // Emits connected and tells the kiosk when the state changes.
    void setConnected(bool on);
    // Not connected; the next check logs on again.
    void setDisconnected();

    quint64 userId() const { return m_userId; }
    quint64 modelNumber() const override { return m_modelNumber; }
    // Seconds since the epoch when the catalog was built.
    quint32 constructionTime() const { return m_constructionTime; }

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
    // Seconds since the epoch of the last answered tickle; 0 before.
    qint64 lastContactTime() const { return m_lastContactTime; }
    // By revision ID; kept in the settings store under
    // "FilesetReinstallCounters" when the catalog is destroyed.
    QMap<quint32, qint32> &reinstallCounters() { return m_reinstallCounters; }

    // What the kiosk shows of the work in progress.
    void setKioskStatusText(const QString &text);
    // A fraction from 0 to 1; the kiosk hears of it only when the whole
    // percentage changes.
    void setKioskProgress(double fraction);
    void updatePendingActionCounts();
    void updateProfilesInstallType();

    // What the status report shows, in the catalog's order.
    QList<FilesetContainerPtr> inventory() const { return m_inventory.values(); }
    QList<FilesetContainerPtr> filesetsNotMeetingRequirements() const { return m_failedRequirements.values(); }
    const QList<ActionContainerPtr> &worklist() const;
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
    // Every action of the revision, in worklist order.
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
    // readCatalog, then the kiosk controller follows the fileset statuses
    // and reboot messages.
    void loadFromDisk();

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
    std::vector<VTIFileset> inventoryFilesets() { return filesetInventoryRecords(); }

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
        int worklistRuns = 0;
        int pendingCountUpdates = 0;
        int fullChecks = 0;    // checkAllFilesets with onlyCheckProfiles false
        int profileChecks = 0; // checkAllFilesets with onlyCheckProfiles true
        bool lastForceSend = false;
        int fullStatusSends = 0;
    };
    const Calls &callsForTest() const { return m_calls; }
    void setUserIdForTest(quint64 id) { m_userId = id; }
    // The time of the last answered tickle, seconds since the epoch.
    void setLastContactTimeForTest(qint64 seconds) { m_lastContactTime = seconds; }
    void setConstructionTimeForTest(quint32 seconds) { m_constructionTime = seconds; }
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
    // Whether the model check is due now by the tickle interval; sets the
    // status service's detail text to say so.
    bool isModelCheckDue();
    // Empties the catalog for a new or no user ID and saves it; emits
    // wasReset when it had content.
    void reset();
    // Sends the logged-in users' identities; false without a user ID or when
    // the exchange failed.
    bool sendLoggedInUsersToServer();
    // ==== end of model check and identities ====

    // ==== state rules (public) ====
public:
    // What every action handler asks of a revision before it works on it.
    // Each answer depends only on the container's status, version, update
    // flag and the properties "subType" and "iosApplicationType"; a version
    // of 0 stands for any version. Each logs its answer at debug level.
    static bool canDownload(const FilesetContainerPtr &container);
    static bool canActivate(const FilesetContainerPtr &container);
    // The revision already stands in its final state for the version; with
    // quiet the answer is not logged.
    static bool isAlreadyActive(const FilesetContainerPtr &container, quint32 version, bool quiet);
    static bool isDownloadUnnecessary(const FilesetContainerPtr &container, quint32 version);
    static bool canIgnoreDownload(const FilesetContainerPtr &container, quint32 version);
    static bool canIgnoreActivation(const FilesetContainerPtr &container, quint32 version);
    // The requirements of the revision need not be checked again; false
    // for a revision the inventory does not hold.
    bool areRequirementsSatisfied(quint32 revisionId, quint32 version) const;

    // Reports the status for the revision (a sub type 40 revision only with
    // 113) and sets it on the revision's container, saving the catalog file
    // when asked. The source location only feeds the log line.
    void setStatusForRevision(quint32 revisionId, quint32 version, FilesetStatusValue status, bool save,
                              quint32 triggerAssociationId, const char *sourceFile, int sourceLine);
    // Moves the revision from the inventory to the failed requirements; an
    // entry already there is kept and the moved container dropped.
    void moveToFailedRequirements(quint32 revisionId);
    // Removes the revision from the inventory, the failed requirements and
    // the deferred inventory.
    void forgetRevision(quint32 revisionId);

    // How an action type walks its own dependency list (one level deep, in
    // list order, before the action's own revision) and what a failing
    // entry does.
    struct DependencyWalkRule
    {
        enum class OnFailure {
            MarkRemaining, // the entries left get failureStatus, the action returns it
            StopOwnStatus, // stop; the action's revision gets failureStatus
            Stop,          // stop; the action returns failureStatus
            Ignore,        // results do not count; entries other filesets still need are skipped
        };
        enum class AfterSuccess {
            Unchanged,
            Emptied,         // the list is emptied once every entry succeeded
            CompletedRemoved // each completed entry leaves the list at once
        };
        ActionRecord::ActionType type;
        OnFailure onFailure;
        FilesetStatusValue failureStatus; // 0: none
        FilesetStatusValue logoutStatus;  // instead, for an entry that waits for a logout (-51); 0: none
        bool missingEntryWaits;           // an entry not in the inventory stops the walk with -2
        AfterSuccess afterSuccess;
    };
    // The rule of a known action type; null for any other.
    static const DependencyWalkRule *dependencyWalkRule(int actionType);
    // ==== end of state rules ====

    // ==== status reporting (public) ====
public:
    // Reports one revision's status to the server ("ssV2"); a revision the
    // inventory holds as sub type 40 reports only 113. The server connection
    // adds the install type, the selection flag and the script results and
    // does not send a record equal to the last one it delivered.
    void sendFilesetStatus(FilesetStatusValue status, quint32 revisionId, quint32 version, qint32 percentage,
                           quint32 triggerAssociationId, const char *sourceFile, int sourceLine);
    // The containers' reports: progress as a whole percentage.
    void sendFilesetStatus(FilesetStatusValue status, quint32 revisionId, quint32 version, float progress,
                           quint32 associationId) override;
    void setFilesetStatus(quint32 revisionId, quint32 version, FilesetStatusValue status, bool save,
                          quint32 associationId) override;

    // Every revision the catalog knows of, in six groups: inventory and
    // failed requirements, conflicts, kiosk offers, unavailable kiosk
    // filesets, excluded filesets, superseded configurations. No side effect.
    void collectFullStatus(gpb_client::FilesetStatusList &list) const;
    // Sends the full status ("fsV2"); its outcome becomes the connection
    // state. Afterwards a single status equal to its record is not sent.
    void sendFullStatus();

    // 0 assigned directly, 1 installed through the kiosk, 2 installed as a
    // dependency.
    qint32 installTypeOf(quint32 revisionId) const;
    qint32 installTypeOfRevision(quint32 revisionId) const override { return installTypeOf(revisionId); }
    bool isSelectedByDefault(quint32 revisionId) const override { return m_selectedByDefault.contains(revisionId); }
    // A revision that depends on it is in the inventory and active or
    // installed through the kiosk.
    bool isRequiredByActiveFileset(quint32 revisionId) const;

    // Adds the target paths of the files of every inventory revision other
    // than the excluded one that is active or has a due activation. Answered
    // from a table kept as containers change; container files are read only
    // for revisions that changed since the last call.
    void getAllWaitingAndActivepaths(QSet<QString> &pathSet, quint32 excludedRevisionId);
    void getAllWaitingAndActivePaths(QSet<QString> &pathSet, quint32 excludedRevisionId) override
    {
        getAllWaitingAndActivepaths(pathSet, excludedRevisionId);
    }
    // The folder paths of the same revisions, read from each one.
    void getAllWaitingAndActiveFolders(QSet<QString> &pathSet, quint32 excludedRevisionId) override;

    // The installed revisions for the inventory: each inventory revision
    // that is active or skipped (210), unless it waits for a logout (-51).
    std::vector<VTIFileset> filesetInventoryRecords();

    // The tables manifest intake fills, for tests that set a scene.
    QMap<quint32, FilesetContainerPtr> &excludedFilesetsForTest() { return m_excludedFilesets; }
    QMap<quint32, gpb_kiosk::KioskFileset> &kioskFilesetsForTest() { return m_kioskFilesets; }
    QMap<quint32, gpb_kiosk::KioskFileset> &unavailableKioskFilesetsForTest() { return m_unavailableKioskFilesets; }
    QHash<quint32, LicenseAssociation> &licenseAssociationsForTest() { return m_licenseAssociations; }
    QSet<quint32> &selectedByDefaultForTest() { return m_selectedByDefault; }
    QHash<quint32, DependencyRecord> &dependencyTableForTest() { return m_dependencyTable; }
    QHash<quint32, ConflictRecord> &conflictsForTest() { return m_conflicts; }
    QHash<quint32, SupersededConfiguration> &supersededConfigurationsForTest() { return m_supersededConfigurations; }
    // ==== end of status reporting ====

    // ==== worklist creation (public) ====
public:
    // Queries in worklist order. actionsOfType walks the list; the others
    // use the index.
    QList<ActionContainerPtr> actionsOfType(int type) const;
    QList<ActionContainerPtr> actionsOfRevisionAndType(quint32 revisionId, int type) const;
    // The revision's actions whose dependency list names the dependency.
    QList<ActionContainerPtr> actionsOfRevisionWithDependency(quint32 revisionId, quint32 dependencyRevisionId) const;
    // Withdrawals, each through removeAction.
    void removeActionsOfRevision(quint32 revisionId);
    void removeActionsOfRevisionAndType(quint32 revisionId, int type);
    // Counts of removed downloadFiles and activateFiles actions since the
    // pending counts were taken.
    int downloadCounter() const { return m_downloadCounter; }
    int activationCounter() const { return m_activationCounter; }
    void resetDownloadCounter() { m_downloadCounter = 0; }
    void resetActivationCounter() { m_activationCounter = 0; }

    // Revision ID to the status manifest intake reports for a kiosk offer.
    using KioskStatusTable = QMap<quint32, FilesetStatusValue>;
    // Fileset ID to the kiosk revision of it that the inventory holds.
    using InstalledKioskMap = QHash<quint32, quint32>;

    // Turns the merged manifest records (after the conflict resolution) into
    // actions, kiosk offers and dependency tables. processed gets every
    // record's revision that was worked on and the dependencies of those;
    // kioskStatuses the kiosk offers' statuses to report. Each record's
    // revision leaves licenceSnapshot (when given). Expects the kiosk and
    // dependency tables emptied by the caller.
    void createWorklistEntries(const ManifestRecordTable &records, QSet<quint32> &processed,
                               const InstalledKioskMap &installedKiosk, KioskStatusTable &kioskStatuses,
                               QSet<quint32> *licenceSnapshot = nullptr);
    // The actions of a revision the inventory does not hold, and of one it
    // holds. Times are unsigned seconds since the epoch; 0 means at once.
    void processFilesetNotInInventory(const gpb_client::UserManifestFileset &record, const QString &name,
                                      const QString &revisionName);
    void processFilesetInInventory(const gpb_client::UserManifestFileset &record, const QString &name,
                                   const QString &revisionName);
    // Queues the action (replacing one of the same type and revision); on an
    // inventory-only client a non-critical revision gets status 23 (saved)
    // instead (false).
    bool addNewAction(quint32 time, const std::string &allowedTimeslots, ActionRecord::ActionType type,
                      quint32 revisionId, quint32 version, quint32 filesetId, bool critical, const QString &name,
                      const QString &revisionName, const ActionDependencies &dependencies, quint32 associationId,
                      quint32 distanceToTarget, bool updateSelf, quint32 rebootDeadline);
    // A kiosk offer hidden because a non-kiosk revision of its fileset is
    // assigned; a kiosk-installed revision of the fileset is removed first.
    void markKioskFilesetUnavailable(const gpb_client::UserManifestFileset &record,
                                     const InstalledKioskMap &installedKiosk);
    // Withdraws the kiosk fileset's pending download and activation; when the
    // inventory holds it, queues its deletion with the dependencies no other
    // installed revision needs (kiosk-installed ones kept) and returns true.
    bool removeKioskFileset(const gpb_kiosk::KioskFileset &kioskFileset);
    // Turns the queued reinstall requests into actions (at most one per top
    // revision) and empties the queue.
    void processReactivationRequests();
    // The record has an activation or delete time and now lies in
    // [activate_time, delete_time) (no end when delete_time is 0).
    static bool isInActivePeriod(const gpb_client::UserManifestFileset &record, quint32 now);
    void addReinstallRequestForTest(const ReinstallRequest &request) { m_reinstallRequests.append(request); }
    // ==== end of worklist creation ====

    // ==== dependencies (public) ====
public:
    // Revision to the revisions it depends on, and to those depending on it.
    struct DependencyMaps
    {
        QHash<quint32, QSet<quint32>> dependencyMap;
        QHash<quint32, QSet<quint32>> dependingMap;
    };

    // Rebuilt by every manifest intake, which empties them first.
    void clearDependencyMaps() { m_dependencyMaps = DependencyMaps(); }
    const DependencyMaps &dependencyMaps() const { return m_dependencyMaps; }

    void recordDependencies(const gpb_client::UserManifestFileset &record);
    // The revisions that depend on the revision; empty for an unknown one.
    void dependentsOf(quint32 revisionId, QSet<quint32> &dependents) const;
    // The live set of the revisions it depends on, created empty when absent.
    QSet<quint32> &dependenciesEntry(quint32 revisionId);
    // The dependencies of the kiosk fileset that no installed revision other
    // than itself (and other dependencies found removable) still needs, in
    // the kiosk fileset's order.
    void removableDependencies(const gpb_kiosk::KioskFileset &kioskFileset, const QSet<quint32> &installed,
                               ActionDependencies &removable) const;
    void removableDependencies(const gpb_kiosk::KioskFileset &kioskFileset,
                               const std::function<bool(quint32)> &isInstalled, ActionDependencies &removable) const;
    // Diagnostic: both maps at debug level.
    void dumpDependencyMaps() const;
    // The installer packages listed under "patchInstallerInfoList"; empty
    // when missing, empty or unreadable.
    static gpb_installer::InstallerInfoList packageIdentifierList(const QVariantMap &properties);
    using FilesetPropertyMap = QHash<quint32, gpb_server::FilesetProperty>;
    // The property records of the kiosk fileset's dependencies, in its order;
    // a missing one is logged and left out.
    static QList<gpb_server::FilesetProperty>
    dependencyProperties(const gpb_kiosk::KioskFileset &kioskFileset,
                         const QSharedPointer<const FilesetPropertyMap> &properties);
    // ==== end of dependencies ====

    // ==== consistency checks (public) ====
public:
    // Forgets inventory revisions that are being downloaded or activated
    // while no queued action will finish that, and withdraws downloads that
    // their revision's state blocks. True when it corrected anything.
    bool consistencyCheckForDownloadingAndActivatingFilesets();
    // The inventory revisions the predicate holds for that no updateFileset
    // action, no action of the type, no action of the same fileset and no
    // such action's dependency list names. They leave the inventory and the
    // failed requirements, except those with status 22, which are returned
    // too.
    QSet<quint32> consistencyRemoveFromInventoryIfBlocked(ActionRecord::ActionType type,
                                                          const std::function<bool(const FilesetContainerPtr &)> &predicate);
    // ==== end of consistency checks ====

    // ==== manifest intake (public) ====
public:
    // The downloads of the model check into the data root, each over the
    // message bus first and then the direct connection; true when the file
    // was written. The user and imaging downloads need a user ID (else the
    // catalog is disconnected); a failed download disconnects it. The
    // smart-filter one fetches the manifest of every match with both IDs
    // non-zero and is true for no matches.
    bool downloadUserManifest();
    bool downloadImagingManifest();
    bool downloadSmartFilterManifests();
    // Deletes "ESF<ucgID>M" files of the data root whose ucgID no current
    // match has; other names are left alone.
    void cleanUpOldSmartFilterManifests();
    // The smart-filter manifest of each match with both IDs non-zero, in
    // match order.
    QStringList smartFilterManifestFiles() const;

    // processManifestFiles on manifestFiles(); a failure disconnects.
    bool updateWorklistFromManifests();
    // The whole intake of a user manifest with its smart-filter manifests:
    // reads and merges them, resolves conflicting periods, creates the
    // worklist entries, withdraws what no manifest assigns any more, reports
    // the kiosk and conflict statuses, saves the catalog file and keeps the
    // user manifest under its model number. False, with the catalog's
    // fileset tables emptied and nothing else changed, when a manifest is
    // unreadable, incomplete or of another user (that file is deleted).
    bool processManifestFiles(const QStringList &paths);
    using ManifestFile = std::pair<QString, gpb_client::UserManifest>;
    // Every path in order; false at the first that cannot be read.
    bool readManifestFiles(const QStringList &paths, QList<ManifestFile> &manifests);
    // One framed, complete manifest of at most the manifest frame limit.
    static bool readManifestFile(const QString &path, gpb_client::UserManifest &manifest);
    // Single-apply configurations waiting for their turn; the front is the
    // one to apply.
    using SingleApplyQueue = QList<gpb_client::UserManifestSingleApplyDDMConfig>;
    // Merges the manifests into records (by revision ID; the front
    // single-apply configuration by its fileset_revision_id); the model
    // number is the last manifest's.
    bool processManifests(ManifestRecordTable &records, const QList<ManifestFile> &manifests, bool &userManifestSeen,
                          bool &newUserManifestSeen, quint32 &modelNumber);
    bool processManifest(ManifestRecordTable &records, const ManifestFile &manifest, SingleApplyQueue &queue,
                         bool isUserManifest, quint32 &modelNumber);

    // The imaging client's intake: actions straight from the imaging
    // blocks; revisions 198 and 199 count as assigned but get none.
    bool processImagingManifests(const QStringList &paths);
    // Adds every revision read to seen; false for a file that cannot be
    // opened, a block without its magic words and a stream that ends early.
    bool readImagingManifest(const QString &path, QSet<quint32> &seen, qint32 &modelNumber);
    // What an imaging block says of its device besides the filesets.
    struct ImagingDevice
    {
        QString first;
        QString second;
        QStringList list;
        bool flag = false;
    };
    // Device key to each revision read for it, and to its block's values.
    const QMultiMap<quint64, quint32> &imagingRevisions() const { return m_imagingRevisions; }
    const QMap<quint64, ImagingDevice> &imagingDevices() const { return m_imagingDevices; }

    // Hands the server's kiosk categories (empty when they cannot be had) to
    // the kiosk controller.
    void updateKioskCategories();

    const QStringList &manifestFiles() const { return m_manifestFiles; }
    void setManifestFilesForTest(const QStringList &paths) { m_manifestFiles = paths; }
    QSet<quint64> excludedDeployments() const { return m_excludedDeployments; }
    bool deletionsScheduled() const { return m_deletionsScheduled; }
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
    // Whether a wipe order (revision 66) in the manifest may be obeyed: only
    // from this client's own user manifest ("newUserManifest" or "VTEUM<n>")
    // naming the client's non-zero user ID; never from a smart-filter
    // manifest or one accepted for user ID 101 alone.
    bool isRemoteWipeOrderAuthorised(const QString &manifestPath, quint64 manifestUserId) const;
    // What manifest intake does with a wipe order: executeRemoteWipe when it
    // is authorised (true), else a FATAL line and nothing.
    bool obeyRemoteWipeOrder(const QString &manifestPath, quint64 manifestUserId);
    // Shows and reports the wipe (status 666 for revision 66), removes
    // "Users", "Documents and Settings" and then the whole file-system root
    // through SystemActions, and asks for a reboot (rebootRequested(false)).
    void executeRemoteWipe();
    // ==== end of remote wipe ====

    // ==== worklist processing (public) ====
public:
    // The gate and dispatch of one action: -2 while it is not due or outside
    // its time slots (only checkRequirements, downloadFiles and
    // activateFiles have slots), -1 for checkOnly or an unknown type, 23 for
    // a non-critical revision on an inventory-only client, else the
    // handler's result.
    int processAction(const ActionContainerPtr &action, bool checkOnly);
    // Seconds to wait before an action runs again after the status.
    static quint32 retryDelayForStatus(int status);
    // Every action of the type and revision: one due now or later moves by
    // the seconds, one already due (or at 0) becomes due in that many.
    void postponeAction(int type, quint32 revisionId, quint32 seconds);
    // postponeAction for checkRequirements, updateFilesetDependencies,
    // downloadFiles and activateFiles.
    void postponeDueActions(quint32 revisionId, quint32 seconds);
    // Every activateFiles action due exactly at oldTime moves to newTime.
    void delayRebootActivation(quint32 oldTime, quint32 newTime);
    // The activateFiles actions of the revisions become due in 10 seconds;
    // true when one moved.
    bool delayRebootActivations(const QList<quint32> &revisionIds);
    void removeActionsOfFileset(quint32 filesetId);
    // The revision waits for a logout and a reboot; the logout counts at
    // once when nobody is logged in.
    void scheduleLogoutAndReboot(quint32 revisionId);
    void checkForLoggedInUsers();
    bool hasLoggedOut() const { return m_hasLoggedOut; }
    bool isRebootRequested() const { return m_rebootRequested; }
    const QSet<quint32> &rebootingFilesets() const { return m_rebootingFilesets; }
    // The actions of the type due within the larger of 120 seconds and the
    // tickle interval; for downloadFiles and activateFiles it becomes the
    // pending total and restarts the matching counter.
    int countPendingActionsOfType(int type);
    int pendingDownloadCount() const { return m_pendingDownloadCount; }
    int pendingActivationCount() const { return m_pendingActivationCount; }
    // ==== end of worklist processing ====

    // ==== download actions (public) ====
public:
    // Handler of checkRequirements: the containers and requirement checks of
    // the dependencies, then of the revision; 0, 130 when a dependency
    // failed, or the revision's result (also set as its status, 1024 for 0).
    int doCheckRequirements(const ActionContainerPtr &action);
    // Handler of downloadFiles: the files of the dependencies, then of the
    // revision (status 3); -2 while no container is known.
    int doDownloadFiles(const ActionContainerPtr &action);
    // Brings the revision's container into the inventory (status 2 when
    // new), reads it and checks its requirements: 0 (also at once for a
    // revision already downloaded, active or passive), the download or read
    // error, or the requirement result. The container stays in the
    // inventory whatever the result.
    int actionDownloadFilesetContainer(quint32 revisionId, quint32 version, quint32 filesetId, const QString &name,
                                       const QString &revisionName, quint32 rebootDeadline,
                                       quint32 triggerAssociationId, quint32 distanceToTarget);
    // The revision's files (its profile for a profile fileset) after the
    // free-space test and its preflight scripts: 0, 11 when the catalog
    // does not know it, 9 when the space needed (twice the files' size with
    // HTTPS filesets) exceeds the free space less the margin, or the error;
    // -5 also files the container in the deferred inventory.
    int actionDownloadFilesetFiles(quint32 revisionId, quint32 version);
    // Whether the kiosk may offer the fileset: its properties were found,
    // it is no policy fileset, its dependencies and itself meet their
    // requirements (a failure of its own files it among the failed
    // requirements) and isPackageInstalled (the kiosk's test of its
    // installer packages) is false.
    bool checkKioskFilesetRequirements(const gpb_server::FilesetProperty &property, quint32 filesetId,
                                       const QList<gpb_server::FilesetProperty> &dependencies,
                                       const std::function<bool()> &isPackageInstalled, int &requirementResult);
    // ==== end of download actions ====

    // ==== activation actions (public) ====
public:
    // The requirement result of a revision from its properties: 0, 94 to
    // 98, or what its requirement scripts give (0, 210, 220; any other
    // failure is 95). The scripts run through the given container, which
    // hands their results to the catalog.
    int checkRequirements(quint32 revisionId, const QVariantMap &properties, FilesetContainer &scriptRunner);
    // The same for the container's own revision and properties.
    int checkRequirements(const FilesetContainerPtr &container);
    // Handler of activateFiles: each dependency (leaving the action's list
    // once active; a missing one gives -2), then the revision. 135 or 131
    // when a dependency waits for a logout or failed.
    int doActivateFiles(const ActionContainerPtr &action);
    // Puts one revision into effect: -5 when the catalog does not know it,
    // the requirement result, 99 while a higher-priority fileset is on its
    // way (not for a dependency), -51 while users must log out for its
    // reboot, the file activation's, installer's or postflight scripts'
    // error, else 0 (a reboot is then recorded for the end of the pass).
    int actionActivateFileset(quint32 revisionId, bool asDependency, quint32 triggerAssociationId);
    // Activates an imaging fileset and records its image path.
    void activateImagingFileset(const FilesetContainerPtr &container);
    // A due activateFiles action of higher priority whose revision is still
    // being downloaded or prepared.
    bool hasHigherPriorityPending(quint32 revisionId);
    // What an action's result (other than -2) does: removes it on success,
    // else reports the status and removes, postpones or re-creates the
    // actions of the revision or fileset. Revisions that wait for a logout
    // join waitingForLogout.
    void handleActionResult(QList<quint32> &waitingForLogout, const ActionContainerPtr &action, int result);
    // ==== end of activation actions ====

    // ==== passivation, deletion and updates (public) ====
public:
    // Handlers of makeFilesPassive and deleteFiles: -2 while an action waits
    // for a Tornel, else what the revision's own operation gave. A
    // dependency goes with the action's revision only once no other
    // revision needs it (its container's dependents set is empty).
    int doMakeFilesPassive(const ActionContainerPtr &action);
    int doDeleteFiles(const ActionContainerPtr &action);
    // Takes one revision out of effect (status 5), from a freshly fetched
    // container when the inventory does not hold it: 210 for a skipped
    // revision, else 0, also when it failed (then 19 is reported).
    // Installer package filesets are never made passive.
    int actionMakeFilesetPassive(quint32 revisionId, quint32 version, quint32 filesetId);
    // Removes one revision's files and containers and the revision from the
    // inventory: 210 for a skipped revision, which is forgotten, else 0. A
    // failure reports 19 and keeps the revision (status 19) in the inventory.
    int actionDeleteFilesetRevision(quint32 revisionId, quint32 version, quint32 filesetId);
    // Handler of updateFilesetDependencies: fetches the containers of all
    // dependencies, then updates the installed ones in place and installs
    // the new ones; 0, or 135 (a dependency waits for a logout) or 134.
    int doUpdateFilesetDependencies(const ActionContainerPtr &action);
    // Handler of updateFileset: the dependencies, then the revision itself
    // unless the action is for the dependencies only.
    int doUpdateFileset(const ActionContainerPtr &action);
    // Brings the installed revision to the new version, touching only what
    // changed: 0 or 210 with the new container in the inventory, 11 when the
    // inventory does not hold it, else the error (the old one stays) or,
    // with "applyToActive", the failed requirement result (the old files are
    // gone and the revision is among the failed requirements).
    int actionUpdateFilesetToNewVersion(quint32 revisionId, quint32 version, quint32 filesetId);
    // Fetches and reads the new container of an installed dependency (handed
    // out) and, with "applyToActive", checks its requirements, removing the
    // installed files when they fail: 0, 11, the error, or the result.
    int prepareDependencyUpdate(quint32 revisionId, quint32 version, quint32 filesetId,
                                FilesetContainerPtr &newContainer);
    // The installed revision (old) and its new version's container (next,
    // made with the old one's association and distance, then fetched and
    // read): 0, 11 when the inventory does not hold the revision, else the
    // fetch's error.
    int readSuccessorContainer(quint32 revisionId, quint32 version, quint32 filesetId, FilesetContainerPtr &old,
                               FilesetContainerPtr &next);
    // Removes every installed revision (imaging filesets aside) with
    // "applyToActive" whose requirements fail now; a skipped one (210) only
    // gets that status.
    void checkForObsoleteFilesets();
    // ==== end of passivation, deletion and updates ====

    // ==== installers (public) ====
public:
    // The installer step of an activation: 0 when the fileset has no
    // installer or it was installed, else the status it ended with (8, or
    // 113 for an OS update that only device management could install).
    // Reports 10 first; the end status is saved.
    int runInstallerWithID(const FilesetContainerPtr &container);
    // Installs the named packages of a software update from its folder below
    // the installer support folder, then removes that folder: 0 when one
    // was installed, else the last failure. An update ID or package name
    // that is not a plain name fails at once and removes nothing.
    int installSoftwareUpdatePackages(const FilesetContainerPtr &container, const QString &installerName,
                                      const QString &softwareUpdateId,
                                      const gpb_installer::InstallerInfoList &packages);
    // This platform installs no package: -1, the installer removed when it
    // is one of the container's own target files, its own package bundle in
    // the installer support folder, or lies inside the folder of its software
    // update there (never through a symbolic link).
    static int installPackage(const FilesetContainerPtr &container, const QString &path);
    // "/usr/local/etc/VantrellInstallers" below the fileset root.
    static QString installerSupportFolder();
    // ==== end of installers ====

    // ==== verification of all filesets (public) ====
public:
    // Queues the re-activation of every inventory revision whose status is
    // "Disk Full!" (9), with its dependencies, and logs their IDs in one line.
    void reactivateDiskFullFilesets();
    // ==== end of verification of all filesets ====

    // ==== device-management information (public) ====
public:
    // Tells the device-management service (VT::DjangoService) which
    // profiles, OS updates, App Store applications and declarative
    // configurations the inventory holds, and takes the statuses it reports
    // back. Only where VT::isAppleDeviceManagementPlatform: never called on
    // Linux. Sends nothing while a failed send waits for its retry time or
    // before the manifests were processed once, nor an unchanged document
    // unless inventory information is asked for or a resend was forced.
    void updateMacMDMInformation(bool requestInvInfo, bool forceSend);
    // A failure blocks sending for Retry-After seconds (503: then retries by
    // itself; others: times the failure count, at most ten times); a success
    // records the reported statuses.
    void handleMdmInformationReply(const QVariantMap &document, const NetworkReply &reply, bool requestInvInfo,
                                   bool forceSend);
    // Removes a profile's installation type from the "system" group of
    // "ProfilesInstallationType" (mode 1) or from every user's group.
    void removeSettingForUsers(const QString &key, int mode);
    // The settings groups ("system" for a system profile, user names for a
    // user profile) in which the profile's installation type (1 when none
    // is stored) equals the given one.
    QStringList profileUsers(const FilesetContainerPtr &container, int installationType);
    // The manifest records of the last processed manifests, by revision.
    void setManifestFilesetRevisionRecords(const ManifestRecordTable &records);
    const ManifestRecordTable &manifestFilesetRevisionRecords() const { return m_manifestFilesetRevisionRecords; }
    bool manifestRecordsPopulated() const { return m_manifestRecordsPopulated; }
    // The service accepted the information since the last kiosk install
    // request cleared it.
    bool isMdmInformationUpdated() const { return m_mdmInformationUpdated; }
    void setMdmInformationUpdated(bool on) { m_mdmInformationUpdated = on; }
    bool isMdmRetryPending() const { return m_mdmRetryPending; }
    int mdmRetryCount() const { return m_mdmRetryCount; }
    // The retry and resend timers (null until first armed), and their
    // firing: an early one (by the wall clock) waits for the rest.
    QTimer *mdmRetryTimerForTest() const { return m_mdmRetryTimer.timer; }
    QTimer *mdmResendTimerForTest() const { return m_mdmResendTimer.timer; }
    void fireMdmRetryTimerForTest() { fireMdmTimer(m_mdmRetryTimer); }
    void fireMdmResendTimerForTest() { fireMdmTimer(m_mdmResendTimer); }
    // ==== end of device-management information ====

    // ==== kiosk synchronisation (public) ====
public:
    // Builds the kiosk's state from the catalog and turns the kiosk's queued
    // requests into worklist actions. Only a push hands the state to the
    // controller (which passes on only a changed one) and empties its
    // request queue. Nothing in imaging mode or without a kiosk server.
    void syncWithKioskController(bool push);
    // Rebuilds the offers from the fileset properties the server returns
    // for them and their dependencies; offers whose properties are not
    // ready yet ("ask again later") are left out and asked for again at the
    // next model check. A failed request leaves the offers as they were.
    void updateKioskPackageFilesets();
    bool kioskPropertiesPending() const { return m_kioskPropertiesPending; }
    // Per offer: the inventory container's kiosk status and update flag, or
    // waiting while a due activation is queued, else not installed.
    void updateKioskFilesetStatuses();
    // Sets the three answers below on every offer.
    void updateKioskInstallabilities();
    gpb_kiosk::KioskFileset::KiokInstallability kioskInstallability(const gpb_kiosk::KioskFileset &fileset) const;
    gpb_kiosk::KioskFileset::KiokInstallability kioskUninstallability(const gpb_kiosk::KioskFileset &fileset) const;
    gpb_kiosk::KioskFileset::KiokInstallability kioskReinstallability(const gpb_kiosk::KioskFileset &fileset) const;
    static gpb_kiosk::KioskFileset::RebootMode kioskRebootMode(const QVariantMap &properties);
    // Every package of a non-empty list is installed on the system.
    bool isKioskPackageInstalled(const gpb_installer::InstallerInfoList &installers) const;
    // The earliest deadline (0 counts as now) among the rebooting inventory
    // filesets whose "rebootOption" equals forced; 4294967295 when none.
    quint32 rebootDeadline(bool forced) const;
    QHash<quint32, qint32> &kioskDownloadCountsForTest() { return m_kioskDownloadCounts; }
    // ==== end of kiosk synchronisation ====

    // ==== licence assignment (public) ====
    Q_MOC_INCLUDE("network/NetworkReply.h")
public:
    // Asks the App Store service to associate a licence of the item with the
    // device; returns the resulting licence status (102 on success, else
    // the "code" of the server's answer, 101 without one). Blocking.
    qint32 createLicenseAssociation(quint32 revisionId, quint32 applinkId, const QString &deviceId, bool kiosk,
                                    qint32 licenseAssignment);
    // Removes the association of the revision's recorded item; an
    // association the server no longer has (404) is no error.
    void deleteLicenseAssociation(quint32 revisionId, const QString &deviceId);
    void uninstallLicenseAssociation(quint32 applinkId, const QString &deviceId);
    // The recorded licence status; 2147483647 when there is no record.
    qint32 licenseStatusOf(quint32 revisionId) const;
    // Gets a licence where one is missing, activates and reports the
    // status; false when postponed until the device-management information
    // reached the server.
    bool installVPPFileset(const FilesetContainerPtr &container, qint32 applicationType);
    // Invalid while the licence status is being asked for (or for a type
    // that is no App Store application), else the status that decides.
    QVariant activateVPPFileset(const FilesetContainerPtr &container, qint32 applicationType);
public slots:
    // The licence report that the verification asked for: re-associates
    // or removes App Store filesets whose licence changed.
    void slotLicenseReportComplete(const NetworkReply &reply);
    // ==== end of licence assignment ====

public slots:
    // When a check is due or forced: logs on while not connected, tickles
    // the server, whose reply updates the server connection, sends the
    // logged-in users and runs the manifest step.
    void checkForNewModel(bool bForceCheck = false);
    // Re-reads the preferences with change detection, then runs the due
    // actions of the worklist. A fileset that needs a reboot makes it emit
    // rebootRequested.
    void processWorklist();
    void checkAllFilesets(bool onlyCheckProfiles = false, bool requestInvInfo = false, bool forceSend = false);

signals:
    void catalogChanged();
    // A reset emptied a catalog that had content.
    void wasReset();
    // Re-emitted from the containers' statusUpdated and rebootMessageChanged.
    void filesetStatusChanged(quint32 fsid, FilesetStatusValue status, quint32 time, float progress = 0);
    void rebootMessageChanged(const QString &message, const QString &notice);
    // The connection state changed.
    void connected(bool connected);
    // Whether the last model check found manifests to process.
    void updatesFound(bool found);
    // A new model number was processed.
    void newModelNumber(uint modelNumber);
    void rebootRequested(bool authRestart);

private:
    Catalog(Access access, Security *security, bool startKioskServer);
    static quint64 actionKey(int type, quint32 revisionId) { return (quint64(quint32(type)) << 32) | revisionId; }
    // After the list's positions moved.
    void rebuildWorklistIndex() const;
    // Closes up the slots that removals left empty.
    void compactWorklist() const;
    qsizetype worklistPosition(const ActionContainerPtr &action) const;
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

    // The catalog's state, in the order of its description; the other
    // sections of the class add the tables of their own work.
    quint32 m_modelNumber = 0; // of the manifests last processed
    quint64 m_userId = 0;      // given by the server at log-on
    bool m_connected = false;
    quint32 m_reservedModelValue = 0; // only restored, saved and zeroed
    quint32 m_constructionTime = 0;   // seconds since the epoch
    // The users logged out (or asked the kiosk to install) while filesets
    // wait for a reboot.
    bool m_hasLoggedOut = false;
    QSet<quint32> m_rebootingFilesets;
    bool m_rebootRequested = false;
    bool m_authenticatedRestart = false;
    bool m_changed = false; // something changed in this cycle
    bool m_deletionsScheduled = false;
    QStringList m_manifestFiles; // of the current model check
    FilesetRecordMap m_inventory;
    FilesetRecordMap m_failedRequirements;
    FilesetRecordMap m_deferredInventory;
    QSet<quint32> m_pendingSoftwareUpdates;
    // Changed only through addAction, removeAction, clearWorklist and
    // sortWorklist, which keep the index and tell the next save. A removal
    // leaves its slot empty (null) until the next reading of the whole list
    // closes the gaps; only the index is exact at all times.
    mutable QList<ActionContainerPtr> m_worklist;
    mutable qsizetype m_emptySlots = 0;
    mutable bool m_worklistHasDuplicates = false;
    // Advanced by every removal of a downloadFiles or activateFiles action:
    // how many of the counted pending ones are done.
    int m_downloadCounter = 0;
    int m_activationCounter = 0;
    QList<ReinstallRequest> m_reinstallRequests;
    qint64 m_lastContactTime = 0; // seconds since the epoch; 0 before
    int m_pendingDownloadCount = 0;
    int m_pendingActivationCount = 0;
    QElapsedTimer m_kioskInfoTimer; // since kiosk download counts were asked
    std::unique_ptr<KioskServer> m_kioskServer;
    QHash<quint32, qint32> m_kioskDownloadCounts;
    QMap<quint32, QString> m_imagePaths;
    QByteArray m_lastImagingMappings;
    gpb_server::DjangoServerData m_applianceInventorySettings;
    QMap<quint32, qint32> m_reinstallCounters;
    ServerConnection *m_connection; // a QObject child
    QMap<quint32, QList<gpb_client::FilesetScriptStatus>> m_scriptStatuses;
    QSet<quint32> m_kioskInstalled;
    QSet<quint64> m_excludedDeployments;
    std::unique_ptr<QSettings> m_settings;
    bool m_kioskPropertiesPending = false;

    // Beside the worklist, so that no lookup walks it: the position of the
    // first action of each (type, revision), and the actions of a revision.
    mutable QHash<quint64, qsizetype> m_actionPositions;
    mutable QMultiHash<quint32, ActionContainerPtr> m_actionsByRevision;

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
    QMap<quint32, qint32> m_savedReinstallCounters; // as read at construction
    bool m_scriptStatusesChanged = false;
    std::function<void()> m_afterRewriteCommit;

    // Set by a successful restrictions check, which runs the blocker script
    // forced; read and cleared by the model check it happened in.
    bool m_restrictionsCheckedInThisCheck = false;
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
    // The manifest step of the model check, after the identities were sent.
    void runManifestStep(bool forceCheck);
    // ==== end of model check and identities ====

    // ==== state rules (private) ====
private:
    // ==== end of state rules ====

    // ==== status reporting (private) ====
private:
    // Manifest intake rebuilds these; the status reports read them.
    QMap<quint32, FilesetContainerPtr> m_excludedFilesets;          // status 299, by revision
    QMap<quint32, gpb_kiosk::KioskFileset> m_kioskFilesets;            // offered in the kiosk
    QMap<quint32, gpb_kiosk::KioskFileset> m_unavailableKioskFilesets; // a non-kiosk revision is installed
    QHash<quint32, LicenseAssociation> m_licenseAssociations;
    QSet<quint32> m_selectedByDefault;
    QHash<quint32, DependencyRecord> m_dependencyTable;
    QHash<quint32, SupersededConfiguration> m_supersededConfigurations; // by the key intake files them under

    // The file paths of the active and waiting inventory revisions. A status
    // change marks its revision for a new look; each query checks which
    // revisions own paths (cheap: no file is read) and reads the paths of
    // the revisions that changed.
    void watchOwnedPaths();
    void refreshOwnedPaths();
    bool ownsPaths(const FilesetContainerPtr &container) const;
    OwnedPathTable m_ownedPaths;
    QHash<quint32, QWeakPointer<FilesetContainer>> m_pathOwners; // the container each owner's paths came from
    QSet<quint32> m_ownedPathsStale;
    // ==== end of status reporting ====

    // ==== worklist creation (private) ====
private:
    // Withdraws the revision's actions of those types, with one lookup.
    void removeActionsOfRevisionAndTypes(quint32 revisionId, std::initializer_list<ActionRecord::ActionType> types);
    // ==== end of worklist creation ====

    // ==== dependencies (private) ====
private:
    DependencyMaps m_dependencyMaps;
    // ==== end of dependencies ====

    // ==== consistency checks (private) ====
private:
    // ==== end of consistency checks ====

    // ==== manifest intake (private) ====
private:
    // One manifest download into the path (its folder made first); a failed
    // one disconnects the catalog.
    bool downloadManifestTo(const QString &path, quint64 id, char kind, qint32 option);
    // Deletes the kept user manifests below the previous model's.
    void removeOldUserManifests();
    QMultiMap<quint64, quint32> m_imagingRevisions;
    QMap<quint64, ImagingDevice> m_imagingDevices;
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
    // Whether the action (the pointer) is in the worklist, through the index:
    // no walk of the list.
    bool isInWorklist(const ActionContainerPtr &action) const;
    // During a pass: the activateFiles actions of its snapshot, in order, so
    // that the priority test of each activation walks only those.
    std::optional<QList<ActionContainerPtr>> m_passActivations;
    // The compact JSON document of the images and drivers for each unlocked
    // device of the imaging manifest, with the management server's address.
    QByteArray imagingMappingsDocument(const QString &serverHost, int serverPort) const;
    // The end of an imaging appliance's pass: posts the document when it
    // differs from the one last accepted, and hands changed inventory
    // settings on.
    void sendImagingMappings();
    // ==== end of worklist processing ====

    // ==== download actions (private) ====
private:
    // ==== end of download actions ====

    // ==== activation actions (private) ====
private:
    qint64 m_physicalMemoryMiB = -1; // read once; -1 before
    // ==== end of activation actions ====

    // ==== passivation, deletion and updates (private) ====
private:
    // A container for a revision the catalog does not keep (yet): parent
    // the catalog, no names, showing its work in the status service and
    // fetching files through the server connection.
    FilesetContainerPtr newContainer(quint32 revisionId, quint32 version, quint32 filesetId,
                                     FilesetStatusValue status, qint64 statusTime, const QString &name = QString(),
                                     const QString &revisionName = QString());
    // Fetches the container file when it is not on disk and reads it.
    int fetchAndReadContainer(const FilesetContainerPtr &container);
    // Reports the kiosk offer of a revision again: its licence status, or 25.
    void reportKioskOffer(quint32 revisionId, quint32 version, quint32 associationId);
    // ==== end of passivation, deletion and updates ====

    // ==== installers (private) ====
private:
    static bool isRemovableInstallerPath(const FilesetContainerPtr &container, const QString &path);
    // ==== end of installers ====

    // ==== verification of all filesets (private) ====
private:
    // ==== end of verification of all filesets ====

    // ==== device-management information (private) ====
private:
    struct MdmTimer
    {
        QTimer *timer = nullptr;
        QDateTime due; // by the wall clock (Clock)
        std::function<void()> action;
    };
    QVariantMap mdmInformationDocument(QStringList &profileKeys, QStringList &updateNames,
                                       QStringList &applicationNames);
    void armMdmTimer(MdmTimer &timer, int seconds, std::function<void()> action);
    void fireMdmTimer(MdmTimer &timer);

    ManifestRecordTable m_manifestFilesetRevisionRecords;
    bool m_manifestRecordsPopulated = false;
    bool m_mdmInformationUpdated = false;
    bool m_mdmRetryPending = false;
    int m_mdmRetryCount = 0; // consecutive failed sends
    bool m_mdmForceResend = false;
    QVariantMap m_lastMdmInformation;
    MdmTimer m_mdmRetryTimer;
    MdmTimer m_mdmResendTimer; // after a report of too few licences
    // ==== end of device-management information ====

    // ==== kiosk synchronisation (private) ====
private:
    // The dependency walk of kioskInstallability; visiting breaks cycles.
    gpb_kiosk::KioskFileset::KiokInstallability kioskInstallability(const gpb_kiosk::KioskFileset &fileset,
                                                                     QSet<quint32> &visiting) const;
    // The offers a new kiosk state shows, in its order: each revision with
    // the status the kiosk sees. The rest of each offer is its entry in
    // m_kioskFilesets, copied only into a state that changed.
    using KioskShownOffers = QList<std::pair<quint32, gpb_kiosk::KioskFileset::Status>>;
    // Which filesets a new kiosk state shows.
    enum class KioskShownFilesets {
        Current, // those of the controller's state, kept
        None,
        Offers
    };
    // The analysed request lists turned into actions; the shown statuses
    // tell what was done with them.
    void applyKioskRequests(KioskShownOffers &offers, const QList<gpb_kiosk::KioskFileset> &install,
                            QList<gpb_kiosk::KioskFileset> uninstall, const QList<gpb_kiosk::KioskFileset> &reinstall,
                            const QList<gpb_kiosk::KioskFileset> &failedInstall,
                            const QList<gpb_kiosk::KioskFileset> &kioskHandled);
    // Hands the state, completed with the shown filesets, to the controller
    // unless it equals the controller's: a synchronisation that changes
    // nothing copies no offer and makes the kiosk thread print nothing.
    void publishKioskState(gpb_kiosk::ControllerState state, KioskShownFilesets shown, const KioskShownOffers &offers);
    // At most once per tickle interval.
    void refreshKioskDownloadCounts();
    // ==== end of kiosk synchronisation ====

    // ==== licence assignment (private) ====
private:
    // ==== end of licence assignment ====
};

} // namespace VT
