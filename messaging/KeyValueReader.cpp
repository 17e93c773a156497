#include "messaging/ContextBinding_p.h"
#include "messaging/KeyValueReaderBase.h"
#include "messaging/KeyValue_p.h"
#include "messaging/MessagingController.h"

#include "core/Log.h"

#include <QObject>
#include <QDateTime>

#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace msg::nats {

namespace {

constexpr int64_t kWatchWaitMs = 30000;
constexpr int64_t kNanosecondsPerMs = 1000000;

QString statusText(natsStatus status)
{
    return QString::fromUtf8(natsStatus_GetText(status));
}

QString currentThreadId()
{
    std::ostringstream text;
    text << std::this_thread::get_id();
    return QString::fromStdString(text.str());
}

class KeyValueReader
    : public QObject
    , public KeyValueReaderBase
{
    Q_OBJECT
public:
    // One watched key. Its watcher is made and its thread started by watch();
    // the thread destroys the watcher when it ends.
    struct WatchData
    {
        WatchData(QByteArray watchedKey, WatchCallback watchCallback)
            : key(std::move(watchedKey))
            , callback(std::move(watchCallback))
        { }

        // Starts watching on the store; the previous thread must have been
        // joined. Without a store (or when the library refuses) the failure is
        // logged and nothing runs until the next bind.
        void watch(kvStore *store);
        // Makes a running watch end and hands out its thread, which the caller
        // joins without holding a lock a callback may want.
        std::thread stop();
        void run();

        kvWatcher *watcher = nullptr;
        std::thread thread;
        QByteArray key;
        WatchCallback callback;
        std::mutex entryMutex; // guards watcher between the thread and stop()
    };

    explicit KeyValueReader(const QString &bucket)
        : m_bucket(bucket)
        , m_store(nullptr, kvStore_Destroy)
    { }
    ~KeyValueReader() override;

    KeyValueEntry getValue(const QByteArray &key) override;
    void watchKey(const QByteArray &key, WatchCallback callback) override;

    // Binds the bucket with the context (none: nothing happens) and starts
    // every watch on it. Throws std::logic_error when the bucket cannot be
    // bound; the previous store and its watches then stay.
    void openStore(jsCtx *context);
    void onJetStreamContextCreated(jsCtx *context);
    void onJetStreamContextGoingDown();
    void follow(MessagingController &controller);

private:
    // Stops every watch and joins the threads outside the mutex, until none
    // runs; the lock is held again on return.
    void endWatches(std::unique_lock<std::mutex> &lock);

    const QString m_bucket;
    UniquePtr<kvStore> m_store;
    std::vector<std::unique_ptr<WatchData>> m_watches; // addresses stay: the threads hold them
    std::mutex m_mutex;                                // guards m_store and m_watches
    std::unique_ptr<ContextBinding> m_binding;
};

void KeyValueReader::WatchData::watch(kvStore *store)
{
    kvWatcher *created = nullptr;
    const natsStatus status = kvStore_Watch(&created, store, key.constData(), nullptr);
    if (status != NATS_OK) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[NATS] KeyValueReader: failed to create a watcher on subject %1: %2")
                                   .arg(QString::fromUtf8(key), statusText(status)));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(entryMutex);
        watcher = created;
    }
    thread = std::thread(&WatchData::run, this);
}

std::thread KeyValueReader::WatchData::stop()
{
    std::lock_guard<std::mutex> lock(entryMutex);
    if (watcher) {
        const natsStatus status = kvWatcher_Stop(watcher);
        if (status != NATS_OK)
            VT_LOG(VT::Log::Info, QStringLiteral("[NATS] Stop watcher watching key '%1' failed: %2")
                                      .arg(QString::fromUtf8(key), statusText(status)));
    }
    return std::move(thread);
}

void KeyValueReader::WatchData::run()
{
    const QString keyText = QString::fromUtf8(key);
    const QString threadId = currentThreadId();
    VT_LOG(VT::Log::Info, QStringLiteral("[NATS] Start thread %2 watching key '%1'").arg(keyText, threadId));
    // Only this thread destroys the watcher, so it is read without the lock.
    kvWatcher *running = nullptr;
    {
        std::lock_guard<std::mutex> lock(entryMutex);
        running = watcher;
    }
    for (;;) {
        kvEntry *entry = nullptr;
        const natsStatus status = kvWatcher_Next(&entry, running, kWatchWaitMs);
        if (status == NATS_OK) {
            if (!entry)
                continue; // the end of the initial values
            const QByteArray entryKey(kvEntry_Key(entry));
            // Deletions and purges arrive as empty values.
            const QByteArray value(static_cast<const char *>(kvEntry_Value(entry)), kvEntry_ValueLen(entry));
            kvEntry_Destroy(entry);
            try {
                callback(entryKey, value);
            } catch (const std::exception &e) {
                VT_LOG(VT::Log::Fatal, QStringLiteral("[NATS] KeyValueReader: the callback of key '%1' failed: %2")
                                           .arg(keyText, QString::fromUtf8(e.what())));
            } catch (...) {
                VT_LOG(VT::Log::Fatal,
                       QStringLiteral("[NATS] KeyValueReader: the callback of key '%1' failed with an unknown "
                                      "exception")
                           .arg(keyText));
            }
            continue;
        }
        if (status == NATS_TIMEOUT)
            continue;
        if (status == NATS_ILLEGAL_STATE) {
            VT_LOG(VT::Log::Debug, QStringLiteral("NATS Watcher for key %1 is going down.").arg(keyText));
            break;
        }
        VT_LOG(VT::Log::Info, QStringLiteral("Error watching value for key %1: %2").arg(keyText, statusText(status)));
        break;
    }
    std::lock_guard<std::mutex> lock(entryMutex);
    kvWatcher_Destroy(watcher);
    watcher = nullptr;
    VT_LOG(VT::Log::Info,
           QStringLiteral("[NATS] Stop thread %2 watching key '%1' (watcher destroyed)").arg(keyText, threadId));
}

