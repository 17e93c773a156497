/*
 * Puts a delivered policy into force and keeps a state record for each kind and fileset it
 * concerns. newPolicy stores the policy on disk, then handles its blocker script, kiosk and
 * software update payloads in turn; a kind that is missing from the policy loses its records. The
 * blocker script is only kept there and runs when executeBlockerScript is called, which caches the
 * verdict. The records live in m_states, are written to the state file by savePolicyStates and are
 * announced with policyChanged. At construction the stored policy is applied again and the saved
 * records are laid over the new ones.
 */
#include "inventory/PolicyManager.h"

#include "QtClient/FilesetContainer/EmbeddedScripts.h"
#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/PropertyList.h"
#include "inventory/FixedFolder.h"
#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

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
    // The bundle id is compared first; the cast then gives null if an object with that id is not
    // of class T, so callers need only test for null.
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
    // Each kind is listed at most once, however many payloads of it the policy has. The
    // constructor uses the list to choose which saved records may come back.
    QList<PolicyManager::Kind> kinds;
    if (firstOf<BlockerScriptPayload>(policy))
        kinds.append(kBlockerScript);
    if (firstOf<KioskPayload>(policy))
        kinds.append(kKiosk);
    if (firstOf<SoftwareUpdatePayload>(policy))
        kinds.append(kSoftwareUpdate);
    return kinds;
}

// The kiosk settings the policy owns, in the order they are updated.
struct KioskSetting
{
    const char *settingsKey;
    const char *payloadKey;
    bool isBool; // else text
};
// Each row maps a key of the settings file to the payload key that feeds it, and the two can
// differ: "theme_color" in the payload ends up as "primary_color" in the file.
constexpr KioskSetting kKioskSettings[] = {
    {"kiosk_app_name", "app_name", false},
    {"kiosk_app_logo_filename", "app_logo_filename", false},
    {"primary_color", "theme_color", false},
    {"use_color_tray_icon", "use_color_tray_icon", true},
    {"win_shortcut_icon_filename", "win_shortcut_icon_filename", false},
};

// An image beside the settings file, written from the payload's Base64 text
// only while the payload also names the file.
struct KioskImage
{
    const char *fileName;
    const char *contentKey;
    const char *fileNameKey;
    const char *step; // the writing step's name in its log lines
};
constexpr KioskImage kKioskLogo{"logo_image", "app_logo", "app_logo_filename", "updateLogoFile"};
constexpr KioskImage kKioskShortcut{"shortcut.ico", "win_shortcut_icon", "win_shortcut_icon_filename",
                                    "updateShortcutFile"};

// Reads a stored setting as the type the payload supplies. Going through QVariant makes the
// comparison lenient: a stored text "true" equals the flag true, and a stored number 5 equals the
// text "5", so neither causes a rewrite.
template<typename T>
T settingAs(const QJsonValue &value);
template<>
QString settingAs<QString>(const QJsonValue &value)
{
    return value.toVariant().toString();
}
template<>
bool settingAs<bool>(const QJsonValue &value)
{
    return value.toVariant().toBool();
}

void logCannotWrite(const char *step, const QString &path)
{
    VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] Cannot open file for writing: %2").arg(QLatin1String(step), path));
}

