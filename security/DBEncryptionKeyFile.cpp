/*
 * Encrypts and decrypts byte arrays with a key and IV read from a key file. Each call with data
 * loads the file again into a local holder and passes it to the AES-CBC functions, so no key is
 * kept between calls and a replaced file counts from the next call on.
 */
#include "security/DBEncryptionKeyFile.h"

#include "core/Log.h"
#include "core/Paths.h"

#include <QFile>

#include <openssl/evp.h>

#include <stdexcept>

namespace {

constexpr char kSeparator[] = "\n__sep__\n";
constexpr qsizetype kKeyBytes = 32;
constexpr qsizetype kIvBytes = 16;

} // namespace

void openDBEncryptionKeyFile(VT::SymmetricKey &holder, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot open db encryption key file %1").arg(path).toStdString());
    const QByteArray content = file.readAll();
    const QByteArray separator(kSeparator);
    // The first separator splits the file. For a 32-byte key it is found at 32, and as it is 9
    // bytes long the IV starts at 41, which makes 57 bytes with a 16-byte IV.
    const qsizetype at = content.indexOf(separator);
    if (at < 0)
        throw std::runtime_error("Invalid db encryption key file");
    QByteArray key = content.left(at);
    QByteArray iv = content.mid(at + separator.size());
    if (key.size() < kKeyBytes || iv.size() < kIvBytes)
        throw std::runtime_error("Invalid db encryption key file");
    // The holder is filled only after both lengths have passed, so a bad file leaves it as it was.
    holder.key = std::move(key);
    holder.iv = std::move(iv);
    EVP_add_cipher(EVP_aes_256_cbc());
}

QByteArray encryptUsingDBEncryptionKeyFile(const QString &keyFilePath, const QByteArray &data)
{
    if (data.isEmpty())
        return QByteArray();
    VT::SymmetricKey key;
    // Loading stays outside the try block so that key-file errors reach the caller, while cipher
    // errors are caught below.
    openDBEncryptionKeyFile(key, keyFilePath);
    try {
        return VT::aesCbcEncrypt(key, data);
    } catch (const std::runtime_error &e) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] Cannot encrypt data: %2")
                                   .arg(QLatin1String("encryptUsingDBEncryptionKeyFile"), QString::fromUtf8(e.what())));
        return QByteArray();
    }
}

QByteArray encryptUsingDefaultDBEncryptionKeyFile(const QByteArray &data)
{
    return encryptUsingDBEncryptionKeyFile(VT::Paths::symmetricKeyFile(), data);
}

QByteArray decryptUsingDBEncryptionKey(const QByteArray &data)
{
    if (data.isEmpty())
        return QByteArray();
    VT::SymmetricKey key;
    openDBEncryptionKeyFile(key, VT::Paths::symmetricKeyFile());
    try {
        return VT::aesCbcDecrypt(key, data);
    } catch (const std::runtime_error &e) {
        VT_LOG(
            VT::Log::Fatal,
            QStringLiteral("[%1] Cannot decrypt data: %2\n    (Is the encryption key [db_symmetric_key.aes] stale or "
                           "incorrect?)")
                .arg(QLatin1String("decryptUsingDBEncryptionKey"), QString::fromUtf8(e.what())));
        return QByteArray();
    }
}

QByteArray decryptUsingDBEncryptionKeyFile(const QString &keyFilePath, const QByteArray &data)
{
    if (data.isEmpty())
        return QByteArray();
    VT::SymmetricKey key;
    openDBEncryptionKeyFile(key, keyFilePath);
    return VT::aesCbcDecrypt(key, data);
}
