#include "inventory/PolicyManager.h"

#include "core/Log.h"
#include "core/PropertyList.h"
#include "inventory/FixedFolder.h"

#include <QDir>

namespace {

const QString kPayloadsKey = QStringLiteral("payloads");
const QString kStatesKey = QStringLiteral("states");

constexpr PolicyManager::Kind kBlockerScript = VTIPolicy::EPayload::BlockerScript;
constexpr PolicyManager::Kind kKiosk = VTIPolicy::EPayload::KioskPolicy;
constexpr PolicyManager::Kind kSoftwareUpdate = VTIPolicy::EPayload::SoftwareUpdatePolicy;

// The payload as its kind, when it is one; kinds are told by bundle id.
template<typename T>
const T *asKind(const std::unique_ptr<PolicyPayload> &payload)
{
    return payload->bundleId() == T::staticBundleId() ? dynamic_cast<const T *>(payload.get()) : nullptr;
}

template<typename T>
const T *firstOf(const Policy &policy)
{
    for (const std::unique_ptr<PolicyPayload> &payload : policy)
        if (const T *found = asKind<T>(payload))
            return found;
    return nullptr;
}

// The kinds of state record the policy's payloads make.
QList<PolicyManager::Kind> kindsOf(const Policy &policy)
{
    QList<PolicyManager::Kind> kinds;
    if (firstOf<BlockerScriptPayload>(policy))
        kinds.append(kBlockerScript);
    if (firstOf<KioskPayload>(policy))
        kinds.append(kKiosk);
    if (firstOf<SoftwareUpdatePayload>(policy))
        kinds.append(kSoftwareUpdate);
    return kinds;
}

} // namespace

PolicyManager::PolicyManager(QObject *parent, KioskApplier kioskApplier)
    : QObject(parent)
    , m_kioskApplier(std::move(kioskApplier))
{
    const Policy stored =
        policyFromVariantList(VT::readPlistFile(policyDataPath(), false).values.value(kPayloadsKey).toList());
    // Read before the policy is applied again, which rewrites the file.
    const QVariantMap states = VT::readPlistFile(policyStatePath(), false).values.value(kStatesKey).toMap();
    newPolicy(stored);
    if (restoreStates(kindsOf(stored), states))
        savePolicyStates();
}

PolicyManager::~PolicyManager() = default;

QString PolicyManager::policyDataPath()
{
    return QDir(FixedFolder::path()).filePath(QStringLiteral("policy.data"));
}

QString PolicyManager::policyStatePath()
{
    return QDir(FixedFolder::path()).filePath(QStringLiteral("policy.state"));
}

void PolicyManager::writeFile(const QString &path, const QVariantMap &document)
{
    VT::PlistDocument plist;
    plist.values = document;
    if (!VT::writePropertyListFile(plist, path, false))
        VT_LOG(VT::Log::Fatal, QStringLiteral("[PolicyManager] Could not write %1; the previous file stays").arg(path));
}

void PolicyManager::newPolicy(const Policy &policy)
{
    writeFile(policyDataPath(), {{kPayloadsKey, policyToVariantList(policy)}});

    // A new blocker-script payload replaces the stored one whole, so no key
    // of an earlier payload stays in force.
    if (const BlockerScriptPayload *blocker = firstOf<BlockerScriptPayload>(policy)) {
        m_blockerScriptPayload = BlockerScriptPayload(blocker->toVariantMap());
    } else {
        m_blockerScriptPayload = BlockerScriptPayload();
        removePolicyStates(kBlockerScript);
    }
    resetBlockerScriptCache();

    if (const KioskPayload *kiosk = firstOf<KioskPayload>(policy)) {
        applyKioskPolicy(kiosk);
        addRecordIfAbsent(kKiosk, makeRecord(kKiosk, true, kiosk->filesetId()));
    } else {
        applyKioskPolicy(nullptr);
        removePolicyStates(kKiosk);
    }

    bool anyUpdate = false;
    for (const std::unique_ptr<PolicyPayload> &payload : policy) {
        const SoftwareUpdatePayload *update = asKind<SoftwareUpdatePayload>(payload);
        if (!update)
            continue;
        anyUpdate = true;
        storeSoftwareUpdatePayload(*update);
        addRecordIfAbsent(kSoftwareUpdate, makeRecord(kSoftwareUpdate, false, update->filesetId()));
    }
    if (!anyUpdate) {
        clearSoftwareUpdatePayloads();
        removePolicyStates(kSoftwareUpdate);
    }
}

void PolicyManager::storeSoftwareUpdatePayload(const SoftwareUpdatePayload &payload)
{
    const quint32 id = payload.filesetId();
    const bool isNew = m_softwareUpdatePayloads.find(id) == m_softwareUpdatePayloads.end();
    m_softwareUpdatePayloads.insert_or_assign(id, payload);
    if (!isNew)
        return;
    // The saved file holds the new payload's record.
    addRecordIfAbsent(kSoftwareUpdate, makeRecord(kSoftwareUpdate, false, id));
    savePolicyStates();
    emit policyChanged();
}

void PolicyManager::clearSoftwareUpdatePayloads()
{
    m_softwareUpdatePayloads.clear();
}

void PolicyManager::resetBlockerScriptCache()
{
    m_lastBlockerScriptRun = QDateTime();
}

void PolicyManager::applyKioskPolicy(const KioskPayload *payload)
{
    if (m_kioskApplier)
        m_kioskApplier(payload);
}

VTIPolicy PolicyManager::makeRecord(Kind kind, bool active, quint32 filesetId)
{
    VTIPolicy record;
    record.setPolicyType(VTIPolicy::EPolicyType::Configuration);
    record.setPayload(kind);
    record.setLastUpdate(QDateTime::currentDateTimeUtc());
    record.setIsActive(active);
    record.setFilesetId(filesetId);
    return record;
}

bool PolicyManager::addRecordIfAbsent(Kind kind, const VTIPolicy &record)
{
    return m_states[kind].try_emplace(quint32(record.filesetId()), record).second;
}

void PolicyManager::removePolicyStates(Kind kind)
{
    if (m_states.erase(kind) == 0)
        return;
    savePolicyStates();
    emit policyChanged();
}

void PolicyManager::savePolicyStates()
{
    QVariantMap states;
    for (const auto &[kind, records] : m_states) {
        QVariantMap byFileset;
        for (const auto &[filesetId, record] : records)
            byFileset.insert(QString::number(filesetId), record.data());
        states.insert(VTIPolicy::payloadToString(kind), byFileset);
    }
    writeFile(policyStatePath(), {{kStatesKey, states}});
}

bool PolicyManager::restoreStates(const QList<Kind> &kinds, const QVariantMap &states)
{
    bool taken = false;
    for (auto it = states.cbegin(); it != states.cend(); ++it) {
        const Kind kind = VTIPolicy::payloadFromString(it.key());
        if (!kinds.contains(kind))
            continue;
        const QVariantMap records = it.value().toMap();
        for (auto r = records.cbegin(); r != records.cend(); ++r) {
            bool ok = false;
            const quint32 filesetId = r.key().toUInt(&ok);
            if (!ok)
                continue;
            m_states[kind].insert_or_assign(filesetId, VTIPolicy(r.value().toMap()));
            taken = true;
        }
    }
    return taken;
}

std::vector<VTIPolicy> PolicyManager::policies() const
{
    std::vector<VTIPolicy> all;
    for (const auto &[kind, records] : m_states)
        for (const auto &[filesetId, record] : records)
            all.push_back(record);
    return all;
}
