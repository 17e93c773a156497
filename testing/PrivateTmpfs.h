#pragma once

#include <QString>

namespace vttest {

// A small tmpfs mounted over a folder for one test, in a mount namespace of
// the test process's own (made private on first use, so nothing reaches the
// machine's mount table), with what the folder held copied onto it. It is
// unmounted when the object goes out of scope, uncovering the folder as it
// was. Needs root; a test without it should skip.
class PrivateTmpfs
{
public:
    PrivateTmpfs(const QString &folder, qint64 sizeBytes);
    ~PrivateTmpfs();
    PrivateTmpfs(const PrivateTmpfs &) = delete;
    PrivateTmpfs &operator=(const PrivateTmpfs &) = delete;

    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }

private:
    QString m_folder;
    bool m_mounted = false;
    QString m_error;
};

} // namespace vttest
