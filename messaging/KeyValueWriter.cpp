/*
 * Writes and deletes keys of one bucket through a store handle that is replaced whenever the
 * controller announces a new JetStream context. The factory opens the store first and then follows
 * the controller; from there the binding's callbacks reopen or drop the handle. Every use of the
 * handle takes the writer's mutex, since these callbacks can arrive on another thread than the
 * puts and deletes. Failures reach direct callers as std::logic_error, but during a reconnect they
 * are only logged.
 */
#include "messaging/ContextBinding_p.h"
#include "messaging/KeyValueWriterBase.h"
#include "messaging/KeyValue_p.h"
#include "messaging/MessagingController.h"

#include "core/Log.h"

#include <QObject>

#include <mutex>
#include <stdexcept>

namespace msg::nats {

namespace {

QString statusText(natsStatus status)
{
    return QString::fromUtf8(natsStatus_GetText(status));
}

class KeyValueWriter
    : public QObject
    , public KeyValueWriterBase
{
    Q_OBJECT
public:
    explicit KeyValueWriter(const QString &bucket)
        : m_store(nullptr, kvStore_Destroy)
        , m_bucket(bucket)
    { }
    ~KeyValueWriter() override
    {
        // The callbacks capture this, so they are cut off before any member is destroyed.
        if (m_binding)
            m_binding->release();
    }

    void putValue(const QByteArray &key, const QByteArray &value) override;
    void deleteValue(const QByteArray &key) override;

    // Creates the bucket, or binds it when it exists already.
    // Throws std::logic_error without a context or when that fails.
    void openStore(jsCtx *context);
    void follow(MessagingController &controller);

private:
    UniquePtr<kvStore> m_store;
    const QString m_bucket;
    std::mutex m_mutex; // guards m_store
    // Declared last and so destroyed first, while the mutex and the store its callbacks use still
    // exist.
    std::unique_ptr<ContextBinding> m_binding;
};

void KeyValueWriter::openStore(jsCtx *context)
{
    // Held through the server calls, so a put issued meanwhile waits and then uses the new store.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!context)
        throw std::logic_error("KeyValueWriter cannot be initialized without a Jetstream context.");
    // config.Bucket points into this array, so it has to stay alive until the create call has
    // returned.
    const QByteArray bucket = m_bucket.toUtf8();
    kvConfig config;
    natsStatus status = kvConfig_Init(&config);
    kvStore *created = nullptr;
    if (status == NATS_OK) {
        config.Bucket = bucket.constData();
        status = js_CreateKeyValue(&created, context, &config);
    }
    if (status != NATS_OK) {
        // Read before the second attempt below, which may overwrite the library's last error for
        // this thread.
        const char *lastError = nats_GetLastError(nullptr);
        const QString failure = QStringLiteral("Error creating the key/value store %1: %2, %3")
                                    .arg(m_bucket, statusText(status), QString::fromUtf8(lastError ? lastError : ""));
        // A bucket the server made with options of its own cannot be created
        // again with the defaults, but it can be written.
        if (js_KeyValue(&created, context, bucket.constData()) != NATS_OK)
            throw std::logic_error(failure.toStdString());
        VT_LOG(VT::Log::Debug,
               QStringLiteral("[NATS] KeyValueWriter: %1; writing to the existing bucket").arg(failure));
    }
    // Reached only with a bound store: when both attempts fail, the throw leaves the previous
    // handle as it was.
    m_store.reset(created);
}

void KeyValueWriter::follow(MessagingController &controller)
{
    m_binding = std::make_unique<ContextBinding>(
        controller,
        [this](jsCtx *context) {
            // Caught here because the callback runs inside the controller's signal emission, which
            // an exception must not cross.
            try {
                openStore(context);
            } catch (const std::exception &e) {
                VT_LOG(VT::Log::Warn, QStringLiteral("MessagingController error on jetStreamContextCreated: %1")
                                          .arg(QString::fromUtf8(e.what())));
            }
        },
        [this] {
            // Waits for a put or delete under way, then destroys the handle before its context
            // goes.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_store.reset();
        });
}

void KeyValueWriter::putValue(const QByteArray &key, const QByteArray &value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The length is passed explicitly, so a value may contain zero bytes, whereas the key ends at
    // its first one. The null first argument means that the new revision is not wanted.
    const natsStatus status =
        kvStore_Put(nullptr, m_store.get(), key.constData(), value.constData(), int(value.size()));
    // The value itself stays out of the text: it may be a secret.
    if (status != NATS_OK)
        throw std::logic_error(QStringLiteral("Error putting a value of %1 bytes for key %2: %3 (%4)")
                                   .arg(value.size())
                                   .arg(QString::fromUtf8(key), statusText(status))
                                   .arg(int(status))
                                   .toStdString());
}

void KeyValueWriter::deleteValue(const QByteArray &key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const natsStatus status = kvStore_Delete(m_store.get(), key.constData());
    // A missing key counts as deleted, so repeating a delete does not throw for that reason.
    if (status != NATS_OK && status != NATS_NOT_FOUND)
        throw std::logic_error(QStringLiteral("Error deleting value for key %1: %2 (%3)")
                                   .arg(QString::fromUtf8(key), statusText(status))
                                   .arg(int(status))
                                   .toStdString());
}

} // namespace

std::unique_ptr<KeyValueWriterBase> makeKeyValueWriter(MessagingController &controller, const QString &bucket,
                                                       jsCtx *context)
{
    auto writer = std::make_unique<KeyValueWriter>(bucket);
    // A failure here reaches the caller before any signal is connected, and the half-made writer
    // is simply destroyed.
    writer->openStore(context);
    writer->follow(controller);
    return writer;
}

} // namespace msg::nats

#include "KeyValueWriter.moc"
