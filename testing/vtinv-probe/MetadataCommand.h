#pragma once

#include <QStringList>

// vtinv-probe metadata: loads the inventory service's model metadata through
// the real inventory client and describes the class registry. Returns the
// exit status.
int metadataCommand(const QStringList &args);

// vtinv-probe text bytesize|hertz|timespan N: the display text of a value.
int textCommand(const QStringList &args);
