#pragma once

#include "inventory/Policy.h"
#include "inventory/PolicyPayloads.h"
#include "model/VTIPolicy.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <vector>

// The receiver of the server's policies: keeps the last policy in
// "policy.data", the blocker-script payload, the software-update payloads by
// fileset and one state record per applied payload, which it keeps in
// "policy.state" for the inventory. Both files lie in the fixed policy
// folder (FixedFolder) and are replaced whole, never left half-written.
//
// Held by the server connection (its child); main thread only.
class PolicyManager : public QObject
{
    Q_OBJECT
public:
    using Kind = VTIPolicy::EPayload;
    // Applies (or, given null, removes) the kiosk payload's settings.
    using KioskApplier = std::function<void(const KioskPayload *payload)>;

    // Reads "policy.data" and applies the stored policy again, then takes
    // back the stored state records of the kinds that policy holds.
    explicit PolicyManager(QObject *parent = nullptr, KioskApplier kioskApplier = {});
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
    void applyKioskPolicy(const KioskPayload *payload);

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

    BlockerScriptPayload m_blockerScriptPayload;
    std::map<Kind, std::map<quint32, VTIPolicy>> m_states;
    std::map<quint32, SoftwareUpdatePayload> m_softwareUpdatePayloads;
    QDateTime m_lastBlockerScriptRun;
    bool m_lastBlockerScriptResult = false;
    KioskApplier m_kioskApplier;
};