// Replaces the file whole: the kiosk application may read it at any moment.
bool replaceFile(const QString &path, const QByteArray &bytes, QIODevice::OpenMode extraMode = {})
{
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure before
    // that leaves the previous file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | extraMode))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void updateImageFile(const QString &folder, const KioskPayload &payload, const KioskImage &image)
{
    const QString path = QDir(folder).filePath(QLatin1String(image.fileName));
    const QString contentKey = QLatin1String(image.contentKey);
    // Both keys are needed. A payload with "app_logo" but no "app_logo_filename" takes the other
    // path, and an existing logo_image is removed.
    if (payload.contains(contentKey) && payload.contains(QLatin1String(image.fileNameKey))) {
        const QByteArray bytes = QByteArray::fromBase64(payload.value(contentKey).toString().toLatin1());
        if (!replaceFile(path, bytes))
            logCannotWrite(image.step, path);
        return;
    }
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

} // namespace

PolicyManager::PolicyManager(QObject *parent)
    : QObject(parent)
{
    const Policy stored =
        policyFromVariantList(VT::readPlistFile(policyDataPath(), false).values.value(kPayloadsKey).toList());
    // Read before the policy is applied again, which rewrites the file.
    const QVariantMap states = VT::readPlistFile(policyStatePath(), false).values.value(kStatesKey).toMap();
    newPolicy(stored);
    // Runs after newPolicy so that the saved records replace the ones just made, which brings back
    // their active flags and dates. The file is written again only when a record was taken over.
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
    // A failed write is only logged; the caller goes on with what it holds in memory.
    if (!VT::writePropertyListFile(plist, path, false))
        VT_LOG(VT::Log::Fatal, QStringLiteral("[PolicyManager] Could not write %1; the previous file stays").arg(path));
}

void PolicyManager::newPolicy(const Policy &policy)
{
    // Stored before anything is applied, so the next start reads this policy back.
    writeFile(policyDataPath(), {{kPayloadsKey, policyToVariantList(policy)}});

    // A new blocker-script payload replaces the stored one whole, so no key
    // of an earlier payload stays in force.
    if (const BlockerScriptPayload *blocker = firstOf<BlockerScriptPayload>(policy)) {
        m_blockerScriptPayload = BlockerScriptPayload(blocker->toVariantMap());
    } else {
        m_blockerScriptPayload = BlockerScriptPayload();
        removePolicyStates(kBlockerScript);
    }
    // A verdict of the earlier script must not answer for the new one: the next
    // executeBlockerScript runs even within the cache time.
    resetBlockerScriptCache();

    if (const KioskPayload *kiosk = firstOf<KioskPayload>(policy)) {
        applyKioskPolicy(kiosk);
        // A kiosk policy counts as active at once. A record already held for the fileset stays as
        // it is, with its date.
        addRecordIfAbsent(kKiosk, makeRecord(kKiosk, true, kiosk->filesetId()));
    } else {
        applyKioskPolicy(nullptr);
        removePolicyStates(kKiosk);
    }

    bool anyUpdate = false;
    // Unlike the other two kinds, of which only the first payload counts, every software update
    // payload is taken, each under its own fileset id.
    for (const std::unique_ptr<PolicyPayload> &payload : policy) {
        const SoftwareUpdatePayload *update = asKind<SoftwareUpdatePayload>(payload);
        if (!update)
            continue;
        anyUpdate = true;
        storeSoftwareUpdatePayload(*update);
        addRecordIfAbsent(kSoftwareUpdate, makeRecord(kSoftwareUpdate, false, update->filesetId()));
    }
    // Payloads and records go together, so that a later payload for the same fileset counts as new
    // again.
    if (!anyUpdate) {
        clearSoftwareUpdatePayloads();
        removePolicyStates(kSoftwareUpdate);
    }
}

void PolicyManager::storeSoftwareUpdatePayload(const SoftwareUpdatePayload &payload)
{
    const quint32 id = payload.filesetId();
    // Must be asked before the insertion below, after which the id is always found. For a known
    // fileset only the payload is replaced; its record, the file and the listeners are left alone.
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

const QStringList &PolicyManager::blockerScriptExtensions()
{
    static const QStringList extensions{QStringLiteral("sh"), QStringLiteral("py"), QStringLiteral("pl")};
    return extensions;
}

bool PolicyManager::executeBlockerScript(bool force)
{
    const QDateTime now = VT::Clock::current().nowUtc();
    if (!force && m_lastBlockerScriptRun.isValid()) {
        // A clock that went back counts as expired, so a verdict never
        // outlives the cache time of real time.
        const qint64 elapsedMs = m_lastBlockerScriptRun.msecsTo(now);
        // Both ends count as fresh. If the last run was at 12:00:00 and the clock now says
        // 11:59:59, the difference is -1000 ms and the script runs again.
        if (elapsedMs >= 0 && elapsedMs <= kBlockerScriptCacheMs)
            return m_lastBlockerScriptResult;
    }

    const QString script = m_blockerScriptPayload.value(QStringLiteral("script")).toString();
    const QString extension = m_blockerScriptPayload.value(QStringLiteral("scriptExtension")).toString();
    bool blocked = false;
    // The extension must match exactly, without a dot and in lower case: "sh" runs, ".sh" and "SH"
    // do not. Without a usable script the verdict stays false and the kind's records are removed.
    if (!script.isEmpty() && blockerScriptExtensions().contains(extension)) {
        gpb_client::FileToExecute run;
        run.set_id(1);
        run.set_wait(true);
        run.set_wait_seconds(kBlockerScriptWaitSeconds);
        const QStringList arguments = m_blockerScriptPayload.value(QStringLiteral("arguments")).toStringList();
        for (const QString &argument : arguments)
            run.add_arguments(argument.toStdString());
        // A map: the names come in ascending order.
        const QVariantMap environment = m_blockerScriptPayload.value(QStringLiteral("environment")).toMap();
        for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
            gpb_client::EnvironmentVariable *variable = run.add_env_variables();
            variable->set_name(it.key().toStdString());
            variable->set_value(it.value().toString().toStdString());
        }
        // The name depends only on the extension, so successive scripts of one type use the same
        // path.
        const QString path = QDir(FixedFolder::path()).filePath(QStringLiteral("blocker_script.%1").arg(extension));
        const QByteArray text = script.toUtf8();
        try {
            const int code = VT::writeScriptFileAndExecute(path, 1, run, text.constData(), text.size(), {});
            VT_LOG(VT::Log::Trace, QStringLiteral("Blocker script run, exit code = %1").arg(code));
            // Any exit code but 0 blocks: 0 gives false, 3 gives true.
            blocked = code != 0;
        } catch (const VT::ScriptException &error) {
            // A check that could not run must not pass as passed.
            VT_LOG(VT::Log::Fatal, QStringLiteral("PolicyManager::executeBlockerScript: Failed to run blocker "
                                                  "script: %1")
                                       .arg(QString::fromUtf8(error.what())));
            blocked = true;
        }
        updateBlockerScriptState(kBlockerScript, blocked, m_blockerScriptPayload.filesetId());
        emit qa_blocker_script_run();
    } else {
        removePolicyStates(kBlockerScript);
        if (!m_blockerScriptPayload.isEmpty()) {
            if (script.isEmpty())
                VT_LOG(VT::Log::Fatal, QStringLiteral("PolicyManager::executeBlockerScript: Provided script is empty"));
            if (!blockerScriptExtensions().contains(extension))
                VT_LOG(VT::Log::Fatal, QStringLiteral("PolicyManager::executeBlockerScript: Provided script is "
                                                      "incompatible, extension: %1")
                                           .arg(extension));
        }
    }
    m_lastBlockerScriptResult = blocked;
    // This is the time taken before the script ran, so the cache time counts from the start of the
    // run, not from its end.
    m_lastBlockerScriptRun = now;
    return blocked;
}

void PolicyManager::updateBlockerScriptState(Kind kind, bool active, quint32 filesetId)
{
    // Both lookups must come before the operator[] calls that follow them, since those create the
    // missing entry and would make every record look held.
    const bool kindHeld = m_states.find(kind) != m_states.end();
    std::map<quint32, VTIPolicy> &records = m_states[kind];
    const bool recordHeld = records.find(filesetId) != records.end();
    VTIPolicy &record = records[filesetId];
    // An unchanged verdict neither writes the file nor emits the signal, so repeated runs with the
    // same result stay quiet and lastUpdate keeps the time of the last change. The id inside the
    // record is compared too, because a record read from the file is stored under its key,
    // whatever its data says.
    if (recordHeld && record.isActive() == active && quint32(record.filesetId()) == filesetId)
        return;
    // A record new to its fileset is named like the first one of its kind.
    if (!kindHeld || !recordHeld)
        record.setPayload(kind);
    record.setIsActive(active);
    record.setFilesetId(filesetId);
    record.setLastUpdate(VT::Clock::current().nowUtc());
    savePolicyStates();
    emit policyChanged();
}

template<typename T>
void PolicyManager::updateKioskSetting(QJsonObject &settings, const QString &settingsKey, const KioskPayload &payload,
                                       const std::function<T(const KioskPayload &)> &read,
                                       const std::function<bool(const KioskPayload &)> &has, bool &changed)
{
    // An absent payload key means the policy no longer sets the value, so the setting is removed.
    // The flag is only ever raised here, never cleared, because one flag gathers the changes of
    // all settings.
    if (!has(payload)) {
        if (settings.contains(settingsKey)) {
            settings.remove(settingsKey);
            changed = true;
        }
        return;
    }
    const T wanted = read(payload);
    if (settings.contains(settingsKey) && settingAs<T>(settings.value(settingsKey)) == wanted)
        return;
    settings.insert(settingsKey, QJsonValue(wanted));
    changed = true;
}

void PolicyManager::applyKioskPolicy(const KioskPayload *payload)
{
    // The environment names the settings file; without it no kiosk file is touched, though
    // newPolicy still keeps the state record.
    const QString path = QString::fromUtf8(qgetenv(kKioskSettingsVariable));
    if (path.isEmpty()) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] Platform not supported").arg(QLatin1String("applyKioskPolicy")));
        return;
    }
    if (!payload) {
        if (QFileInfo::exists(path)) {
            VT_LOG(VT::Log::Info, QStringLiteral("[%1] No Kiosk policy associated. Deleting %2")
                                      .arg(QLatin1String("applyKioskPolicy"), path));
            QFile::remove(path);
        }
        return;
    }

    const QString folder = QFileInfo(path).absolutePath();
    // One new folder at most; a failure shows in the writes below.
    if (!QFileInfo::exists(folder))
        QDir().mkdir(folder);

    // Starts from what the file holds, so settings that the table does not list survive the
    // update. A file that is missing or is not valid JSON gives an empty object.
    QJsonObject settings;
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly | QIODevice::Text))
        settings = QJsonDocument::fromJson(existing.readAll()).object();
    existing.close();

    bool changed = false;
    for (const KioskSetting &setting : kKioskSettings) {
        const QString key = QLatin1String(setting.payloadKey);
        const auto has = [key](const KioskPayload &p) { return p.contains(key); };
        const QString settingsKey = QLatin1String(setting.settingsKey);
        if (setting.isBool)
            updateKioskSetting<bool>(
                settings, settingsKey, *payload, [key](const KioskPayload &p) { return p.value(key).toBool(); }, has,
                changed);
        else
            updateKioskSetting<QString>(
                settings, settingsKey, *payload, [key](const KioskPayload &p) { return p.value(key).toString(); }, has,
                changed);
    }
    // Without a change the file is not rewritten. The images below are not compared; they are
    // handled on every call.
    if (changed)
        updateSettingsFile(path, settings);
    updateLogoFile(folder, *payload);
    updateShortcutFile(folder, *payload);
}

