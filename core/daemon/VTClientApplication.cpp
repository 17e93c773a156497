/*
 * Loads the translations and creates the termination handover as soon as the Qt base object
 * exists, then wraps Qt's event delivery so that a std::exception leaving a handler ends in the
 * log instead of unwinding through the event loop.
 */
#include "core/daemon/VTClientApplication.h"

#include "core/Log.h"
#include "core/TerminationHandover.h"
#include "core/Translations.h"

#include <exception>

VTClientApplication::VTClientApplication(int &argc, char **argv)
    : QCoreApplication(argc, argv)
{
    VT::loadTranslations(this, {QStringLiteral("client")}, {}, false);
    new VT::TerminationHandover(this);
}

VTClientApplication::~VTClientApplication() = default;

bool VTClientApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QCoreApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        if (VT::Log::isEnabled(VT::Log::Fatal))
            VT::Log::write(VT::Log::Fatal,
                           QStringLiteral("Caught exception: %1").arg(QString::fromLocal8Bit(e.what())));
        return false;
    }
}
