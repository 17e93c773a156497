#pragma once

#include "QtClient/Catalog/ActionRecord.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>

class KioskServer;

namespace VT {

class ServerConnection;

// The catalog of filesets with its worklist, its server connection and its
// kiosk server. The process-wide instance lives on the main thread and is
// driven by the main controller's cycle; a catalog constructed by itself
// only reads the catalog file (for the status report).
class Catalog : public QObject
{
    Q_OBJECT
public:
    // Creates the server connection and, unless the preferences say this is
    // a verify-only run, the kiosk server.
    static Catalog *instance();
    // Reads the catalog file; starts no kiosk server.
    Catalog();
    ~Catalog() override;

    ServerConnection *serverConnection() const { return connection; }
    // Null when none was started.
    KioskServer *kioskServer() const { return kiosk; }

    // Set by the catalog when processing changed it; cleared by the main
    // controller before each cycle.
    bool changedDuringProcessing() const { return changed; }
    void setChangedDuringProcessing(bool on) { changed = on; }

    bool isConnected() const { return connected; }
    void setConnected(bool on) { connected = on; }
    // Not connected; the next check logs on again.
    void setDisconnected();

    quint64 userId() const { return user; }
    quint64 modelNumber() const { return model; }

    // Logs on or tickles the server when a check is due or forced.
    void checkForNewModel(bool forceCheck);
    // Re-reads the preferences with change detection, then runs the due
    // actions of the worklist. A fileset that needs a reboot makes it emit
    // rebootRequested.
    void processWorklist();
    void updatePendingActionCounts();
    void checkAllFilesets(bool onlyCheckProfiles, bool requestInvInfo, bool forceSend);
    void sendFullStatus();
    void updateProfilesInstallType();

    // What the status report shows, in the catalog's order.
    QList<FilesetContainerPtr> inventory() const { return revisions; }
    QList<FilesetContainerPtr> filesetsNotMeetingRequirements() const { return notMeeting; }
    QList<ActionRecord> worklist() const { return actions; }
    // Null when the catalog has no container for the revision.
    FilesetContainerPtr container(quint32 revisionId) const;
    // 0 assigned, 1 installed through the kiosk, 2 installed as dependency.
    int installOrigin(quint32 filesetId) const { return origins.value(filesetId, 0); }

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
    const Calls &callsForTest() const { return calls; }
    void setUserIdForTest(quint64 id) { user = id; }
    void setModelNumberForTest(quint64 number) { model = number; }
    void addRevisionForTest(const FilesetContainerPtr &c, int origin)
    {
        revisions.append(c);
        origins[c->filesetId()] = origin;
    }
    void addNotMeetingForTest(const FilesetContainerPtr &c) { notMeeting.append(c); }
    void addActionForTest(const ActionRecord &a) { actions.append(a); }

signals:
    void catalogChanged();
    // Re-emitted from the containers' statusUpdated and rebootMessageChanged.
    void filesetStatusChanged(quint32 fsid, FilesetStatusValue status, quint32 time, float progress);
    void rebootMessageChanged(const QString &message, const QString &notice);
    void rebootRequested(bool authRestart);

private:
    explicit Catalog(bool startKioskServer);
    void readCatalogFile();

    ServerConnection *connection;
    KioskServer *kiosk = nullptr;
    bool changed = false;
    bool connected = false;
    bool logonNeeded = true;
    quint64 user = 0;
    quint64 model = 0;
    QDateTime lastCheck;
    QList<FilesetContainerPtr> revisions;
    QList<FilesetContainerPtr> notMeeting;
    QList<ActionRecord> actions;
    QHash<quint32, int> origins;
    Calls calls;
};

} // namespace VT