void PolicyManager::updateSettingsFile(const QString &path, const QJsonObject &settings)
{
    if (!replaceFile(path, QJsonDocument(settings).toJson(QJsonDocument::Indented), QIODevice::Text)) {
        logCannotWrite("updateSettingsFile", path);
        return;
    }
    VT_LOG(VT::Log::Info, QStringLiteral("[%1] Kiosk settings were updated from policy and will be applied at next "
                                         "logon")
                              .arg(QLatin1String("updateSettingsFile")));
}

void PolicyManager::updateLogoFile(const QString &folder, const KioskPayload &payload)
{
    updateImageFile(folder, payload, kKioskLogo);
}

void PolicyManager::updateShortcutFile(const QString &folder, const KioskPayload &payload)
{
    updateImageFile(folder, payload, kKioskShortcut);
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
    // Creates the kind's map when needed but never overwrites: a record already held for the
    // fileset wins and the result is false. Use updateBlockerScriptState as the pattern for
    // changing one.
    return m_states[kind].try_emplace(quint32(record.filesetId()), record).second;
}

void PolicyManager::removePolicyStates(Kind kind)
{
    // Nothing held means nothing to save or announce, so newPolicy can call this for every absent
    // kind without causing needless signals.
    if (m_states.erase(kind) == 0)
        return;
    savePolicyStates();
    emit policyChanged();
}