KeyValueReader::~KeyValueReader()
{
    if (m_binding)
        m_binding->release();
    VT_LOG(VT::Log::Info, QStringLiteral("[NATS] KV Reader destroyed for bucket '%1'").arg(m_bucket));
    std::unique_lock<std::mutex> lock(m_mutex);
    endWatches(lock);
    m_watches.clear();
    m_store.reset();
}

void KeyValueReader::endWatches(std::unique_lock<std::mutex> &lock)
{
    for (;;) {
        std::vector<std::thread> running;
        for (const std::unique_ptr<WatchData> &watch : m_watches) {
            std::thread thread = watch->stop();
            if (thread.joinable())
                running.push_back(std::move(thread));
        }
        if (running.empty())
            return;
        // A callback under way may call getValue: it gets the mutex meanwhile.
        lock.unlock();
        for (std::thread &thread : running)
            thread.join();
        lock.lock();
    }
}

KeyValueEntry KeyValueReader::getValue(const QByteArray &key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    kvEntry *entry = nullptr;
    const natsStatus status = kvStore_Get(&entry, m_store.get(), key.constData());
    if (status == NATS_NOT_FOUND)
        throw std::out_of_range(QStringLiteral("value %1 does not exist").arg(QString::fromUtf8(key)).toStdString());
    if (status != NATS_OK)
        throw std::logic_error(QStringLiteral("Error getting value for key %1: %2")
                                   .arg(QString::fromUtf8(key), statusText(status))
                                   .toStdString());
    KeyValueEntry result{QByteArray(static_cast<const char *>(kvEntry_Value(entry)), kvEntry_ValueLen(entry)),
                         QDateTime::fromMSecsSinceEpoch(kvEntry_Created(entry) / kNanosecondsPerMs, Qt::UTC)};
    kvEntry_Destroy(entry);
    return result;
}

void KeyValueReader::watchKey(const QByteArray &key, WatchCallback callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watches.push_back(std::make_unique<WatchData>(key, std::move(callback)));
    m_watches.back()->watch(m_store.get());
}

void KeyValueReader::openStore(jsCtx *context)
{
    if (!context)
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    kvStore *bound = nullptr;
    const natsStatus status = js_KeyValue(&bound, context, m_bucket.toUtf8().constData());
    if (status != NATS_OK)
        throw std::logic_error(QStringLiteral("KeyValueReader could not connect to the key/value store %1: %2")
                                   .arg(m_bucket, statusText(status))
                                   .toStdString());
    UniquePtr<kvStore> store(bound, kvStore_Destroy);
    endWatches(lock);
    m_store = std::move(store);
    for (const std::unique_ptr<WatchData> &watch : m_watches)
        watch->watch(m_store.get());
}

void KeyValueReader::onJetStreamContextCreated(jsCtx *context)
{
    try {
        openStore(context);
    } catch (const std::exception &e) {
        VT_LOG(VT::Log::Warn, QStringLiteral("MessagingController error on jetStreamContextCreated: %1")
                                  .arg(QString::fromUtf8(e.what())));
    }
}

void KeyValueReader::onJetStreamContextGoingDown()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    endWatches(lock);
    m_store.reset();
}

void KeyValueReader::follow(MessagingController &controller)
{
    m_binding = std::make_unique<ContextBinding>(
        controller, [this](jsCtx *context) { onJetStreamContextCreated(context); },
        [this] { onJetStreamContextGoingDown(); });
}

} // namespace

std::unique_ptr<KeyValueReaderBase> makeKeyValueReader(MessagingController &controller, const QString &bucket,
                                                       jsCtx *context)
{
    auto reader = std::make_unique<KeyValueReader>(bucket);
    VT_LOG(VT::Log::Info, QStringLiteral("[NATS] KV Reader created for bucket '%1'").arg(bucket));
    reader->openStore(context);
    reader->follow(controller);
    return reader;
}

} // namespace msg::nats

#include "KeyValueReader.moc"
