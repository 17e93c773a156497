#pragma once

#include <QString>

// Moves a file. A plain rename when source and target lie on one file
// system; across file systems the source is copied over the target (the
// target is replaced whole or not at all, with the source's permissions) and
// then removed. Result true when the target holds the source's data; a source
// that cannot be removed after a successful copy is logged and left behind.
bool renameOrCopyFile(const QString &source, const QString &target);
