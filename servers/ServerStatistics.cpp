/*
 * Keeps the counters in one Values struct that is changed and copied out under m_mutex. init
 * resets them and, on request, restores saved values and starts a thread that calls save at
 * intervals. The mutex is not recursive, so init releases it before calling load, and the callback
 * and the thread's destruction run without it.
 */
#include "servers/ServerStatistics.h"

#include "core/FileHelpers.h"
#include "core/Log.h"
#include "core/MiniXML.h"
#include "servers/StatusThread.h"

#include <QFile>
#include <QMutexLocker>

#include <algorithm>

namespace VT {

namespace {

constexpr quint64 kBytesPerKiB = 1024;

// The keys of one upstream slot: slot 1 has none of the digits.
QByteArray slotKey(const char *prefix, const char *suffix, int slot)
{
    QByteArray key(prefix);
    // Slot 0 gives "numFilesLoaded", slot 1 gives "num2FilesLoaded".
    if (slot > 0)
        key += QByteArray::number(slot + 1);
    return key + suffix;
}

void readU64(const QByteArray &document, const char *key, quint64 &value)
{
    MiniXML::readUInt64(document, key, value);
}

} // namespace

ServerStatistics &ServerStatistics::instance()
{
    static ServerStatistics statistics;
    return statistics;
}

ServerStatistics::~ServerStatistics()
{
    stopStatusThread();
}

void ServerStatistics::init(int slotCount, bool load, SaveCallback saveCallback, const QString &statusFile,
                            const QString &storeRoot)
{
    {
        QMutexLocker lock(&m_mutex);
        m_save = std::move(saveCallback);
        m_values = Values();
        // Sized before load, which fills just the slots that exist. A slotCount of 0 gives 1 slot,
        // 9 gives 5.
        m_values.upstreamSlots = QList<Slot>(std::clamp(slotCount, 1, kMaxSlots));
        m_values.startTime = QDateTime::currentDateTimeUtc();
    }
    if (!load)
        return;
    const qint64 freeSpace = availableDiskSpace(storeRoot);
    {
        QMutexLocker lock(&m_mutex);
        // A negative result would wrap to a huge number in quint64, so it is stored as 0.
        m_values.freeDiskSpace = quint64(std::max<qint64>(freeSpace, 0));
    }
    QFile file(statusFile);
    if (file.open(QIODevice::ReadOnly))
        this->load(file.readAll());
    QMutexLocker lock(&m_mutex);
    // A later init keeps the running thread, which picks up the new callback because save reads
    // m_save at each call.
    if (!m_statusThread) {
        m_statusThread = std::make_unique<StatusThread>([this] { save(); }, kSaveIntervalMs);
        m_statusThread->start();
    }
}

void ServerStatistics::load(const QByteArray &document)
{
    QMutexLocker lock(&m_mutex);
    Values &v = m_values;
    readU64(document, "numFilesServed", v.filesServed);
    readU64(document, "httpDataTransferred", v.dataTransferred);
    readU64(document, "httpDataCacheSize", v.dataCacheSize);
    readU64(document, "numKBServed", v.kbServed);
    readU64(document, "numfileID", v.fileIdCount);
    MiniXML::readUInt32(document, "serverStatus", v.serverStatus);
    readU64(document, "serverRejectedSslConnectionCount", v.rejectedTlsConnections);
    for (int slot = 0; slot < v.upstreamSlots.size(); ++slot) {
        readU64(document, slotKey("num", "FilesLoaded", slot).constData(), v.upstreamSlots[slot].filesLoaded);
        readU64(document, slotKey("num", "KBLoaded", slot).constData(), v.upstreamSlots[slot].kbLoaded);
        readU64(document, slotKey("last", "ServerConnectTime", slot).constData(),
                v.upstreamSlots[slot].lastServerConnectTime);
    }
    readU64(document, "numFilesRemaining", v.filesRemaining);
    // Cleared first, so an earlier figure does not outlast a document that reports no remaining
    // files.
    v.kbRemaining = 0;
    if (v.filesRemaining != 0)
        readU64(document, "numKBRemaining", v.kbRemaining);
}

void ServerStatistics::countServed(quint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    ++m_values.filesServed;
    // Rounds down per file: 1500 bytes add 1, 1000 bytes add 0.
    m_values.kbServed += bytes / kBytesPerKiB;
}

void ServerStatistics::countRejectedConnection()
{
    QMutexLocker lock(&m_mutex);
    ++m_values.rejectedTlsConnections;
}

ServerStatistics::Values ServerStatistics::values() const
{
    QMutexLocker lock(&m_mutex);
    return m_values;
}

void ServerStatistics::stopStatusThread()
{
    std::unique_ptr<StatusThread> thread;
    {
        QMutexLocker lock(&m_mutex);
        // Moved out under the mutex and destroyed after its release: destruction waits for the
        // thread, which may be in save waiting for the same mutex.
        thread = std::move(m_statusThread);
    }
    thread.reset();
}

void ServerStatistics::save()
{
    SaveCallback callback;
    {
        QMutexLocker lock(&m_mutex);
        callback = m_save;
    }
    if (callback)
        callback();
}

} // namespace VT
