/*
 * Builds the key/value maps that describe the client's status and its preferences, and applies
 * preference changes that arrive as miniXML. A change passes through two stages: the caller's
 * thread checks the request against a table of rules and collects the accepted values, then the
 * preference manager's own thread writes them, validates, saves and signals.
 * PrefManager::settingsMutex() is the shared lock: the writing stage holds it, and the document
 * builders hold it while they copy preference values. The preference document and the rule table
 * use the same key names, so a key added to one normally belongs in the other too.
 */
#include "servers/StatusDocuments.h"

#include "core/Log.h"
#include "core/MiniXML.h"
#include "core/Platform.h"
#include "core/PlatformInfo.h"
#include "core/PrefManager.h"
#include "core/VersionInfo.h"
#include "security/ClientFingerprint.h"
#include "servers/StatusServer.h"

#include <QMutexLocker>
#include <QThread>

#include <functional>
#include <variant>
#include <vector>

namespace VT {

namespace {

// The major version takes the top 8 bits, the minor version the next 8 and the patch the low 16:
// 10.15.7 becomes 0x0A0F0007, or 168755207. The parts are added, so a minor version above 255 or a
// patch above 65535 would carry into the field above it.
quint32 packedOsVersion(const PlatformInfo &info)
{
    return (quint32(info.majorVersion) << 24) + (quint32(info.minorVersion) << 16) + quint32(info.patchVersion);
}

// Keys count from 1 but the tornels array counts from 0, so "tornel1" belongs to slot 0. The rule
// table and the preference document both take their names from here and from tornelPortKey, which
// keeps reading and writing in step.
QString tornelHostKey(int n)
{
    return QStringLiteral("tornel%1").arg(n);
}

QString tornelPortKey(int n)
{
    return QStringLiteral("tornel%1Port").arg(n);
}

// One value of a change request, as found in the miniXML text.
using ChangeValue = std::variant<QString, quint32, quint64>;

// The kind selects the MiniXML reader and with it the alternative stored in ChangeValue: QString,
// quint32 or quint64. A rule's apply function must ask for that same alternative, because std::get
// throws std::bad_variant_access on any other.
enum class ValueKind {
    Text,
    Number, // UINT32
    Wide,   // UINT64
};

// How one key of a change request changes the preference manager.
struct ChangeRule
{
    // Looked up in the request in its UTF-8 form, and also used as the name in log lines.
    QString key;
    ValueKind kind;
    // Refused when the request comes over the unauthenticated listener.
    bool serverSetting;
    // Runs on the preference manager's thread with settingsMutex held, so it should only assign
    // fields and leave validation, saving and signalling to the caller.
    std::function<void(PrefManager &, const ChangeValue &)> apply;
};

QString textOf(const ChangeValue &v)
{
    return std::get<QString>(v);
}

// The cast does no range check: 4294967295 arrives as -1. Validation comes later, once, after all
// the changes of a request have been written.
int numberOf(const ChangeValue &v)
{
    return int(std::get<quint32>(v));
}

// Any number other than 0 counts as true, so 2 sets a flag just as 1 does.
bool flagOf(const ChangeValue &v)
{
    return std::get<quint32>(v) != 0;
}

// The keys in the order in which they are applied.
const std::vector<ChangeRule> &changeRules()
{
    // Built once, on the first call, and not changed afterwards. PendingChange relies on this: it
    // keeps pointers to the elements, which must stay valid until a queued change has run on
    // another thread.
    static const std::vector<ChangeRule> rules = [] {
        std::vector<ChangeRule> r = {
            {QStringLiteral("clientName"), ValueKind::Text, false,
             [](PrefManager &p, const ChangeValue &v) { p.clientName = textOf(v); }},
            {QStringLiteral("password"), ValueKind::Text, true,
             [](PrefManager &p, const ChangeValue &v) { p.password = textOf(v); }},
            {QStringLiteral("serverName"), ValueKind::Text, true,
             [](PrefManager &p, const ChangeValue &v) { p.server.setHost(textOf(v)); }},
            {QStringLiteral("serverPort"), ValueKind::Number, true,
             [](PrefManager &p, const ChangeValue &v) { p.server.port = numberOf(v); }},
            {QStringLiteral("clientPort"), ValueKind::Number, false,
             [](PrefManager &p, const ChangeValue &v) { p.server.secondPort = numberOf(v); }},
            {QStringLiteral("kioskPort"), ValueKind::Number, false,
             [](PrefManager &p, const ChangeValue &v) { p.kioskPort = numberOf(v); }},
            {QStringLiteral("vncManaged"), ValueKind::Number, false,
             [](PrefManager &p, const ChangeValue &v) { p.vncManaged = flagOf(v); }},
            {QStringLiteral("vncPromptClient"), ValueKind::Number, false,
             [](PrefManager &p, const ChangeValue &v) { p.vncPromptClient = flagOf(v); }},
            {QStringLiteral("denyPersonalDataCollection"), ValueKind::Number, false,
             [](PrefManager &p, const ChangeValue &v) { p.denyPersonalDataCollection = flagOf(v); }},
            {QStringLiteral("locationRefreshInterval"), ValueKind::Number, false,
             [](PrefManager &p, const ChangeValue &v) { p.locationRefreshInterval = numberOf(v); }},
            {QStringLiteral("debugLevel"), ValueKind::Number, false,
             [](PrefManager &p, const ChangeValue &v) { p.debugLevel = numberOf(v); }},
            {QStringLiteral("fsInterval"), ValueKind::Number, false,
             [](PrefManager &p, const ChangeValue &v) { p.fileCheckInterval = numberOf(v); }},
            {QStringLiteral("tickleTime"), ValueKind::Number, false,
             [](PrefManager &p, const ChangeValue &v) { p.tickleInterval = numberOf(v); }},
            {QStringLiteral("setFilesOwner"), ValueKind::Number, false,
             [](PrefManager &p, const ChangeValue &v) { p.setUsersFilesOwner = numberOf(v); }},
            {QStringLiteral("syncComputerName"), ValueKind::Number, false,
             [](PrefManager &p, const ChangeValue &v) { p.syncComputerName = numberOf(v); }},
            {QStringLiteral("freeSpace"), ValueKind::Wide, false,
             [](PrefManager &p, const ChangeValue &v) { p.freeSpaceMargin = qint64(std::get<quint64>(v)); }},
            {QStringLiteral("tornelRouting"), ValueKind::Number, false,
             [](PrefManager &p, const ChangeValue &v) { p.tornelRouting = flagOf(v); }},
        };
        // Hosts and ports are added by two separate loops, so all tornel hosts are applied before
        // the first tornel port. A request with "tornel1" and "tornel1Port" therefore sets the
        // host first and the port second, as with "serverName" and "serverPort".
        for (int n = 1; n <= PrefManager::kTornelCount; ++n) {
            // Captured by value, because the lambda runs long after the loop variable is gone. For
            // n = 3 the slot is 2.
            const size_t slot = size_t(n - 1);
            r.push_back({tornelHostKey(n), ValueKind::Text, false,
                         [slot](PrefManager &p, const ChangeValue &v) { p.tornels[slot].setHost(textOf(v)); }});
        }
        for (int n = 1; n <= PrefManager::kTornelCount; ++n) {
            const size_t slot = size_t(n - 1);
            r.push_back({tornelPortKey(n), ValueKind::Number, false,
                         [slot](PrefManager &p, const ChangeValue &v) { p.tornels[slot].port = numberOf(v); }});
        }
        return r;
    }();
    return rules;
}

// The value of the key when the request holds it with the rule's type.
std::optional<ChangeValue> readChange(const QByteArray &request, const ChangeRule &rule)
{
    // Needs a name of its own: the pointer from constData() is valid only while this byte array
    // lives.
    const QByteArray key = rule.key.toUtf8();
    switch (rule.kind) {
    case ValueKind::Text: {
        QString text;
        if (MiniXML::readString(request, key.constData(), text) == MiniXML::Found)
            return text;
        // When readString does not find the key as a string, the raw value gets a second chance,
        // but only if its type is Ascii. Decoding it as UTF-8 is lossless for ASCII text.
        QByteArray raw;
        quint16 type = 0;
        if (MiniXML::readValue(request, key, raw, type) == MiniXML::Found && type == MiniXML::Ascii)
            return QString::fromUtf8(raw);
        // An absent key and a value of an unsuitable type look the same to the caller, which skips
        // both and leaves the preference as it was.
        return std::nullopt;
    }
    case ValueKind::Number: {
        quint32 number = 0;
        if (MiniXML::readUInt32(request, key.constData(), number) == MiniXML::Found)
            return number;
        return std::nullopt;
    }
    case ValueKind::Wide: {
        quint64 number = 0;
        if (MiniXML::readUInt64(request, key.constData(), number) == MiniXML::Found)
            return number;
        return std::nullopt;
    }
    }
    // Reached only if kind holds something other than the three enumerators; it gives each path a
    // return value.
    return std::nullopt;
}

// An accepted value together with the rule that will write it. Once these are collected, the
// request text is no longer needed.
struct PendingChange
{
    // Not owned; points into the static table of changeRules().
    const ChangeRule *rule;
    ChangeValue value;
};

} // namespace

// The status pointer is dereferenced without a check, so it must not be null.
QVariantMap buildStatusDocument(StatusServer *status)
{
    return buildStatusDocument(*status, *PrefManager::instance(), ClientFingerprint::instance()->fingerprint());
}

// Not a snapshot of one moment: the numbers are read from the status server one after another, so
// progressCurrent may already be newer than progressMax.
QVariantMap buildStatusDocument(StatusServer &status, const PrefManager &prefs, const QString &fingerprint)
{
    const VersionInfo version;
    const quint32 osVersion = packedOsVersion(platformInfo());
    // Each call advances the rotation between the detail line and the main line, so it is made
    // once per document. A second call here would change what the next reader sees.
    const QString currentStatus = status.currentStatus();
    const char code = buildPlatformCode();
    QString clientName;
    QString serverName;
    {
        // Held just long enough to copy the two strings, which another thread could otherwise
        // replace during the copy. The map is filled after the lock is released.
        QMutexLocker lock(&PrefManager::settingsMutex());
        clientName = prefs.clientName;
        serverName = prefs.server.host;
    }

    QVariantMap map;
    map.insert(QStringLiteral("modelNumber"), qint32(status.modelNumber()));
    map.insert(QStringLiteral("revision"), version.revision);
    map.insert(QStringLiteral("versionNumber"), quint32(version.toNumber(3)));
    map.insert(QStringLiteral("progressMax"), qint32(status.progressMax()));
    map.insert(QStringLiteral("progressCurrent"), qint32(status.progressCurrent()));
    map.insert(QStringLiteral("macVersionNumber"), osVersion);
    map.insert(QStringLiteral("clientLock"), status.clientLock());
    // The status server returns a constant 0 for the current tornel and for both queue counts, so
    // these three keys carry 0.
    map.insert(QStringLiteral("currentTornel"), qint32(status.currentTornel()));
    map.insert(QStringLiteral("queueTotal"), qint32(status.queueTotal()));
    map.insert(QStringLiteral("queueCurrent"), qint32(status.queueCurrent()));
    map.insert(QStringLiteral("clientName"), clientName);
    map.insert(QStringLiteral("serverName"), serverName);
    map.insert(QStringLiteral("currentStatus"), currentStatus);
    map.insert(QStringLiteral("fileName"), status.fileName());
    map.insert(QStringLiteral("isArchived"), status.isArchived());
    map.insert(QStringLiteral("connectedToServer"), status.connectedToServer());
    map.insert(QStringLiteral("updatesFound"), status.updatesFound());
    map.insert(QStringLiteral("lastSuccessfulConnection"), qint32(status.lastSuccessfulConnection()));
    map.insert(QStringLiteral("lastConnectionAttempt"), qint32(status.lastConnectionAttempt()));
    map.insert(QStringLiteral("machineFingerprint"), fingerprint);
    // Uses the same packed version that "macVersionNumber" carries, so the display name and the
    // number cannot disagree.
    map.insert(QStringLiteral("platform"), platformDisplayName(code, osVersion));
    map.insert(QStringLiteral("osType"), platformShortKey(code));
    map.insert(QStringLiteral("clientVersion"), version.toString(3));
    return map;
}

// The lock is held for the whole document. A change request writes all its fields under the same
// lock, so the reader sees either none of them or all of them, already validated. The request
// executor passes showPassword as true for the update controller and false for the listener.
QVariantMap statusPreferenceDocument(const PrefManager &prefs, bool showPassword)
{
    QMutexLocker lock(&PrefManager::settingsMutex());
    QVariantMap map;
    map.insert(QStringLiteral("clientName"), prefs.clientName);
    map.insert(QStringLiteral("password"), showPassword ? prefs.password : QString(""));
    map.insert(QStringLiteral("serverName"), prefs.server.host);
    map.insert(QStringLiteral("serverPort"), qint32(prefs.server.port));
    map.insert(QStringLiteral("clientPort"), qint32(prefs.server.secondPort));
    map.insert(QStringLiteral("kioskPort"), qint32(prefs.kioskPort));
    map.insert(QStringLiteral("vncManaged"), prefs.vncManaged);
    map.insert(QStringLiteral("vncPromptClient"), prefs.vncPromptClient);
    map.insert(QStringLiteral("debugLevel"), qint32(prefs.debugLevel));
    map.insert(QStringLiteral("fsInterval"), qint32(prefs.fileCheckInterval));
    map.insert(QStringLiteral("tickleTime"), qint32(prefs.tickleInterval));
    map.insert(QStringLiteral("setFilesOwner"), qint32(prefs.setUsersFilesOwner));
    map.insert(QStringLiteral("syncComputerName"), qint32(prefs.syncComputerName));
    map.insert(QStringLiteral("denyPersonalDataCollection"), prefs.denyPersonalDataCollection);
    map.insert(QStringLiteral("locationRefreshInterval"), qint32(prefs.locationRefreshInterval));
    map.insert(QStringLiteral("tornelRouting"), prefs.tornelRouting);
    for (int n = 1; n <= PrefManager::kTornelCount; ++n) {
        map.insert(tornelHostKey(n), prefs.tornels[size_t(n - 1)].host);
        map.insert(tornelPortKey(n), qint32(prefs.tornels[size_t(n - 1)].port));
    }
    // Carried with 64 bits, unlike the other numbers, and matched by the one Wide rule in the
    // table.
    map.insert(QStringLiteral("freeSpace"), qint64(prefs.freeSpaceMargin));
    return map;
}

// Parsing and refusing happen in the caller's thread; only the writing moves to the manager's
// thread. A request with no accepted key still goes through validation, saving and the signal,
// with nothing assigned before them.
void applyStatusPreferenceChange(PrefManager *prefs, const QByteArray &request, const StatusRequestOrigin &origin)
{
    const bool fromListener = origin.kind == StatusRequestOrigin::Kind::Listener;
    std::vector<PendingChange> changes;
    for (const ChangeRule &rule : changeRules()) {
        std::optional<ChangeValue> value = readChange(request, rule);
        if (!value)
            continue;
        // Only this key is dropped. The rest of the request still applies, so "clientName" sent
        // along with "password" is changed.
        if (fromListener && rule.serverSetting) {
            VT_LOG(Log::Warn, QStringLiteral("[applyPreferences] \"%1\" refused from %2: the status port cannot "
                                             "change the server or the password")
                                  .arg(rule.key, origin.peerAddress));
            continue;
        }
        // The prefix also matches "tornelRouting", not just the numbered hosts and ports. These
        // keys are logged and still accepted.
        if (fromListener && rule.key.startsWith(QLatin1String("tornel")))
            VT_LOG(Log::Warn, QStringLiteral("[applyPreferences] \"%1\" changed from %2 over the status port")
                                  .arg(rule.key, origin.peerAddress));
        changes.push_back({&rule, std::move(*value)});
    }

    // The manager's fields change only on its own thread.
    auto apply = [prefs, changes = std::move(changes)] {
        {
            // One lock spans the assignments, validate() and save(), so a reader using the mutex
            // cannot meet a half-applied or unvalidated set.
            QMutexLocker lock(&PrefManager::settingsMutex());
            for (const PendingChange &change : changes)
                change.rule->apply(*prefs, change.value);
            prefs->validate();
            prefs->save();
        }
        // Emitted after the lock is released, so a directly connected slot can take settingsMutex
        // itself, for example by building a preference document, without blocking on this thread's
        // own lock.
        emit prefs->preferencesChanged(prefs);
        VT_LOG(Log::Info, QStringLiteral("New preferences received from client monitor"));
    };
    // On the manager's thread the change is complete on return. Otherwise the lambda is queued
    // with its own copy of the values; Qt discards it if the manager is destroyed before it runs.
    if (QThread::currentThread() == prefs->thread())
        apply();
    else
        QMetaObject::invokeMethod(prefs, std::move(apply), Qt::QueuedConnection);
}

} // namespace VT
