#pragma once

#include <QByteArray>

// AES-256-GCM (bus payloads) and AES-256-CBC (stored values). Keys, IVs and
// tags are raw bytes. Failures are exceptions: std::logic_error for GCM,
// std::runtime_error for CBC (callers tell them apart by class).
namespace VT {

struct AeadOutput
{
    QByteArray ciphertext; // as long as the plaintext
    QByteArray tag;        // 16 bytes
};

// The material of AES-256-CBC: of longer arrays the first 32 bytes of key
// and the first 16 of iv count. Constructing one ensures the OpenSSL set-up.
struct SymmetricKey
{
    SymmetricKey();

    QByteArray key;
    QByteArray iv;
};

// The key needs at least 32 bytes and the IV at least 12 (only the first 12
// count); no additional authenticated data.
AeadOutput aesGcmEncrypt(const QByteArray &plaintext, const QByteArray &key, const QByteArray &iv);
// The tag needs at least 16 bytes (the first 16 count). A wrong tag throws
// "Decryption failed in EVP_DecryptFinal_ex because of bad authentication tag."
QByteArray aesGcmDecrypt(const QByteArray &ciphertext, const QByteArray &key, const QByteArray &iv,
                         const QByteArray &tag);

// PKCS#7 padding: the ciphertext is the plaintext's length rounded up to the
// next multiple of 16 (a whole block more when it already is one). A key
// shorter than 32 bytes or an IV shorter than 16 fails in the first step.
QByteArray aesCbcEncrypt(const SymmetricKey &key, const QByteArray &plaintext);
QByteArray aesCbcDecrypt(const SymmetricKey &key, const QByteArray &ciphertext);

} // namespace VT
