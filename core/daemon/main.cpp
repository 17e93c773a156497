#include "core/daemon/CommandLine.h"

#include <QtGlobal>

int main(int argc, char **argv)
{
    // Every thread, the main one included, runs on Qt's own event
    // dispatcher, not glib's. The daemon needs only timers, socket notifiers
    // and posted events, which Qt's dispatcher serves with one poll() per
    // wake-up; glib's adds a main context per thread, writes its wake-up
    // descriptor for every event posted to a thread (a TLS download posts one
    // from the toolkit's HTTP thread to the engine's network thread for every
    // 4 KiB) and keeps glib's pages resident while the daemon sits idle. Set
    // before the application object and any thread exist, since each reads it
    // when it creates its dispatcher.
    qputenv("QT_NO_GLIB", "1");
    return VT::runMain(argc, argv);
}
