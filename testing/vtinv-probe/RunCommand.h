#pragma once

#include <QStringList>

// vtinv-probe run: the real inventory manager on this machine, with stand-ins
// for the catalog and its server connection. Returns the exit status.
int runCommand(const QStringList &args);
