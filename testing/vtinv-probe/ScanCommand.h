#pragma once

#include <QStringList>

// vtinv-probe scan: one scanner's record, or the merged record of one full
// run of the inventory manager, as JSON. Returns the exit status.
int scanCommand(const QStringList &args);
