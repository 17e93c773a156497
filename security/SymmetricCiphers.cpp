/*
 * Encrypts and decrypts whole byte arrays through OpenSSL's EVP interface, with AES-256-GCM and a
 * separate 16-byte tag or with AES-256-CBC and padding. Each of the four functions makes its own
 * cipher context and runs init, update and final in that order, so no cipher state outlives a
 * call. The GCM pair gets its cipher from OpenSslContext, the CBC pair names it directly. Lengths
 * are checked before the init call, because EVP takes bare pointers and cannot tell how long an
 * array is.
 */
#include "security/SymmetricCiphers.h"

#include "security/OpenSslContext.h"
#include "security/OpenSslSupport_p.h"

#include <QString>

#include <openssl/err.h>

#include <stdexcept>

namespace VT {

namespace {

using CryptoPrivate::bytes;
using CryptoPrivate::fillPlaceholder;

// OpenSSL's default IV length for GCM, which holds here because no call sets another one.
constexpr int kGcmIvBytes = 12;
constexpr int kAesKeyBytes = 32;
constexpr int kGcmTagBytes = 16;
constexpr int kCbcIvBytes = 16;
constexpr int kCbcBlockBytes = 16;

[[noreturn]] void throwLogic(const QString &message)
{
    throw std::logic_error(message.toStdString());
}

QString errorText()
{
    return QString::fromUtf8(openSslErrorText());
}

// EVP reads 32 and 16 bytes whatever the arrays hold, so a shorter array would be read past its
// end.
bool hasCbcMaterial(const SymmetricKey &key)
{
    return key.key.size() >= kAesKeyBytes && key.iv.size() >= kCbcIvBytes;
}

} // namespace

// Both arrays start empty, so an object nobody has filled fails hasCbcMaterial() and both CBC
// functions throw.
SymmetricKey::SymmetricKey()
{
    OpenSslContext::instance();
}

AeadOutput aesGcmEncrypt(const QByteArray &plaintext, const QByteArray &key, const QByteArray &iv)
{
    const EVP_CIPHER *cipher = OpenSslContext::instance().aes256Gcm();
    OpenSslErrorQueueGuard clearErrors;
    const EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
    // A 12-byte IV with a 31-byte key stops here, and the message ends in "iv:12, key:31".
    if (iv.size() < kGcmIvBytes || key.size() < kAesKeyBytes)
        throwLogic(QStringLiteral("Encryption for NATS init failed because of bad iv/key length: iv:%1, key:%2")
                       .arg(iv.size())
                       .arg(key.size()));
    if (!context || !cipher || EVP_EncryptInit_ex(context.get(), cipher, nullptr, bytes(key), bytes(iv)) != 1)
        throwLogic(QStringLiteral("Encryption for NATS init failed: in %1 (iv:%2, key:%3)")
                       .arg(errorText())
                       .arg(iv.size())
                       .arg(key.size()));
    AeadOutput output;
    // GCM adds no padding: 5 bytes in give 5 bytes out, so the buffer needs no spare block and no
    // truncation later.
    output.ciphertext = QByteArray(plaintext.size(), Qt::Uninitialized);
    int written = 0;
    if (EVP_EncryptUpdate(context.get(), bytes(output.ciphertext), &written, bytes(plaintext), int(plaintext.size()))
        != 1)
        throwLogic(QStringLiteral("Encryption for NATS init failed: in %1").arg(errorText()));
    int finalWritten = 0;
    // For GCM this step adds no bytes to the ciphertext; it completes the tag, which can only be
    // read afterwards.
    if (EVP_EncryptFinal_ex(context.get(), bytes(output.ciphertext) + written, &finalWritten) != 1)
        throwLogic(QStringLiteral("Encryption for NATS: failed in EVP_DecryptFinal_ex %1").arg(errorText()));
    output.tag = QByteArray(kGcmTagBytes, Qt::Uninitialized);
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes, output.tag.data()) != 1)
        throwLogic(QStringLiteral("Encryption for NATS: Error getting the auth tag %1").arg(errorText()));
    return output;
}

