#pragma once

#include "core/Seam.h"

#include <QString>

namespace VT {

// Where the operating system's own files are read ("/etc/machine-id",
// "/etc/passwd", ...): the real root on a machine, a folder of fixtures in
// tests (SystemRoot::Override).
class SystemRoot : public Seam<SystemRoot>
{
public:
    // The path to open for a system file named by its absolute path.
    virtual QString filePath(const QString &absolutePath) const = 0;

    // The file system's own root: every path stays as it is.
    static SystemRoot &real();
};

// The path of a system file under the current root.
inline QString systemFilePath(const QString &absolutePath)
{
    return SystemRoot::current().filePath(absolutePath);
}

} // namespace VT
