#include "core/PrefManager.h"

#include "core/ClientConstants.h"
#include "core/Log.h"
#include "core/PrefManager_p.h"
#include "core/RenameOrCopyFile.h"
#include "core/Singleton.h"
#include "core/VtSettings.h"
#include "security/PreferenceValueCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QPromise>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDefaultPreferencesPath = QStringLiteral("/usr/local/etc/vtcld.plist");
const QString kLegacyPreferencesPath = QStringLiteral("/usr/local/etc/vtcld.conf");
const QString kIniFileSuffix = QStringLiteral("\\vtMain.ini"); // appended to the folder's path as is
constexpr qlonglong kAbsentDeviceStateCode = 4;                // Disabled
constexpr int kAbsentLocationRefreshIntervalSec = 900;

// The build's client password for a store that holds none.
const QString &defaultClientPassword()
{
    static const QString password = QStringLiteral(VTCLD_DEFAULT_CLIENT_PASSWORD);
    return password;
}

struct RangeRule
{
    int &(*field)(VT::PrefManager &);
    int min;
    int max;
    int fallback;
};

// In the order in which they are applied; Tornel ports follow.
const RangeRule kRangeRules[] = {
    {[](VT::PrefManager &p) -> int & { return p.fileCheckInterval; }, 900, 2592000,
     VT::PrefManager::kDefaultFileCheckIntervalSec},
    {[](VT::PrefManager &p) -> int & { return p.server.port; }, VT::UpstreamHost::kMinPort, VT::UpstreamHost::kMaxPort,
     VT::PrefManager::kDefaultPrimaryPort},
    {[](VT::PrefManager &p) -> int & { return p.server.secondPort; }, VT::UpstreamHost::kMinPort,
     VT::UpstreamHost::kMaxPort, VT::PrefManager::kDefaultMonitorPort},
    {[](VT::PrefManager &p) -> int & { return p.kioskPort; }, VT::UpstreamHost::kMinPort, VT::UpstreamHost::kMaxPort,
     VT::PrefManager::kDefaultKioskPort},
    {[](VT::PrefManager &p) -> int & { return p.debugLevel; }, 5, 101, VT::PrefManager::kDefaultDebugLevel},
    {[](VT::PrefManager &p) -> int & { return p.tickleInterval; }, 1, 28800,
     VT::PrefManager::kDefaultTickleIntervalSec},
};

struct SaveRow
{
    const QString *key;
    QVariant (*value)(const VT::PrefManager &);
};

