// A service application whose event loop meets a throwing slot: it logs to
// the file named by its one argument and quits through a later queued call.
#include "core/Log.h"
#include "core/daemon/VTClientApplication.h"

#include <stdexcept>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    VT::Log::initialize(QString::fromLocal8Bit(argv[1]), VT::Log::Debug, false, "PROBE");
    VTClientApplication app(argc, argv);
    QMetaObject::invokeMethod(
        &app, [] { throw std::runtime_error("probe failure"); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        &app, [] { QCoreApplication::exit(7); }, Qt::QueuedConnection);
    return VTClientApplication::exec();
}
