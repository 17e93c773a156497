/*
 * Moves an object to the application object's thread and reports the move when WARN logging is on.
 */
#include "core/Singleton.h"

#include "core/Log.h"
#include "core/TextHelpers.h"

#include <QCoreApplication>
#include <QThread>

void moveSingletonToMainThread(QObject *object)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !object)
        return;
    if (qobject_cast<QThread *>(object))
        return;
    // Read before the move, because afterwards thread() names the new thread and the log line
    // needs the old one.
    QThread *from = object->thread();
    QThread *mainThread = app->thread();
    if (from == mainThread)
        return;
    object->moveToThread(mainThread);
    if (VT::Log::isEnabled(VT::Log::Warn)) {
        // An object without a thread gives a null pointer here; both names are then empty.
        const QString fromClass = from ? VT::demangledClassName(from) : QString();
        const QString fromName = from ? from->objectName() : QString();
        VT::Log::write(VT::Log::Warn, QStringLiteral("Moving %1 singleton from %2:%3 to the main thread")
                                          .arg(VT::demangledClassName(object), fromClass, fromName));
    }
}