// Written in this order; the Tornel entries follow.
const SaveRow kSaveRows[] = {
    {&VT::PrefKey::kServer, [](const VT::PrefManager &p) { return QVariant(p.server.host); }},
    {&VT::PrefKey::kPrimaryPort, [](const VT::PrefManager &p) { return QVariant(p.server.port); }},
    {&VT::PrefKey::kMonitorPort, [](const VT::PrefManager &p) { return QVariant(p.server.secondPort); }},
    {&VT::PrefKey::kKioskPort, [](const VT::PrefManager &p) { return QVariant(p.kioskPort); }},
    {&VT::PrefKey::kVncManaged, [](const VT::PrefManager &p) { return QVariant(p.vncManaged); }},
    {&VT::PrefKey::kVncPromptClient, [](const VT::PrefManager &p) { return QVariant(p.vncPromptClient); }},
    {&VT::PrefKey::kFreeSpaceMargin, [](const VT::PrefManager &p) { return QVariant(qlonglong(p.freeSpaceMargin)); }},
    {&VT::PrefKey::kDebugLevel, [](const VT::PrefManager &p) { return QVariant(p.debugLevel); }},
    {&VT::PrefKey::kFileCheckInterval, [](const VT::PrefManager &p) { return QVariant(p.fileCheckInterval); }},
    {&VT::PrefKey::kTickleInterval, [](const VT::PrefManager &p) { return QVariant(p.tickleInterval); }},
    {&VT::PrefKey::kSetUsersFilesOwner, [](const VT::PrefManager &p) { return QVariant(p.setUsersFilesOwner); }},
    {&VT::PrefKey::kVtUser, [](const VT::PrefManager &p) { return QVariant(p.clientName); }},
    {&VT::PrefKey::kSyncComputerName, [](const VT::PrefManager &p) { return QVariant(p.syncComputerName); }},
    {&VT::PrefKey::kConnectorProbeAttempts,
     [](const VT::PrefManager &p) { return QVariant(p.connectorProbeAttempts); }},
    {&VT::PrefKey::kConnectorProbeAttemptDelay,
     [](const VT::PrefManager &p) { return QVariant(int(p.connectorProbeAttemptDelay)); }},
    {&VT::PrefKey::kSoftwareUpdateAttempts,
     [](const VT::PrefManager &p) { return QVariant(p.softwareUpdateAttempts); }},
    {&VT::PrefKey::kSoftwareUpdateAttemptDelay,
     [](const VT::PrefManager &p) { return QVariant(p.softwareUpdateAttemptDelay); }},
    {&VT::PrefKey::kDenyPersonalDataCollection,
     [](const VT::PrefManager &p) { return QVariant(p.denyPersonalDataCollection); }},
    {&VT::PrefKey::kLocationRefreshInterval,
     [](const VT::PrefManager &p) { return QVariant(p.locationRefreshInterval); }},
    {&VT::PrefKey::kDeviceState,
     [](const VT::PrefManager &p) { return QVariant(VT::clientStateToCode(p.deviceState)); }},
    {&VT::PrefKey::kVtPassword,
     [](const VT::PrefManager &p) { return QVariant(VT::encodePreferenceValue(p.password)); }},
    {&VT::PrefKey::kTornelRouting, [](const VT::PrefManager &p) { return QVariant(p.tornelRouting); }},
};

// The store holds the client password: a store file that does not exist yet
// is created readable by its owner only (Qt keeps the mode of an existing
// file when it rewrites it).
void createPrivateFile(const QString &path)
{
    if (path.isEmpty() || QFileInfo::exists(path))
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// Why a store that exists cannot be read; empty when it can (or does not
// exist, which reads as all defaults). Qt's own status cannot tell: it also
// reports an access error when changes that an earlier pass could not write
// are still pending.
QString unreadableReason(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return QString();
    if (info.isDir())
        return QStringLiteral("it is a folder");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    return QString();
}

// Why files cannot be written into the folder of path: what creating and
// filling a scratch file beside it fails with.
QString unwritableReason(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    QTemporaryFile probe(folder + QStringLiteral("/.vtcld-write-probe.XXXXXX"));
    if (!probe.open())
        return probe.errorString();
    const QByteArray block(int(std::max<qint64>(QFileInfo(path).size(), 4096)), '\n');
    if (probe.write(block) != block.size() || !probe.flush() || ::fsync(probe.handle()) != 0)
        return probe.errorString().isEmpty() ? QString::fromLocal8Bit(std::strerror(errno)) : probe.errorString();
    return QStringLiteral("the file cannot be replaced");
}

// The store holds the encoded client password: whoever placed the file, it
// stays readable by its owner only (the rewrite keeps the file's mode).
void restrictToOwner(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    { };
    if (path.isEmpty() || ::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    if ((info.st_mode & 07777) != 0600)
        ::chmod(native.constData(), 0600);
}

// What the listeners of preferencesChanged see of a reading pass: every
// field it sets except the password.
auto observedValues(const VT::PrefManager &p)
{
    return std::make_tuple(p.server, p.kioskPort, p.vncManaged, p.vncPromptClient, p.syncComputerName,
                           p.denyPersonalDataCollection, p.locationRefreshInterval, p.deviceState, p.tornelRouting,
                           p.connectorProbeAttempts, p.connectorProbeAttemptDelay, p.softwareUpdateAttempts,
                           p.softwareUpdateAttemptDelay, p.clientName, p.debugLevel, p.fileCheckInterval,
                           p.tickleInterval, p.setUsersFilesOwner, p.freeSpaceMargin, p.tornels);
}

// What a reading pass learns of a file without opening it. Two equal
// identities mean the file was neither replaced nor written in between,
// except by a write in the same clock tick as the one seen, which
// isOldEnoughToTrust rules out.
struct FileIdentity
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{}; // also moves with the mode and the owner
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;

    bool operator==(const FileIdentity &o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec && mode == o.mode &&
               owner == o.owner && group == o.group;
    }
    bool operator!=(const FileIdentity &o) const { return !(*this == o); }
};

FileIdentity fileIdentity(const QString &path)
{
    FileIdentity id;
    struct stat info
    { };
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return id;
    id.exists = true;
    id.device = info.st_dev;
    id.inode = info.st_ino;
    id.size = info.st_size;
    id.modified = info.st_mtim;
    id.changed = info.st_ctim;
    id.mode = info.st_mode;
    id.owner = info.st_uid;
    id.group = info.st_gid;
    return id;
}

bool isOldEnoughToTrust(const FileIdentity &id, qint64 trustedAgeNs)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto ns = [](const timespec &t) { return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return ns(now) - std::max(ns(id.modified), ns(id.changed)) >= trustedAgeNs;
}

} // namespace

