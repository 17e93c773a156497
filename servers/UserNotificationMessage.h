#pragma once

#include <QJsonObject>
#include <QMetaType>

namespace notifications {

// One stored notification as the kiosk gets it: the store's id and the
// message as stored. Registered for queued connections under its name.
struct Message
{
    int messageId = 0;
    QJsonObject json;
};

} // namespace notifications

Q_DECLARE_METATYPE(notifications::Message)