QByteArray aesGcmDecrypt(const QByteArray &ciphertext, const QByteArray &key, const QByteArray &iv,
                         const QByteArray &tag)
{
    const EVP_CIPHER *cipher = OpenSslContext::instance().aes256Gcm();
    OpenSslErrorQueueGuard clearErrors;
    if (iv.size() < kGcmIvBytes || key.size() < kAesKeyBytes || tag.size() < kGcmTagBytes)
        throwLogic(QStringLiteral("Decryption for NATS failed because of bad iv/key/authtag length: iv:%1, key:%2, "
                                  "authtag:%3")
                       .arg(iv.size())
                       .arg(key.size())
                       .arg(tag.size()));
    const EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
    // The control call takes a non-const pointer, hence the copy. The tag has to be set before the
    // final step, which compares it.
    QByteArray expectedTag = tag.left(kGcmTagBytes);
    if (!context || !cipher || EVP_DecryptInit_ex(context.get(), cipher, nullptr, bytes(key), bytes(iv)) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, expectedTag.data()) != 1)
        throwLogic(QStringLiteral("Decryption for NATS init failed: in %1").arg(errorText()));
    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    int written = 0;
    if (EVP_DecryptUpdate(context.get(), bytes(plaintext), &written, bytes(ciphertext), int(ciphertext.size())) != 1) {
        if (ERR_peek_error() == 0)
            throwLogic(QStringLiteral("Decryption failed in EVP_DecryptUpdate because of bad authentication tag."));
        throwLogic(QStringLiteral("Decryption failed in EVP_DecryptUpdate %1").arg(errorText()));
    }
    int finalWritten = 0;
    // The tag is checked only here, so the plaintext written so far is unverified and must not
    // leave the function earlier. A mismatch fails without queuing an OpenSSL error, which is how
    // it is told from other failures; an older entry left in this thread's queue would hide that.
    if (EVP_DecryptFinal_ex(context.get(), bytes(plaintext) + written, &finalWritten) != 1) {
        if (ERR_peek_error() == 0)
            throwLogic(QStringLiteral("Decryption failed in EVP_DecryptFinal_ex because of bad authentication tag."));
        throwLogic(QStringLiteral("Decryption failed in EVP_DecryptFinal_ex %1").arg(errorText()));
    }
    return plaintext;
}

QByteArray aesCbcEncrypt(const SymmetricKey &key, const QByteArray &plaintext)
{
    OpenSslErrorQueueGuard clearErrors;
    const EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context || !hasCbcMaterial(key)
        || EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, bytes(key.key), bytes(key.iv)) != 1)
        throw std::runtime_error("EVP_EncryptInit_ex failed");
    // Padding adds 1 to 16 bytes, so one extra block is enough: 16 bytes of plaintext need exactly
    // 32.
    QByteArray out(plaintext.size() + kCbcBlockBytes, Qt::Uninitialized);
    int written = 0;
    if (EVP_EncryptUpdate(context.get(), bytes(out), &written, bytes(plaintext), int(plaintext.size())) != 1)
        throw std::runtime_error("EVP_EncryptUpdate failed");
    int finalWritten = 0;
    // Writes the padded last block behind the full ones. For 20 bytes of plaintext the update
    // writes 16 and this step 16 more, and the 36-byte buffer is cut to 32.
    if (EVP_EncryptFinal_ex(context.get(), bytes(out) + written, &finalWritten) != 1)
        throw std::runtime_error("EVP_EncryptFinal_ex failed");
    out.truncate(written + finalWritten);
    return out;
}

QByteArray aesCbcDecrypt(const SymmetricKey &key, const QByteArray &ciphertext)
{
    OpenSslErrorQueueGuard clearErrors;
    const EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context || !hasCbcMaterial(key)
        || EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, bytes(key.key), bytes(key.iv)) != 1)
        throw std::runtime_error("Decryption failed in EVP_DecryptInit_ex");
    // The last block may hold only padding; the final step writes nothing
    // beyond the input's length.
    QByteArray out(ciphertext.size() + kCbcBlockBytes, Qt::Uninitialized);
    // The update holds back the last block, since it may be padding. For 32 bytes that encrypt 20,
    // it writes 16, the final step 4, and the 48-byte buffer is cut to 20.
    int written = 0;
    if (EVP_DecryptUpdate(context.get(), bytes(out), &written, bytes(ciphertext), int(ciphertext.size())) != 1)
        throw std::runtime_error("Decryption failed in EVP_DecryptUpdate");
    int finalWritten = 0;
    // Fails when the input is not a multiple of 16 bytes or the padding is malformed, which is how
    // a wrong key usually shows.
    if (EVP_DecryptFinal_ex(context.get(), bytes(out) + written, &finalWritten) != 1)
        throw std::runtime_error(fillPlaceholder("Decryption failed in EVP_DecryptFinal_ex %1", openSslErrorText()));
    out.truncate(written + finalWritten);
    return out;
}

} // namespace VT
