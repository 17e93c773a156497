// Superprefs: preferences delivered inside a fileset as a property list.
#include "core/PrefManager.h"

#include "core/ClientState.h"
#include "core/Log.h"
#include "core/PropertyList.h"
#include "security/PreferenceValueCodec.h"

#include <QFile>
#include <QMutexLocker>

namespace VT {

namespace {

// The keys a superprefs file may set, applied in this order when present.
struct SuperprefsKey {
    const char *key;
    void (*apply)(PrefManager &prefs, const QVariant &value);
};

const SuperprefsKey kSuperprefsKeys[] = {
    {"server", [](PrefManager &p, const QVariant &v) { p.server.setHost(v.toString()); }},
    {"primaryPort", [](PrefManager &p, const QVariant &v) { p.server.port = v.toInt(); }},
    {"monitorPort", [](PrefManager &p, const QVariant &v) { p.server.secondPort = v.toInt(); }},
    {"kioskPort", [](PrefManager &p, const QVariant &v) { p.kioskPort = v.toInt(); }},
    {"vncManaged", [](PrefManager &p, const QVariant &v) { p.vncManaged = v.toBool(); }},
    {"vncPromptClient", [](PrefManager &p, const QVariant &v) { p.vncPromptClient = v.toBool(); }},
    {"freeSpaceMargin", [](PrefManager &p, const QVariant &v) { p.freeSpaceMargin = v.toLongLong(); }},
    {"debugLevel", [](PrefManager &p, const QVariant &v) { p.debugLevel = v.toInt(); }},
    {"fileCheckInterval", [](PrefManager &p, const QVariant &v) { p.fileCheckInterval = v.toInt(); }},
    {"tickleInterval", [](PrefManager &p, const QVariant &v) { p.tickleInterval = v.toInt(); }},
    {"setUsersFilesOwner", [](PrefManager &p, const QVariant &v) { p.setUsersFilesOwner = v.toInt(); }},
    {"syncComputerName", [](PrefManager &p, const QVariant &v) { p.syncComputerName = v.toInt(); }},
    {"locationRefreshInterval", [](PrefManager &p, const QVariant &v) { p.locationRefreshInterval = v.toInt(); }},
    {"deviceState", [](PrefManager &p, const QVariant &v) { p.deviceState = clientStateFromCode(v.toInt()); }},
    {"denyPersonalDataCollection",
     [](PrefManager &p, const QVariant &v) { p.denyPersonalDataCollection = v.toInt() != 0; }},
    {"connectorProbeAttempts", [](PrefManager &p, const QVariant &v) { p.connectorProbeAttempts = uint(v.toInt()); }},
    {"connectorProbeAttemptDelay",
     [](PrefManager &p, const QVariant &v) { p.connectorProbeAttemptDelay = v.toInt(); }},
    {"softwareUpdateAttempts", [](PrefManager &p, const QVariant &v) { p.softwareUpdateAttempts = v.toUInt(); }},
    {"softwareUpdateAttemptDelay",
     [](PrefManager &p, const QVariant &v) { p.softwareUpdateAttemptDelay = v.toInt(); }},
    {"vtPasswordData",
     [](PrefManager &p, const QVariant &v) {
         p.password = decodePreferenceValue(QString::fromUtf8(v.toByteArray()));
     }},
    {"tornelRouting", [](PrefManager &p, const QVariant &v) { p.tornelRouting = v.toBool(); }},
};

} // namespace

void PrefManager::activateSuperprefs(const QString &path)
{
    VT_LOG(Log::Info, QStringLiteral("Activating superprefs file from %1").arg(path));
    if (!onOwnThread("activateSuperprefs"))
        return;
    {
        QMutexLocker lock(&settingsMutex());
        {
            QFile probe(path);
            if (!probe.open(QIODevice::ReadOnly))
                return;
        }
        const QVariantMap values = readPlistFile(path, true).values;

        for (const SuperprefsKey &entry : kSuperprefsKeys) {
            const auto it = values.constFind(QLatin1String(entry.key));
            if (it != values.constEnd())
                entry.apply(*this, it.value());
        }
        // The text form counts only when the data form is absent.
        if (!values.contains(QStringLiteral("vtPasswordData")) && values.contains(QStringLiteral("vtPassword")))
            password = decodePreferenceValue(values.value(QStringLiteral("vtPassword")).toString());

        for (int n = 1; n <= kTornelCount; ++n) {
            UpstreamHost &entry = tornels[size_t(n - 1)];
            const QString portKey = QStringLiteral("tornel%1Port").arg(n);
            const QString hostKey = QStringLiteral("tornel%1").arg(n);
            const QString legacyKey = QStringLiteral("tornel%1IP").arg(n);
            if (values.contains(portKey))
                entry.port = values.value(portKey).toInt();
            if (values.contains(hostKey))
                entry.setHost(values.value(hostKey).toString());
            if (values.contains(legacyKey))
                entry.setHost(values.value(legacyKey).toString());
        }

        syncClientName(false, false);
        validate();
        save();
    }
    emit preferencesChanged(this);
}

} // namespace VT
