/*
 * Constructing any controller makes Message usable as a queued signal argument.
 */
#include "messaging/MessagingControllerBase.h"

namespace msg {

MessagingControllerBase::MessagingControllerBase(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<Message>("Message");
}

MessagingControllerBase::~MessagingControllerBase() = default;

// Discards the pattern unless a subclass overrides this.
void MessagingControllerBase::addEncryptedSubject(const Subject &) { }

} // namespace msg
