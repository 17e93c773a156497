#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

namespace VT {

class StatusThread;

// The file-serving engine's counters, process-wide under one mutex: what was
// served, what was loaded from up to five upstream slots, what remains. They
// can be loaded from the miniXML document the save callback writes, and a
// "Status" thread calls that callback every two minutes.
class ServerStatistics
{
public:
    static constexpr int kMaxSlots = 5;
    static constexpr int kSaveIntervalMs = 120000;

    using SaveCallback = std::function<void()>;

    struct Slot
    {
        quint64 filesLoaded = 0;
        quint64 kbLoaded = 0;
        quint64 lastServerConnectTime = 0; // seconds since the epoch
        bool operator==(const Slot &other) const
        {
            return filesLoaded == other.filesLoaded && kbLoaded == other.kbLoaded
                   && lastServerConnectTime == other.lastServerConnectTime;
        }
    };

    struct Values
    {
        quint64 filesServed = 0;
        quint64 dataTransferred = 0;
        quint64 dataCacheSize = 0;
        quint64 kbServed = 0;
        quint64 fileIdCount = 0;
        quint32 serverStatus = 0;
        quint64 rejectedTlsConnections = 0;
        QList<Slot> upstreamSlots;
        quint64 filesRemaining = 0;
        quint64 kbRemaining = 0;
        quint64 freeDiskSpace = 0; // bytes of the store root's file system
        QDateTime startTime;
    };

    static ServerStatistics &instance();
    ~ServerStatistics();

    // Stores the callback, sizes the slot list (1 to 5), zeroes the counters
    // and stamps the start time. With load it also records the free disk
    // space of the store root, applies the saved document at statusFile and
    // starts the "Status" thread (once).
    void init(int slotCount, bool load, SaveCallback saveCallback, const QString &statusFile, const QString &storeRoot);
    // Applies every key found in the document; a missing key leaves its
    // counter unchanged; "numKBRemaining" counts only when
    // "numFilesRemaining" is not 0.
    void load(const QByteArray &document);
    // One file of the given bytes served.
    void countServed(quint64 bytes);
    void countRejectedConnection();

    Values values() const;
    // Stops the "Status" thread (waits for it).
    void stopStatusThread();

private:
    ServerStatistics() = default;
    void save();

    mutable QMutex m_mutex;
    Values m_values;
    SaveCallback m_save;
    std::unique_ptr<StatusThread> m_statusThread;
};

} // namespace VT
