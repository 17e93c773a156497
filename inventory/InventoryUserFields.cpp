/*
 * Supplies the fixed keys of the user-entered fields and creates the settings file that starts
 * with each of them null. An existing file counts as success.
 */
#include "inventory/InventoryUserFields.h"

#include <QFile>
#include <QSettings>
#include <QVariant>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kCustomFileMode = 0600;

} // namespace

QStringList inventoryUserFieldKeys()
{
    static const QStringList keys = {
        QStringLiteral("department"),
        QStringLiteral("building"),
        QStringLiteral("location"),
        QStringLiteral("monitor_id"),
    };
    return keys;
}

bool createCustomFile(const QString &path)
{
    // O_EXCL makes the check and the creation one step, so a file that appears meanwhile is left
    // alone.
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kCustomFileMode);
    if (fd < 0)
        return errno == EEXIST;
    // The creation mode passed the umask; the file's mode must be exact.
    const bool modeSet = ::fchmod(fd, kCustomFileMode) == 0;
    ::close(fd);
    if (!modeSet)
        return false;
    QSettings settings(path, QSettings::IniFormat);
    for (const QString &field : inventoryUserFieldKeys())
        settings.setValue(field, QVariant());
    // Writes now, so that the status covers the write itself.
    settings.sync();
    return settings.status() == QSettings::NoError;
}
