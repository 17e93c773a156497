#include "core/daemon/CommandLine.h"

#include <QtGlobal>

int main(int argc, char **argv)
{
    // Threads other than the main one run on Qt's own event dispatcher, not
    // glib's: glib writes its wake-up descriptor for every event posted to a
    // thread, and a TLS download posts one from the toolkit's HTTP thread to
    // the engine's network thread for every 4 KiB. Set before any thread
    // exists, since each thread reads it when it starts.
    qputenv("QT_NO_THREADED_GLIB", "1");
    return VT::runMain(argc, argv);
}
