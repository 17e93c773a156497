#pragma once

#include <QStringList>

// vtinv-probe policy: applies a policy file through the real policy manager
// or prints its state records, as JSON. Returns the exit status.
int policyCommand(const QStringList &args);
// vtinv-probe blocker: runs the stored policy's blocker script through the
// real policy manager and prints its verdict. Returns the exit status.
int blockerCommand(const QStringList &args);
