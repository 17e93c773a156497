#pragma once

#include "inventory/Policy.h"
#include "inventory/PolicyPayloads.h"
#include "model/VTIPolicy.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

// The receiver of the server's policies: keeps the last policy in
// "policy.data", the blocker-script payload, the software-update payloads by
// fileset and one state record per applied payload, which it keeps in
// "policy.state" for the inventory. Both files lie in the fixed policy
// folder (FixedFolder) and are replaced whole, never left half-written.
//
// The blocker script decides on this machine whether the daemon may go on
// with its fileset work; its verdict is kept for five minutes. The kiosk
// payload becomes the desktop kiosk's settings file and images in the folder
// that VTCLD_KIOSK_SETTINGS_PATH names.
//
// Held by the server connection (its child); main thread only.
class PolicyManager : public QObject
{
    Q_OBJECT
public:
    using Kind = VTIPolicy::EPayload;

    // An unforced blocker check within this time of the last run gives the
    // last verdict again.
    static constexpr qint64 kBlockerScriptCacheMs = 299999;
    // How long the blocker script may run before it is killed.
    static constexpr quint32 kBlockerScriptWaitSeconds = 30;
    static constexpr char kKioskSettingsVariable[] = "VTCLD_KIOSK_SETTINGS_PATH";

    // Reads "policy.data" and applies the stored policy again, then takes
    // back the stored state records of the kinds that policy holds.
    explicit PolicyManager(QObject *parent = nullptr);
    ~PolicyManager() override;

    static QString policyDataPath();
    static QString policyStatePath();

    // Every state record, by kind and then by fileset id.
    std::vector<VTIPolicy> policies() const;
    void savePolicyStates();
    void removePolicyStates(Kind kind);
    // Keeps a copy by its fileset id; one new to the map gets its record,
    // which is saved at once, and policyChanged.
    void storeSoftwareUpdatePayload(const SoftwareUpdatePayload &payload);
    void clearSoftwareUpdatePayloads();
    // The next blocker-script check without force runs the script.
    void resetBlockerScriptCache();

    // Runs the stored blocker script (or gives the cached verdict when force
    // is false and the last run is recent); true when the client is blocked,
    // which is every non-zero result and every failure to run the script.
    // Blocks the main thread for as long as the script runs (at most
    // kBlockerScriptWaitSeconds).
    bool executeBlockerScript(bool force);
    // Records the outcome of a blocker run for the fileset; saves and emits
    // policyChanged only when the record changed.
    void updateBlockerScriptState(Kind kind, bool active, quint32 filesetId);
    // The accepted script extensions, compared case-sensitively.
    static const QStringList &blockerScriptExtensions();

    // Writes the kiosk payload's settings and images (null: deletes the
    // settings file). Without VTCLD_KIOSK_SETTINGS_PATH nothing is written.
    void applyKioskPolicy(const KioskPayload *payload);
    // One setting of the kiosk settings object: set from the payload key when
    // the payload has it and the value differs, removed when the payload
    // lacks it; `changed` becomes true when the object was modified.
    template<typename T>
    static void updateKioskSetting(QJsonObject &settings, const QString &settingsKey, const KioskPayload &payload,
                                   const std::function<T(const KioskPayload &)> &read,
                                   const std::function<bool(const KioskPayload &)> &has, bool &changed);

    const BlockerScriptPayload &blockerScriptPayload() const { return m_blockerScriptPayload; }
    const std::map<quint32, SoftwareUpdatePayload> &softwareUpdatePayloads() const { return m_softwareUpdatePayloads; }
    QDateTime lastBlockerScriptRun() const { return m_lastBlockerScriptRun; }
    bool lastBlockerScriptResult() const { return m_lastBlockerScriptResult; }

public slots:
    // Stores and applies a delivered policy; the policy stays the caller's.
    void newPolicy(const Policy &policy);

signals:
    void policyChanged();
    void qa_blocker_script_run();

private:
    static VTIPolicy makeRecord(Kind kind, bool active, quint32 filesetId);
    // Adds the record unless the kind already has one for its fileset.
    bool addRecordIfAbsent(Kind kind, const VTIPolicy &record);
    // The stored records of the given kinds, from "policy.state"; true when
    // any was taken.
    bool restoreStates(const QList<Kind> &kinds, const QVariantMap &states);
    void writeFile(const QString &path, const QVariantMap &document);
    static void updateSettingsFile(const QString &path, const QJsonObject &settings);
    static void updateLogoFile(const QString &folder, const KioskPayload &payload);
    static void updateShortcutFile(const QString &folder, const KioskPayload &payload);

    BlockerScriptPayload m_blockerScriptPayload;
    std::map<Kind, std::map<quint32, VTIPolicy>> m_states;
    std::map<quint32, SoftwareUpdatePayload> m_softwareUpdatePayloads;
    QDateTime m_lastBlockerScriptRun;
    bool m_lastBlockerScriptResult = false;
};
