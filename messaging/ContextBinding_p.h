#pragma once

#include <QMetaObject>

#include <nats/nats.h>

#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace msg::nats {

class MessagingController;

// Lets a key-value reader or writer follow the controller's JetStream
// context: onCreated with every new context, onGoingDown right before one
// goes. Both run in the announcing thread (the controller's, under its
// mutex): the context is handed as a reference to the controller's own
// holder, which cannot wait in a queue. A reader may be destroyed in
// another thread than the announcing one; release() waits for a call under
// way and no call comes after it.
class ContextBinding
{
public:
    ContextBinding(MessagingController &controller, std::function<void(jsCtx *)> onCreated,
                   std::function<void()> onGoingDown);
    ~ContextBinding();
    ContextBinding(const ContextBinding &) = delete;
    ContextBinding &operator=(const ContextBinding &) = delete;

    void release();

private:
    struct Target
    {
        std::mutex mutex;
        bool live = true;
        std::function<void(jsCtx *)> onCreated;
        std::function<void()> onGoingDown;
    };

    std::shared_ptr<Target> m_target;
    QMetaObject::Connection m_created;
    QMetaObject::Connection m_goingDown;
};

} // namespace msg::nats
