#pragma once

#include "core/ClientState.h"
#include "core/UpstreamHost.h"

#include <QFuture>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace VT {

class VtSettings;

// The daemon's configuration in memory: read from the preference store,
// validated against fixed ranges, written back, re-read to pick up edits, and
// announced through preferencesChanged.
//
// Threads: the manager lives on the main thread. Every change of a field and
// every pass over the store happens there, under settingsMutex(); code on the
// main thread reads the public fields directly. Other threads never write
// the fields: they read a consistent copy with preferencesMap() and change
// values with applyPreferencesMapAndNotify(), which hands the change to the
// manager's thread. The mutating operations refuse (and log) a call from any
// other thread.
class PrefManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int kTornelCount = 5;
    static constexpr int kDefaultPrimaryPort = 20015;
    static constexpr int kDefaultMonitorPort = 20010;
    static constexpr int kDefaultKioskPort = 20020;
    static constexpr int kDefaultDebugLevel = 10;
    static constexpr int kDefaultFileCheckIntervalSec = 86400;
    static constexpr int kDefaultTickleIntervalSec = 120;
    static constexpr qint64 kDefaultFreeSpaceMarginBytes = 5368709120; // 5 GiB
    static constexpr int kTornelPortOnHostChange = 20013;

    // The process-wide manager, created on first use, destroyed at exit.
    static PrefManager *instance();
    // A separate manager with the initial values; the daemon has only instance().
    static std::unique_ptr<PrefManager> createForTest();
    ~PrefManager() override;

    // The process-wide recursive mutex of every pass over the store and of
    // every change of the fields.
    static QRecursiveMutex &settingsMutex();

    // Sets preferencesPath (the default file for an empty path) and reads the
    // preferences without notifying listeners; unless noSave, validated values
    // are written back. False, with the fields unchanged, when no store could
    // be opened or the store exists but cannot be read (readError() says why).
    // A store that cannot be written is no reason to fail: writeError() tells.
    bool load(const QString &path, bool noSave);
    // Why the last reading pass failed; empty after a pass that succeeded.
    QString readError() const { return m_readError; }
    // Why the last save failed, with the store's path; empty once a save
    // succeeded. A failing save logs at FATAL only the first time in a row.
    QString writeError() const { return m_writeError; }
    // One reading pass. detectChanges: compare the values after validation
    // with those before the pass and emit preferencesChanged when one differs
    // (the password is not compared). A pass with noSave gives exactly the
    // values of a full read without opening the store when nothing it
    // depends on moved since the last such pass: the files of the store
    // (device, inode, size, modification and change times), the host name
    // and the fields as that pass left them.
    bool readSettings(bool noSave, bool detectChanges);
    // Replaces out-of-range values by their defaults.
    void validate();
    // Writes every stored key into a file readable by its owner only. False
    // (and a FATAL line, see writeError()) when the store cannot be written.
    bool save();
    // Takes the host name as client name when syncComputerName is set (or
    // force); clears the stored machine fingerprint when the name changes.
    void syncClientName(bool force, bool requireNonEmpty);
    // Imports the preferences of a superprefs property list (a fileset file
    // whose destination ends in "vtcld.newprefs.plist"): the keys present
    // are taken, then validated, saved and announced. A missing or
    // unreadable file changes nothing. Main thread only.
    void activateSuperprefs(const QString &path);

    // Values delivered by the server; each saves when the value changed.
    void setServerUser(const QString &name);
    void setState(VT::ClientState state);
    void setManagementMode(VT::ManagementMode mode);
    bool isInventoryOnly() const;

    // The 23 entries that the bus commands show. Safe from any thread.
    QVariantMap preferencesMap() const;
    // Takes the settable entries of such a map into the fields; the caller
    // then validates, saves and emits. Only on the manager's thread: a call
    // from any other thread changes nothing and returns false.
    bool applyPreferencesMap(const QVariantMap &values);
    // applyPreferencesMap, validate, save and preferencesChanged as one step
    // on the manager's thread; the future gives preferencesMap() after the
    // change. Safe from any thread: from another thread the step is queued
    // to the manager's thread (the future is cancelled if that thread's event
    // loop no longer runs).
    QFuture<QVariantMap> applyPreferencesMapAndNotify(const QVariantMap &values);

    // The store of this pass: the INI file beside the application folder,
    // else the preferences file (the legacy file moved there first when only
    // it exists), else the system-scope store when none of the files exists.
    // Null when the legacy file could not be moved. Call with settingsMutex()
    // held; destroy at the end of the pass.
    std::unique_ptr<VtSettings> openSettings();

    // Clearing the stored machine fingerprint belongs to the security code,
    // which the daemon's start-up connects here. Main thread only.
    void setFingerprintClearer(std::function<void()> clear);

    // The real locations are fixed system paths.
    void setStoreLocationsForTest(const QString &legacyPath, const QString &iniPath);
    // The file system stamps writes with a coarse clock: a second write of
    // the same size within one tick leaves a file's identity as it was, so
    // a store written more recently than this is read again at every pass.
    static constexpr qint64 kTrustedFileAgeNs = 2'000'000'000; // nanoseconds
    void setTrustedFileAgeForTest(qint64 ageNs);
    // How many reading passes opened the store.
    int storeReadsForTest() const { return m_storeReads; }

    // Not preferences.
    QString pidFilePath;
    QString preferencesPath;
    QString logFilePath;
    QString dataRoot;
    std::atomic<bool> verifyRequested{false}; // set from several threads
    bool verifyOnlyRun = false;
    VT::ManagementMode managementMode = VT::ManagementMode::Managed; // never stored

    // Preferences ("server", "primaryPort" as port, "monitorPort" as secondPort).
    UpstreamHost server{UpstreamHost::kServer};
    int kioskPort = kDefaultKioskPort;
    bool vncManaged = true;
    bool vncPromptClient = true;
    qint64 freeSpaceMargin = kDefaultFreeSpaceMarginBytes;
    int debugLevel = kDefaultDebugLevel;
    int fileCheckInterval = kDefaultFileCheckIntervalSec;
    int tickleInterval = kDefaultTickleIntervalSec;
    int setUsersFilesOwner = 1;
    QString clientName;
    int syncComputerName = 1;
    uint connectorProbeAttempts = 3;
    qint64 connectorProbeAttemptDelay = 5000; // milliseconds
    uint softwareUpdateAttempts = 4;
    int softwareUpdateAttemptDelay = 1200;
    bool denyPersonalDataCollection = true;
    int locationRefreshInterval = -1;
    VT::ClientState deviceState = VT::ClientState::Untracked;
    QString password; // plain in memory, encoded in the store; never logged
    bool tornelRouting = false;
    std::array<UpstreamHost, kTornelCount> tornels;

signals:
    void preferencesChanged(VT::PrefManager *owner);

private:
    struct ReadSnapshot;

    PrefManager();
    QString iniStorePath() const;
    std::unique_ptr<ReadSnapshot> takeSnapshot(const QString &storePath) const;
    bool onOwnThread(const char *function) const;
    // True when the entry's legacy key was moved in the store.
    bool readTornelEntry(VtSettings &store, int n);
    void applyTornelSetting(const QVariantMap &values, int index);
    void doApplyAndNotify(const QVariantMap &values);
    // Stores a value the server delivered, saves and notifies (after the
    // mutex is released) when it differs.
    template<typename T>
    void storeDeliveredValue(const char *function, T &field, T value, const QString &text);
    bool failSave(const QString &reason, const QString &path);

    std::function<void()> m_clearFingerprint;
    QString m_legacyPath;
    QString m_iniPath; // empty: beside the application folder
    QString m_readError;
    QString m_writeError;
    // What the last reading pass without save depended on; null when the
    // next pass must read the store.
    std::unique_ptr<ReadSnapshot> m_lastRead;
    bool m_passClearedFingerprint = false;
    qint64 m_trustedFileAgeNs = kTrustedFileAgeNs;
    int m_storeReads = 0;
};

} // namespace VT