void PolicyManager::savePolicyStates()
{
    QVariantMap states;
    // Writes all kinds at once as nested maps: kind name, then fileset id as text, then the
    // record's data. A record for fileset 12 is found under "states", its kind's name and "12";
    // restoreStates reads the same shape.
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
        // Saved records of a kind that the stored policy no longer contains are left behind.
        if (!kinds.contains(kind))
            continue;
        const QVariantMap records = it.value().toMap();
        for (auto r = records.cbegin(); r != records.cend(); ++r) {
            bool ok = false;
            const quint32 filesetId = r.key().toUInt(&ok);
            // A key that is not a number cannot name a fileset, so its record is skipped: "12" is
            // restored, "abc" is not.
            if (!ok)
                continue;
            // Overwrites on purpose, unlike addRecordIfAbsent: the saved record takes precedence
            // over the one newPolicy made.
            m_states[kind].insert_or_assign(filesetId, VTIPolicy(r.value().toMap()));
            taken = true;
        }
    }
    return taken;
}

std::vector<VTIPolicy> PolicyManager::policies() const
{
    // Returns copies, so a caller's list does not follow later changes; within a kind the records
    // come by ascending fileset id.
    std::vector<VTIPolicy> all;
    for (const auto &[kind, records] : m_states)
        for (const auto &[filesetId, record] : records)
            all.push_back(record);
    return all;
}
