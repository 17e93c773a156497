// Superprefs: preferences delivered inside a fileset as a property list.
#include "core/PrefManager.h"

#include "core/ClientConstants.h"
#include "core/ClientState.h"
#include "core/Log.h"
#include "core/PrefManager_p.h"
#include "core/PropertyList.h"
#include "security/PreferenceValueCodec.h"

#include <QFile>
#include <QMutexLocker>

namespace VT {

namespace {

// The keys a superprefs file may set, applied in this order when present.
struct SuperprefsKey
{
    // The constant's address, not a copy, so the table does not depend on the constant being
    // constructed first; the text is read only when a file is applied.
    const QString *key;
    // Converts the value and stores it. A value that QVariant cannot convert arrives as 0, false
    // or an empty string and is assigned like any other.
    void (*apply)(PrefManager &prefs, const QVariant &value);
};

const SuperprefsKey kSuperprefsKeys[] = {
    {&PrefKey::kServer, [](PrefManager &p, const QVariant &v) { p.server.setHost(v.toString()); }},
    {&PrefKey::kPrimaryPort, [](PrefManager &p, const QVariant &v) { p.server.port = v.toInt(); }},
    {&PrefKey::kMonitorPort, [](PrefManager &p, const QVariant &v) { p.server.secondPort = v.toInt(); }},
    {&PrefKey::kKioskPort, [](PrefManager &p, const QVariant &v) { p.kioskPort = v.toInt(); }},
    {&PrefKey::kVncManaged, [](PrefManager &p, const QVariant &v) { p.vncManaged = v.toBool(); }},
    {&PrefKey::kVncPromptClient, [](PrefManager &p, const QVariant &v) { p.vncPromptClient = v.toBool(); }},
    {&PrefKey::kFreeSpaceMargin, [](PrefManager &p, const QVariant &v) { p.freeSpaceMargin = v.toLongLong(); }},
    {&PrefKey::kDebugLevel, [](PrefManager &p, const QVariant &v) { p.debugLevel = v.toInt(); }},
    {&PrefKey::kFileCheckInterval, [](PrefManager &p, const QVariant &v) { p.fileCheckInterval = v.toInt(); }},
    {&PrefKey::kTickleInterval, [](PrefManager &p, const QVariant &v) { p.tickleInterval = v.toInt(); }},
    {&PrefKey::kSetUsersFilesOwner, [](PrefManager &p, const QVariant &v) { p.setUsersFilesOwner = v.toInt(); }},
    {&PrefKey::kSyncComputerName, [](PrefManager &p, const QVariant &v) { p.syncComputerName = v.toInt(); }},
    {&PrefKey::kLocationRefreshInterval,
     [](PrefManager &p, const QVariant &v) { p.locationRefreshInterval = v.toInt(); }},
    {&PrefKey::kDeviceState, [](PrefManager &p, const QVariant &v) { p.deviceState = clientStateFromCode(v.toInt()); }},
    {&PrefKey::kDenyPersonalDataCollection,
     [](PrefManager &p, const QVariant &v) { p.denyPersonalDataCollection = v.toInt() != 0; }},
    {&PrefKey::kConnectorProbeAttempts,
     [](PrefManager &p, const QVariant &v) { p.connectorProbeAttempts = uint(v.toInt()); }},
    {&PrefKey::kConnectorProbeAttemptDelay,
     [](PrefManager &p, const QVariant &v) { p.connectorProbeAttemptDelay = v.toInt(); }},
    {&PrefKey::kSoftwareUpdateAttempts,
     [](PrefManager &p, const QVariant &v) { p.softwareUpdateAttempts = v.toUInt(); }},
    {&PrefKey::kSoftwareUpdateAttemptDelay,
     [](PrefManager &p, const QVariant &v) { p.softwareUpdateAttemptDelay = v.toInt(); }},
    {&PrefKey::kVtPasswordData,
     [](PrefManager &p, const QVariant &v) { p.password = decodePreferenceValue(QString::fromUtf8(v.toByteArray())); }},
    {&PrefKey::kTornelRouting, [](PrefManager &p, const QVariant &v) { p.tornelRouting = v.toBool(); }},
};

} // namespace

// Applies the file over the current preferences: first the key table, then the text password, then
// the numbered hosts. Keys that the file lacks keep their present value. The result is saved
// before the change is announced.
void PrefManager::activateSuperprefs(const QString &path)
{
    VT_LOG(Log::Info, QStringLiteral("Activating superprefs file from %1").arg(path));
    if (!onOwnThread("activateSuperprefs"))
        return;
    {
        // Held from the probe to the save, so that another thread taking this mutex cannot see a
        // half-applied set of preferences.
        QMutexLocker lock(&settingsMutex());
        {
            // A file that cannot be opened ends the call here, with nothing changed, saved or
            // announced. The inner block closes the probe before the path is read again.
            QFile probe(path);
            if (!probe.open(QIODevice::ReadOnly))
                return;
        }
        const QVariantMap values = readPlistFile(path, true).values;

        for (const SuperprefsKey &entry : kSuperprefsKeys) {
            // Looks for presence, not for a non-empty value: a key that is present with 0 or an
            // empty string still overwrites the preference.
            const auto it = values.constFind(*entry.key);
            if (it != values.constEnd())
                entry.apply(*this, it.value());
        }
        // The text form counts only when the data form is absent.
        if (!values.contains(PrefKey::kVtPasswordData) && values.contains(PrefKey::kVtPassword))
            password = decodePreferenceValue(values.value(PrefKey::kVtPassword).toString());

        // The key names count from 1 and the array from 0, so n = 1 fills tornels[0].
        for (int n = 1; n <= kTornelCount; ++n) {
            UpstreamHost &entry = tornels[size_t(n - 1)];
            const QString &portKey = tornelPortKey(n);
            const QString &hostKey = tornelKey(n);
            const QString legacyKey = tornelLegacyKey(n);
            if (values.contains(portKey))
                entry.port = values.value(portKey).toInt();
            if (values.contains(hostKey))
                entry.setHost(values.value(hostKey).toString());
            // Comes after the current host key, so when a file holds both, the legacy host is the
            // one set last.
            if (values.contains(legacyKey))
                entry.setHost(values.value(legacyKey).toString());
        }

        // Both calls come before save(), so that what is stored is the set of values as they leave
        // it.
        syncClientName(false, false);
        validate();
        save();
    }
    // Sent after the lock's block has ended, so that a directly connected slot can take the
    // settings mutex itself.
    emit preferencesChanged(this);
}

} // namespace VT
