/*
 * Encrypts a value and stores it under one INI key, and reads it back. Encryption and the
 * narrowing of the file's mode both come before QSettings touches the file, so a failed encryption
 * leaves it unchanged.
 */
#include "inventory/EncryptedIniFile.h"

#include "security/ClientDataCryptography.h"

#include <QFile>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace EncryptedIniFile {

namespace {

// Creates the file with mode 0600 when missing and narrows an existing one;
// QSettings' atomic save keeps the mode of the file it replaces.
void makePrivate(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // Without O_TRUNC the content stays. The mode given here applies just to a new file, hence the
    // fchmod after it.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        throw std::runtime_error(QStringLiteral("cannot create %1").arg(path).toStdString());
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
}

} // namespace

void write(const QString &path, const QString &key, const QVariant &value)
{
    const QByteArray encrypted = encryptWithVtcldKey(value);
    makePrivate(path);
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(key, encrypted);
    // Writes now, so that status() can report a failure.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw std::runtime_error(QStringLiteral("cannot write %1").arg(path).toStdString());
}

std::optional<QVariant> read(const QString &path, const QString &key)
{
    // QSettings alone would not tell a missing file from a missing key.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    file.close();
    const QSettings settings(path, QSettings::IniFormat);
    const QVariant stored = settings.value(key);
    if (!stored.isValid())
        return QVariant();
    return decryptWithVtcldKeys(stored.toByteArray());
}

} // namespace EncryptedIniFile
