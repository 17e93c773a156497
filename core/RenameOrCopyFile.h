#pragma once

#include <QString>

// Moves a file. A plain rename when source and target lie on one file
// system; across file systems the source is copied to a temporary file beside
// the target, which is then renamed over it (the target is replaced whole or
// not at all, with the source's permissions; a symbolic link at the target is
// replaced, not followed), and the source is removed. Result true when the
// target holds the source's data; a source that cannot be removed after a
// successful copy is logged and left behind.
bool renameOrCopyFile(const QString &source, const QString &target);
