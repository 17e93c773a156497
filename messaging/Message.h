#pragma once

#include <QByteArray>
#include <QMetaType>

namespace msg {

// One bus message as received or to be sent. The payload holds the body as
// it travels on the bus.
struct Message
{
    QByteArray subject;
    QByteArray replySubject;
    QByteArray payload;
};

// A bus subject; registered under the name "msg::Subject".
using Subject = QByteArray;

} // namespace msg

Q_DECLARE_METATYPE(msg::Message)
