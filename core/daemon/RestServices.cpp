/*
 * Fails every post with a fixed error, delivered from the receiver's event loop, not inside the
 * call.
 */
#include "core/daemon/RestServices.h"

#include <QTimer>

namespace VT {

RestServices::~RestServices() = default;

void HeldRestSettings::postJson(const QString &, const QByteArray &, QObject *receiver, Reply reply)
{
    QTimer::singleShot(0, receiver, [reply] { reply(false, QStringLiteral("no REST client available"), {}); });
}

} // namespace VT
