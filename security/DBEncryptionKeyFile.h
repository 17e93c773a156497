#pragma once

#include "security/SymmetricCiphers.h"

#include <QByteArray>
#include <QString>

// AES-256-CBC with a key file: the 32-byte key, the separator "\n__sep__\n"
// and the 16-byte IV, read whole. Used for the client's own symmetric key
// resource and for the database key file "db_symmetric_key.aes".

// Fills the holder from the key file (a file or a Qt resource). Throws
// std::runtime_error "Cannot open db encryption key file <path>" when it
// cannot be opened and "Invalid db encryption key file" without separator
// or with a key shorter than 32 bytes or an IV shorter than 16 (longer parts
// are stored whole; the cipher uses their first 32 and 16 bytes).
void openDBEncryptionKeyFile(VT::SymmetricKey &holder, const QString &path);

// Empty data gives empty bytes without reading the key file. Key-file errors
// are thrown; a cipher failure is logged at FATAL and gives empty bytes.
QByteArray encryptUsingDBEncryptionKeyFile(const QString &keyFilePath, const QByteArray &data);
// The same with VT::Paths::symmetricKeyFile.
QByteArray encryptUsingDefaultDBEncryptionKeyFile(const QByteArray &data);

// With VT::Paths::symmetricKeyFile. Empty data gives empty bytes; key-file
// errors are thrown; data the key cannot decrypt is logged at FATAL and gives
// empty bytes.
QByteArray decryptUsingDBEncryptionKey(const QByteArray &data);
// Empty data gives empty bytes; every error is thrown (std::runtime_error).
QByteArray decryptUsingDBEncryptionKeyFile(const QString &keyFilePath, const QByteArray &data);
