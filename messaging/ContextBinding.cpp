/*
 * Connects two callbacks to the controller's context signals and cuts them off on release. Both
 * connections and the binding share one target, whose mutex covers the live flag and each call.
 * release() first disconnects, then marks the target dead under that mutex, so a slot that starts
 * late finds the flag down and does nothing.
 */
#include "messaging/ContextBinding_p.h"

#include "messaging/MessagingController.h"

namespace msg::nats {

ContextBinding::ContextBinding(MessagingController &controller, std::function<void(jsCtx *)> onCreated,
                               std::function<void()> onGoingDown)
    : m_target(std::make_shared<Target>())
{
    m_target->onCreated = std::move(onCreated);
    m_target->onGoingDown = std::move(onGoingDown);
    // The connections hold the target, not the binding: a call that Qt
    // started before the disconnection finds it released.
    std::shared_ptr<Target> target = m_target;
    m_created = QObject::connect(
        &controller, &MessagingController::jetStreamContextCreated, &controller,
        [target](const UniquePtr<jsCtx> &context) {
            std::lock_guard<std::mutex> lock(target->mutex);
            if (target->live)
                target->onCreated(context.get());
        },
        Qt::DirectConnection);
    m_goingDown = QObject::connect(
        &controller, &MessagingController::jetStreamContextGoingDown, &controller,
        [target] {
            std::lock_guard<std::mutex> lock(target->mutex);
            if (target->live)
                target->onGoingDown();
        },
        Qt::DirectConnection);
}

ContextBinding::~ContextBinding()
{
    release();
}

void ContextBinding::release()
{
    QObject::disconnect(m_created);
    QObject::disconnect(m_goingDown);
    // Callbacks run with this mutex held, so one that called release() itself would block here
    // forever.
    std::lock_guard<std::mutex> lock(m_target->mutex);
    // A second pass changes nothing, so an owner may release early and still let the destructor
    // run.
    m_target->live = false;
    m_target->onCreated = nullptr;
    m_target->onGoingDown = nullptr;
}

} // namespace msg::nats
