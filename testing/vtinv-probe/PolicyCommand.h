#pragma once

#include <QStringList>

// vtinv-probe policy: applies a policy file through the real policy manager
// or prints its state records, as JSON. Returns the exit status.
int policyCommand(const QStringList &args);