namespace VT {

struct PrefManager::ReadSnapshot
{
    QString storePath;
    std::array<QString, 3> paths; // legacy, INI, preferences: what chooses the store
    std::array<FileIdentity, 3> files;
    QString hostName;
    int readDebugLevel = 0; // before validation: the log threshold it set
    decltype(observedValues(std::declval<const PrefManager &>())) values;
    QString password;

    bool matches(const ReadSnapshot &o) const
    {
        return storePath == o.storePath && paths == o.paths && files == o.files && hostName == o.hostName;
    }
};

PrefManager *PrefManager::instance()
{
    static PrefManager manager;
    moveSingletonToMainThread(&manager);
    return &manager;
}

std::unique_ptr<PrefManager> PrefManager::createForTest()
{
    return std::unique_ptr<PrefManager>(new PrefManager);
}

PrefManager::PrefManager()
    : pidFilePath(QStringLiteral("/var/run/vtcld.pid"))
    , logFilePath(QStringLiteral("/var/log") + QStringLiteral("/vtcld.log"))
    , dataRoot(QStringLiteral("/var/Vantrell"))
    , m_legacyPath(kLegacyPreferencesPath)
{
    server.port = kDefaultPrimaryPort;
    server.secondPort = kDefaultMonitorPort;
}

PrefManager::~PrefManager() = default;

QRecursiveMutex &PrefManager::settingsMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

void PrefManager::setFingerprintClearer(std::function<void()> clear)
{
    m_clearFingerprint = std::move(clear);
}

void PrefManager::setTrustedFileAgeForTest(qint64 ageNs)
{
    m_trustedFileAgeNs = ageNs;
}

void PrefManager::setStoreLocationsForTest(const QString &legacyPath, const QString &iniPath)
{
    m_legacyPath = legacyPath;
    m_iniPath = iniPath;
}

bool PrefManager::onOwnThread(const char *function) const
{
    if (QThread::currentThread() == thread())
        return true;
    const QThread *caller = QThread::currentThread();
    VT_LOG(Log::Fatal, QStringLiteral("[%1] refused: called from thread \"%2\"; preferences change only on the "
                                      "thread of the preference manager")
                           .arg(QLatin1String(function), caller ? caller->objectName() : QString()));
    return false;
}

QString PrefManager::iniStorePath() const
{
    return m_iniPath.isEmpty() ? QCoreApplication::applicationDirPath() + kIniFileSuffix : m_iniPath;
}

// Taken before the store is read, so that a write during the pass shows as
// a change at the next one.
std::unique_ptr<PrefManager::ReadSnapshot> PrefManager::takeSnapshot(const QString &storePath) const
{
    auto snapshot = std::make_unique<ReadSnapshot>();
    snapshot->storePath = storePath;
    snapshot->paths = {m_legacyPath, iniStorePath(), preferencesPath};
    for (size_t i = 0; i < snapshot->paths.size(); ++i)
        snapshot->files[i] = fileIdentity(snapshot->paths[i]);
    snapshot->hostName = QHostInfo::localHostName();
    return snapshot;
}

std::unique_ptr<VtSettings> PrefManager::openSettings()
{
    const QString legacy = m_legacyPath;
    const QString ini = iniStorePath();
    const QString prefs = preferencesPath;
    const bool legacyExists = QFileInfo::exists(legacy);
    const bool iniExists = QFileInfo::exists(ini);
    const bool prefsExists = QFileInfo::exists(prefs);

    if (!legacyExists && !iniExists && !prefsExists)
        return std::make_unique<VtSettings>();
    if (iniExists)
        return std::make_unique<VtSettings>(ini, QSettings::IniFormat);
    if (legacyExists && !prefsExists && !renameOrCopyFile(legacy, prefs)) {
        VT_LOG(Log::Fatal, QStringLiteral("Unable to rename %1 to %2, so cannot start up").arg(legacy, prefs));
        return nullptr;
    }
    return std::make_unique<VtSettings>(prefs, QSettings::NativeFormat);
}

bool PrefManager::load(const QString &path, bool noSave)
{
    preferencesPath = path.isEmpty() ? kDefaultPreferencesPath : path;
    return readSettings(noSave, false);
}

bool PrefManager::readSettings(bool noSave, bool detectChanges)
{
    if (!onOwnThread("readSettings"))
        return false;
    QMutexLocker lock(&settingsMutex());
    // Nothing the pass reads has moved: it would set every field to the
    // value it has, emit nothing and set the same log threshold.
    std::unique_ptr<ReadSnapshot> snapshot;
    if (noSave && m_lastRead) {
        snapshot = takeSnapshot(m_lastRead->storePath);
        if (snapshot->matches(*m_lastRead) && observedValues(*this) == m_lastRead->values &&
            password == m_lastRead->password) {
            Log::setLevel(m_lastRead->readDebugLevel);
            return true;
        }
    }
    m_lastRead.reset();
    ++m_storeReads;
    std::unique_ptr<VtSettings> store = openSettings();
    if (!store) {
        m_readError = QStringLiteral("the legacy file %1 could not be moved there").arg(m_legacyPath);
        return false;
    }
    // A store that exists but cannot be read (a folder at its path, no read
    // access) would otherwise read as all defaults.
    const QString unreadable = unreadableReason(store->fileName());
    if (!unreadable.isEmpty()) {
        m_readError = unreadable;
        VT_LOG(
            Log::Fatal,
            QStringLiteral("PrefManager: settings could not be read from %1: %2").arg(store->fileName(), unreadable));
        return false;
    }
    m_readError.clear();
    if (noSave)
        snapshot = takeSnapshot(store->fileName());
    m_passClearedFingerprint = false;
    bool movedLegacyKey = false;

    // Compared as they stand after validation: a value in the store that
    // validation turns back into the current one (an out-of-range number, a
    // refused host, a client name that follows the host name) is no change,
    // or a pass that does not save would announce it again every time.
    const auto before = observedValues(*this);
    auto read = [&](const QString &key, const QVariant &def) { return store->readValue(key, def); };

    server.setHost(read(PrefKey::kServer, upstreamPlaceholderHost(UpstreamHost::kServer)).toString());
    server.port = read(PrefKey::kPrimaryPort, kDefaultPrimaryPort).toInt();
    server.secondPort = read(PrefKey::kMonitorPort, kDefaultMonitorPort).toInt();
    kioskPort = read(PrefKey::kKioskPort, kDefaultKioskPort).toInt();
    vncManaged = read(PrefKey::kVncManaged, true).toBool();
    vncPromptClient = read(PrefKey::kVncPromptClient, true).toBool();
    syncComputerName = read(PrefKey::kSyncComputerName, QVariant()).toInt();
    denyPersonalDataCollection = read(PrefKey::kDenyPersonalDataCollection, false).toBool();
    locationRefreshInterval = read(PrefKey::kLocationRefreshInterval, kAbsentLocationRefreshIntervalSec).toInt();
    deviceState = clientStateFromCode(read(PrefKey::kDeviceState, kAbsentDeviceStateCode).toLongLong());
    tornelRouting = read(PrefKey::kTornelRouting, false).toBool();
    connectorProbeAttempts = read(PrefKey::kConnectorProbeAttempts, connectorProbeAttempts).toUInt();
    connectorProbeAttemptDelay =
        qint64(read(PrefKey::kConnectorProbeAttemptDelay, int(connectorProbeAttemptDelay)).toInt());
    softwareUpdateAttempts = read(PrefKey::kSoftwareUpdateAttempts, softwareUpdateAttempts).toUInt();
    softwareUpdateAttemptDelay = read(PrefKey::kSoftwareUpdateAttemptDelay, softwareUpdateAttemptDelay).toInt();
    if (store->containsKey(PrefKey::kVtUser)) {
        clientName = read(PrefKey::kVtUser, QVariant()).toString();
        syncClientName(false, false);
    }
    // Never compared: a new password alone is no change for the listeners.
    password = store->containsKey(PrefKey::kVtPassword)
                   ? decodePreferenceValue(read(PrefKey::kVtPassword, QVariant()).toString())
                   : defaultClientPassword();
    debugLevel = read(PrefKey::kDebugLevel, kDefaultDebugLevel).toInt();
    fileCheckInterval = read(PrefKey::kFileCheckInterval, kDefaultFileCheckIntervalSec).toInt();
    tickleInterval = read(PrefKey::kTickleInterval, kDefaultTickleIntervalSec).toInt();
    setUsersFilesOwner = read(PrefKey::kSetUsersFilesOwner, 1).toInt();
    freeSpaceMargin = qint64(read(PrefKey::kFreeSpaceMargin, qlonglong(kDefaultFreeSpaceMarginBytes)).toLongLong());
    for (int n = 1; n <= kTornelCount; ++n)
        movedLegacyKey = readTornelEntry(*store, n) || movedLegacyKey;
    // Pending changes of this pass (a moved legacy key) are written before
    // the save below opens the store again.
    store.reset();

    const int readDebugLevel = debugLevel;
    Log::setLevel(debugLevel);
    validate();
    const bool changed = detectChanges && observedValues(*this) != before;
    if (!noSave)
        save();
    // Only a pass that is its own fixed point may stand for the next one:
    // one that clears the fingerprint (a client name that follows the host
    // name but is stored otherwise) does so again at every full read. The
    // system-scope store also reads fallback files the snapshot does not see.
    int storeFile = -1; // index into the snapshot's files
    for (int i : {1, 2}) {
        if (snapshot && QFileInfo(snapshot->paths[size_t(i)]).absoluteFilePath() == snapshot->storePath)
            storeFile = i;
    }
    if (storeFile >= 0 && !m_passClearedFingerprint && !movedLegacyKey &&
        isOldEnoughToTrust(snapshot->files[size_t(storeFile)], m_trustedFileAgeNs)) {
        snapshot->readDebugLevel = readDebugLevel;
        snapshot->values = observedValues(*this);
        snapshot->password = password;
        m_lastRead = std::move(snapshot);
    }
    // The listeners run with the store's mutex released.
    lock.unlock();
    if (changed) {
        VT_LOG(Log::Debug, QStringLiteral("Change in preferences detected, notify listeners"));
        emit preferencesChanged(this);
    }
    return true;
}

bool PrefManager::readTornelEntry(VtSettings &store, int n)
{
    bool moved = false;
    QMutexLocker lock(&settingsMutex());
    UpstreamHost &entry = tornels[size_t(n - 1)];

    entry.port = store.readValue(tornelPortKey(n), 0).toInt();
    // An absent key clears the entry, as an absent "server" clears the
    // server, so that removing a Tornel from the file takes effect.
    entry.setHost(store.readValue(tornelKey(n), QString()).toString());
    if (store.containsKey(tornelLegacyKey(n))) {
        entry.setHost(store.readValue(tornelLegacyKey(n)).toString());
        // The address moves to "tornel<n>" in the same store, so a pass that
        // does not save cannot lose it with the legacy key.
        if (entry.isSet())
            store.writeValue(tornelKey(n), entry.host);
        store.removeKey(tornelLegacyKey(n));
        moved = true;
    }
    if (!entry.isSet()) {
        const int port = entry.port;
        entry = UpstreamHost(UpstreamHost::kTornel);
        entry.port = port;
    }
    return moved;
}

void PrefManager::validate()
{
    if (!onOwnThread("validate"))
        return;
    QMutexLocker lock(&settingsMutex());
    for (const RangeRule &rule : kRangeRules) {
        int &value = rule.field(*this);
        if (value < rule.min || value > rule.max)
            value = rule.fallback;
    }
    for (UpstreamHost &entry : tornels)
        entry.validatePort();
    if (clientName.isEmpty())
        syncClientName(true, false);
}

void PrefManager::syncClientName(bool force, bool requireNonEmpty)
{
    if (!onOwnThread("syncClientName"))
        return;
    QMutexLocker lock(&settingsMutex());
    if (syncComputerName == 0 && !force)
        return;
    const QString hostName = QHostInfo::localHostName();
    if (hostName == clientName || (requireNonEmpty && hostName.isEmpty()))
        return;
    if (m_clearFingerprint)
        m_clearFingerprint();
    m_passClearedFingerprint = true;
    clientName = hostName;
}

bool PrefManager::save()
{
    if (!onOwnThread("save"))
        return false;
    QMutexLocker lock(&settingsMutex());
    // What the file says after this is what the next pass must read.
    m_lastRead.reset();
    std::unique_ptr<VtSettings> store = openSettings();
    if (!store)
        return failSave(QStringLiteral("PrefManager: settings are not writable."), QString());
    const QString path = store->fileName();
    if (!store->isWritable())
        return failSave(QStringLiteral("PrefManager: settings are not writable."), path);
    syncClientName(false, true);
    createPrivateFile(path);
    restrictToOwner(path);
    for (const SaveRow &row : kSaveRows)
        store->writeValue(*row.key, row.value(*this));
    for (int n = 1; n <= kTornelCount; ++n) {
        store->writeValue(tornelKey(n), tornels[size_t(n - 1)].host);
        store->writeValue(tornelPortKey(n), tornels[size_t(n - 1)].port);
    }
    store->sync();
    if (store->status() != QSettings::NoError)
        return failSave(QStringLiteral("PrefManager: settings could not be written"), path);
    m_writeError.clear();
    return true;
}

bool PrefManager::failSave(const QString &message, const QString &path)
{
    const QString reason = path.isEmpty() ? QString() : unwritableReason(path);
    const QString error = path.isEmpty() ? message : QStringLiteral("%1 (%2: %3)").arg(message, path, reason);
    // Every pass of a store that stays unwritable would say the same again.
    if (m_writeError.isEmpty())
        VT_LOG(Log::Fatal, error);
    m_writeError = error;
    return false;
}

void PrefManager::setServerUser(const QString &name)
{
    if (!onOwnThread("setServerUser"))
        return;
    QMutexLocker lock(&settingsMutex());
    if (name == clientName)
        return;
    VT_LOG(Log::Info, QStringLiteral("PrefManager received new user from server: %1").arg(name));
    clientName = name;
    syncComputerName = 0;
    save();
}

template<typename T>
void PrefManager::storeDeliveredValue(const char *function, T &field, T value, const QString &text)
{
    if (!onOwnThread(function))
        return;
    {
        QMutexLocker lock(&settingsMutex());
        if (value == field)
            return;
        VT_LOG(Log::Trace, QStringLiteral("%1 to %2").arg(QLatin1String(function), text));
        field = value;
        save();
    }
    emit preferencesChanged(this);
}

void PrefManager::setState(ClientState state)
{
    storeDeliveredValue("setState", deviceState, state, clientStateText(state));
}

void PrefManager::setManagementMode(ManagementMode mode)
{
    storeDeliveredValue("setManagementMode", managementMode, mode, managementModeText(mode));
}

bool PrefManager::isInventoryOnly() const
{
    return managementMode == ManagementMode::InventoryOnly;
}

QVariantMap PrefManager::preferencesMap() const
{
    QMutexLocker lock(&settingsMutex());
    QVariantMap map;
    map.insert(QStringLiteral("syncComputerName"), syncComputerName);
    map.insert(QStringLiteral("clientName"), clientName);
    map.insert(QStringLiteral("serverName"), server.host);
    map.insert(QStringLiteral("serverPort"), server.port);
    map.insert(QStringLiteral("vncManaged"), vncManaged);
    map.insert(QStringLiteral("vncPromptClient"), vncPromptClient);
    map.insert(QStringLiteral("debugLevel"), debugLevel);
    map.insert(QStringLiteral("fsInterval"), fileCheckInterval);
    map.insert(QStringLiteral("tickleTime"), tickleInterval);
    map.insert(QStringLiteral("denyPersonalDataCollection"), denyPersonalDataCollection);
    map.insert(QStringLiteral("locationRefreshInterval"), locationRefreshInterval);
    map.insert(QStringLiteral("tornelRouting"), tornelRouting);
    for (int n = 1; n <= kTornelCount; ++n) {
        map.insert(tornelKey(n), tornels[size_t(n - 1)].host);
        map.insert(tornelPortKey(n), tornels[size_t(n - 1)].port);
    }
    map.insert(QStringLiteral("freeSpace"), qlonglong(freeSpaceMargin));
    return map;
}

bool PrefManager::applyPreferencesMap(const QVariantMap &values)
{
    if (!onOwnThread("applyPreferencesMap"))
        return false;
    QMutexLocker lock(&settingsMutex());
    auto value = [&](const char *key, const QVariant &current) { return values.value(QLatin1String(key), current); };
    vncManaged = value("vncManaged", vncManaged).toBool();
    vncPromptClient = value("vncPromptClient", vncPromptClient).toBool();
    debugLevel = value("debugLevel", debugLevel).toInt();
    fileCheckInterval = value("fsInterval", fileCheckInterval).toInt();
    tickleInterval = value("tickleTime", tickleInterval).toInt();
    denyPersonalDataCollection = value("denyPersonalDataCollection", denyPersonalDataCollection).toBool();
    locationRefreshInterval = value("locationRefreshInterval", locationRefreshInterval).toInt();
    tornelRouting = value("tornelRouting", tornelRouting).toBool();
    for (int index = 0; index < kTornelCount; ++index)
        applyTornelSetting(values, index);
    freeSpaceMargin = value("freeSpace", qlonglong(freeSpaceMargin)).toLongLong();
    return true;
}

void PrefManager::applyTornelSetting(const QVariantMap &values, int index)
{
    QMutexLocker lock(&settingsMutex());
    UpstreamHost &entry = tornels[size_t(index)];
    const QString text = values.value(tornelKey(index + 1), entry.host).toString();
    if (text == entry.host)
        return;
    entry.setHost(text);
    entry.port = entry.isSet() ? kTornelPortOnHostChange : 0;
}

void PrefManager::doApplyAndNotify(const QVariantMap &values)
{
    {
        QMutexLocker lock(&settingsMutex());
        applyPreferencesMap(values);
        validate();
        save();
    }
    emit preferencesChanged(this);
}

QFuture<QVariantMap> PrefManager::applyPreferencesMapAndNotify(const QVariantMap &values)
{
    auto promise = std::make_shared<QPromise<QVariantMap>>();
    QFuture<QVariantMap> future = promise->future();
    auto step = [this, values, promise] {
        promise->start();
        doApplyAndNotify(values);
        promise->addResult(preferencesMap());
        promise->finish();
    };
    if (QThread::currentThread() == thread()) {
        step();
    } else {
        // A promise that is destroyed unfinished (event dropped at shutdown)
        // cancels its future.
        QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
    }
    return future;
}

} // namespace VT
