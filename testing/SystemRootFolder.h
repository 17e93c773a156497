#pragma once

#include "core/SystemRoot.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace vttest {

// A temporary folder that stands in for the file system's root while the
// object lives: system files ("/etc/passwd", "/etc/machine-id", ...) are read
// from below it, and the previous root comes back at destruction.
class SystemRootFolder : public VT::SystemRoot
{
public:
    SystemRootFolder() = default;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &absolutePath) const override { return m_dir.path() + absolutePath; }

    // Writes a system file (making its folders); false when that failed.
    bool put(const QString &absolutePath, const QByteArray &content) const;
    // Removes a system file; true when it is gone.
    bool remove(const QString &absolutePath) const;

private:
    QTemporaryDir m_dir;
    Override m_installed{*this};
};

} // namespace vttest
